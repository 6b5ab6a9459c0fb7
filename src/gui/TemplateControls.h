#pragma once
// Builds a dialog template's controls into a wx dialog, in dialog units.

#include "platform/DialogTemplate.h"

class wxDialog;
class wxWindow;

// Creates the dialog for the template: caption, client size, icon; closable or not.
wxDialog* CreateTemplateDialog(const DialogTemplate& tmpl, wxWindow* parent);

// Creates every control of the template in the dialog; a button with id 1 is the
// dialog's OK button and ends a modal run.
void BuildTemplateControls(wxDialog* dialog, const DialogTemplate& tmpl);

// Runs a template modally (the About box); returns the id of the button that ended it.
int RunTemplateDialog(const DialogTemplate& tmpl, wxWindow* parent);
