#pragma once
// A dialog template as data: the program's resources own the templates,
// each desktop backend builds windows from them.

#include <string>
#include <vector>

struct DialogControl
{
    enum Kind { Label, CenteredLabel, ProgressBar, Button, DefaultButton, Icon };
    Kind kind;
    int id;  // -1 for controls nobody addresses
    int x, y, cx, cy;  // dialog units
    std::string text;  // initial text
};

struct DialogTemplate
{
    int id;
    std::string caption;
    int cx, cy;  // dialog units
    bool systemModal;
    bool closable;  // false: no system menu, the user cannot close it
    std::vector<DialogControl> controls;
};
