#pragma once
// Showing a long path in a box of a few lines so that its file name stays whole:
// the folder part gives way in its middle ("/srv/fw/…/V3.00/RV40D.mot").

#include <wx/string.h>

#include <functional>
#include <vector>

// Where the lines of a text begin (0 first) when it is broken anywhere to lines of
// at most width pixels; prefixWidths are the widths of its first 1, 2, …
// characters (wxDC's GetPartialTextExtents). A character wider than a line stands
// on a line of its own.
std::vector<std::size_t> WrapLineStarts(const std::vector<int>& prefixWidths, int width);

// text with a line break before each of the lines that follow the first.
wxString BreakLines(const wxString& text, const std::vector<std::size_t>& lineStarts);

// path whole when it fits; otherwise the longest form with the middle of its folder
// part replaced by "…", the name after the last separator kept whole; when not even
// "…/NAME" fits, the name too gives way in its middle. Shortest: "…".
wxString ShortenPathToFit(const wxString& path, const std::function<bool(const wxString&)>& fits);
