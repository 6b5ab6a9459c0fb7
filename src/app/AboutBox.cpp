/*
 * Builds the About dialog's fixed layout once, on the first call, and hands each caller a
 * reference to that same constant object.
 */
#include "app/AboutBox.h"

#include "platform/Win32Defs.h"

const DialogTemplate& GetAboutBoxTemplate()
{
    static const DialogTemplate tmpl{
        IDD_ABOUTBOX,
        "About Brisel",
        235,
        55,
        false,
        true,
        {
            {DialogControl::Icon, IDR_MAINFRAME, 11, 17, 20, 20, ""},
            {DialogControl::Label, -1, 40, 10, 119, 8, "Brisel Version 2.61"},
            {DialogControl::DefaultButton, IDOK, 178, 7, 50, 14, "OK"},
        },
    };
    return tmpl;
}
