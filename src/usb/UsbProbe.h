#pragma once
// The port test for USB: is a drive of the drives' interface class present now?
// Nothing is opened and nothing is kept.

#include <string>

bool ProbeUsbPort();

// Why no drive can be used, in the user's words, for a front end that can say
// more than the settings dialog: no ids configured, none present, or present but
// not openable (the permission advice included). Empty when one can be opened.
std::string DiagnoseUsbPort();
