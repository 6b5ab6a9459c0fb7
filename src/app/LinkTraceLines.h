#pragma once
// A link trace as lines of text, for a front end that writes them where it likes:
// one line a frame, "[   1.234] TX 7 bytes: 01 2B 0E 04 01 B2 E7", the seconds since
// the start of the run first, then the label (a port's name) when there is one.

#include "link/ILinkTrace.h"

#include <chrono>
#include <memory>
#include <string>

class ITraceLineSink
{
public:
    virtual ~ITraceLineSink() = default;
    // One whole line, its end included, on the thread of the link that traced it:
    // links on several threads may share a sink.
    virtual void WriteTraceLine(const std::string& line) = 0;
};

std::unique_ptr<ILinkTrace> MakeLinkTraceLines(ITraceLineSink& sink, std::chrono::steady_clock::time_point start,
                                               std::string label = {});
