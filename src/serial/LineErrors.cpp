/*
 * Tallies line errors by kind in separate atomics and works out what was added between two
 * snapshots of the counts.
 */
#include "serial/LineErrors.h"

#include "platform/Text.h"

namespace {
unsigned Since(unsigned later, unsigned earlier)
{
    // From 5 to 7 gives 2; from 5 to 3 the counter must have restarted, so 3 is the answer instead
    // of a wrapped difference.
    return later >= earlier ? later - earlier : later;
}
}

LineErrorCounts LineErrorsSince(const LineErrorCounts& later, const LineErrorCounts& earlier)
{
    return {Since(later.framing, earlier.framing), Since(later.parity, earlier.parity),
            Since(later.overrun, earlier.overrun)};
}

std::string DescribeLineErrors(const LineErrorCounts& counts)
{
    return Format("line errors: framing %u, parity %u, overrun %u", counts.framing, counts.parity, counts.overrun);
}

void CLineErrorTally::Reset()
{
    m_nFraming.store(0);
    m_nParity.store(0);
    m_nOverrun.store(0);
}

void CLineErrorTally::Add(const LineErrorCounts& counts)
{
    m_nFraming.fetch_add(counts.framing);
    m_nParity.fetch_add(counts.parity);
    m_nOverrun.fetch_add(counts.overrun);
}

LineErrorCounts CLineErrorTally::Counts() const
{
    // Three separate loads: a snapshot taken during Add may hold some of its kinds and not yet
    // others.
    return {m_nFraming.load(), m_nParity.load(), m_nOverrun.load()};
}
