#pragma once
// Errors the port saw on received characters: framing (a stop bit missing: a wrong
// rate or noise), parity, and overrun (a character lost because the next came before
// it was taken, in the UART or in the driver's buffer). A line with them garbles
// answers; the link trace says so beside the frames.

#include "platform/Win32Defs.h"
#include "serial/SerialHandles.h"

#include <atomic>
#include <string>

struct LineErrorCounts
{
    unsigned framing = 0;
    unsigned parity = 0;
    unsigned overrun = 0;

    bool Any() const { return framing || parity || overrun; }
    bool operator==(const LineErrorCounts&) const = default;
};

// What later holds more than earlier, by kind; a counter that went back (a driver
// reset it) counts from zero.
LineErrorCounts LineErrorsSince(const LineErrorCounts& later, const LineErrorCounts& earlier);

// "line errors: framing 1, parity 0, overrun 2"
std::string DescribeLineErrors(const LineErrorCounts& counts);

// The driver's own counters since it started (Linux: TIOCGICOUNT); false where the
// driver keeps none (a pty, a network port, Windows, whose driver reports errors to
// ClearCommError instead).
bool ReadDriverLineErrors(PortHandle port, LineErrorCounts& counts);

// The errors of one open port as they are reported, for the thread that reads the
// port to add and any thread to read.
class CLineErrorTally
{
public:
    void Reset();
    void Add(const LineErrorCounts& counts);
#ifdef _WIN32
    // The error flags of one ClearCommError: each flag stands for one error or more
    // since the call before. CE_RXOVER (the driver's buffer full) is an overrun too.
    void AddCommErrors(DWORD errors);
#endif
    LineErrorCounts Counts() const;

private:
    std::atomic<unsigned> m_nFraming{0};
    std::atomic<unsigned> m_nParity{0};
    std::atomic<unsigned> m_nOverrun{0};
};
