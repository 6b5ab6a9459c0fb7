#pragma once
// A dialog template as data: the program's resources own the templates (the
// main window's, the dialogs', the Status windows'), each desktop backend builds
// windows from them.

#include <string>
#include <vector>

struct DialogControl
{
    enum Kind {
        Label,
        CenteredLabel,     // centred horizontally
        LineLabel,         // one line, centred vertically in its box
        ProgressBar,
        Button,
        DefaultButton,
        Icon,
        List,              // drop-down list; its height is that of the open list
        SortedList,        // the same, sorted by the control
        ReadOnlyTextBox,   // multi-line, read-only
    };
    Kind kind;
    int id;  // -1 for controls nobody addresses
    int x, y, cx, cy;  // dialog units
    std::string text;  // initial text
    std::vector<std::string> entries{};  // lists only, in the order given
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
