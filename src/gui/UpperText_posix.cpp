/*
 * Capitalises through UTF-8, where GLib maps letters by Unicode; its result is a separate
 * allocation freed here.
 */
#include "gui/UpperText.h"

#include <glib.h>

wxString UpperText(const wxString& text)
{
    const wxScopedCharBuffer utf8 = text.utf8_str();
    gchar* upper = g_utf8_strup(utf8.data(), static_cast<gssize>(utf8.length()));
    if (!upper)
        return text.Upper();
    const wxString result = wxString::FromUTF8(upper);
    g_free(upper);
    return result;
}
