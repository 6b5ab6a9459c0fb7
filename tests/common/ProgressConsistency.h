#pragma once
// Whether every count a Status window states matches its bar: at each text that
// names a count ("%d of %d bytes transferred") the bar beside it already stands at
// that count within that total; at "Transfering file %d of %d", the file under way,
// the files bar stands at the files done before it.

#include "support/CHeadlessDesktop.h"

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

// The texts, as "text=… bar=POS/MAX", whose bar shows another value.
inline std::vector<std::string> ProgressMismatches(const std::vector<DesktopEvent>& events)
{
    // text control → bar control, per the templates 130 and 136
    const std::map<int, int> barOf{{1008, 1007}, {1019, 1020}, {1017, 1018}};
    std::map<std::pair<int, int>, ProgressBarState> bars;  // (window, bar) → state
    std::vector<std::string> mismatches;
    for (const DesktopEvent& e : events) {
        if (e.kind == DesktopEvent::Bar) {
            bars[{e.window, e.item}] = e.bar;
            continue;
        }
        if (e.kind != DesktopEvent::Text || !barOf.count(e.item))
            continue;
        int done = 0, total = 0;
        if (std::sscanf(e.text.c_str(), "Transfering file %d of %d", &done, &total) == 2)
            done = done > 0 ? done - 1 : 0;
        else if (std::sscanf(e.text.c_str(), "%d of %d bytes transferred", &done, &total) != 2)
            continue;
        const ProgressBarState bar = bars[{e.window, barOf.at(e.item)}];
        if (bar.nPos != done || bar.nMax != total || bar.nMin != 0)
            mismatches.push_back("text=" + e.text + " bar=" + std::to_string(bar.nPos) + "/" +
                                 std::to_string(bar.nMax));
    }
    return mismatches;
}
