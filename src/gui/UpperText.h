#pragma once
// Capitals of a text for every letter Unicode knows ("Prüfstand" gives
// "PRÜFSTAND"), whatever the C locale of the process: wxString::Upper goes by the
// locale and leaves non-ASCII letters alone under "C".

#include <wx/string.h>

wxString UpperText(const wxString& text);
