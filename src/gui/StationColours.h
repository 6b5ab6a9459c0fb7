#pragma once
// The colour of a failed row's texts: a red that stays readable on the window's
// own background, light theme or dark.

#include <wx/colour.h>

// The contrast of two colours as the accessibility guidelines reckon it: 1 … 21.
double ContrastRatio(const wxColour& a, const wxColour& b);
// Of a dark and a light red, the one that stands out more on background.
wxColour FailedTextColour(const wxColour& background);
