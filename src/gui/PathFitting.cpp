#include "gui/PathFitting.h"

namespace {

const wxString kEllipsis = wxString::FromUTF8("\xE2\x80\xA6");

// before + middle + after, middle shortened at its centre to the longest form that
// fits; empty when not even before + "…" + after fits.
wxString ShortenMiddle(const wxString& before, const wxString& middle, const wxString& after,
                       const std::function<bool(const wxString&)>& fits)
{
    // Of what is kept, a third comes from the start: the end of a folder part (the
    // folders nearest the file, a version's) says more.
    const auto form = [&](std::size_t kept) {
        const std::size_t head = kept / 3;
        return before + middle.Left(head) + kEllipsis + middle.Right(kept - head) + after;
    };
    if (!fits(form(0)))
        return {};
    std::size_t good = 0, bad = middle.length();  // the whole middle did not fit
    while (bad - good > 1) {
        const std::size_t mid = good + (bad - good) / 2;
        if (fits(form(mid)))
            good = mid;
        else
            bad = mid;
    }
    return form(good);
}

} // namespace

std::vector<std::size_t> WrapLineStarts(const std::vector<int>& prefixWidths, int width)
{
    std::vector<std::size_t> starts{0};
    int before = 0;  // the width of the text before the current line
    for (std::size_t i = 0; i < prefixWidths.size(); ++i) {
        if (i > starts.back() && prefixWidths[i] - before > width) {
            starts.push_back(i);
            before = prefixWidths[i - 1];
        }
    }
    return starts;
}

wxString BreakLines(const wxString& text, const std::vector<std::size_t>& lineStarts)
{
    wxString out;
    for (std::size_t i = 0; i < lineStarts.size(); ++i) {
        const std::size_t end = i + 1 < lineStarts.size() ? lineStarts[i + 1] : text.length();
        if (i > 0)
            out += '\n';
        out += text.Mid(lineStarts[i], end - lineStarts[i]);
    }
    return out;
}

wxString ShortenPathToFit(const wxString& path, const std::function<bool(const wxString&)>& fits)
{
    if (fits(path))
        return path;
    const std::size_t sep = path.find_last_of("/\\");
    if (sep != wxString::npos && sep > 0) {
        const wxString shortened = ShortenMiddle({}, path.Left(sep), path.Mid(sep), fits);
        if (!shortened.empty())
            return shortened;
    }
    const wxString name = sep == wxString::npos ? path : path.Mid(sep);
    const wxString shortened = ShortenMiddle(sep == wxString::npos || sep == 0 ? wxString() : kEllipsis,
                                             name, {}, fits);
    return shortened.empty() ? kEllipsis : shortened;
}
