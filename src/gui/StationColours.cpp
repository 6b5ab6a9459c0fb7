/*
 * Picks a failed row's red by computing the relative luminance of both candidates and the
 * background and keeping the higher contrast.
 */
#include "gui/StationColours.h"

#include <algorithm>
#include <cmath>

namespace {
double Channel(unsigned char value)
{
    const double c = value / 255.0;
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double Luminance(const wxColour& colour)
{
    return 0.2126 * Channel(colour.Red()) + 0.7152 * Channel(colour.Green()) + 0.0722 * Channel(colour.Blue());
}
}

double ContrastRatio(const wxColour& a, const wxColour& b)
{
    const double la = Luminance(a), lb = Luminance(b);
    // The 0.05 keeps a black colour from dividing by zero: white on black gives 1.05 / 0.05 = 21.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

wxColour FailedTextColour(const wxColour& background)
{
    const wxColour dark(0xA0, 0x00, 0x00), light(0xFF, 0x8A, 0x80);
    return ContrastRatio(dark, background) >= ContrastRatio(light, background) ? dark : light;
}
