#pragma once
// Builds a dialog template's controls into a wx window, in dialog units.

#include "platform/DialogTemplate.h"

class wxDialog;
class wxWindow;

// Creates the dialog for the template: caption, client size, icon; closable or
// not; the default button has the focus.
wxDialog* CreateTemplateDialog(const DialogTemplate& tmpl, wxWindow* parent);

// Creates every control of the template in the window (a dialog or a frame's
// panel), in the order given; a button with id 1 is the dialog's OK button and
// ends a modal run, id 2 its Cancel button.
void BuildTemplateControls(wxWindow* parent, const DialogTemplate& tmpl);

// Runs a template modally (the About box); returns the id of the button that ended it.
int RunTemplateDialog(const DialogTemplate& tmpl, wxWindow* parent);
