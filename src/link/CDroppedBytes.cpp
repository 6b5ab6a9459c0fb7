/*
 * Packs dropped bytes end to end in one buffer, beside a list of entries that mark where each run
 * of one reason starts and how long it is. Add fills both and counts what does not fit; Flush
 * reports the runs in order, then the loss, and empties everything.
 */
#include "link/CDroppedBytes.h"

#include <algorithm>
#include <cstring>

void CDroppedBytes::Add(LinkTraceDrop reason, const BYTE* data, int length, bool continues)
{
    if (length <= 0)
        return;
    const std::size_t n = static_cast<std::size_t>(length);
    // With 1000 bytes stored and 40 arriving, room is 24: 24 are kept and 16 counted as lost.
    const std::size_t room = kBytes - m_nBytes;
    const std::size_t kept = std::min(n, room);
    m_nLost += n - kept;
    if (kept == 0)
        return;
    Entry* last = m_nEntries ? &m_entries[m_nEntries - 1] : nullptr;
    const bool joins = continues && last && last->reason == reason && last->offset + last->length == m_nBytes;
    if (!joins) {
        if (m_nEntries == kEntries) {
            m_nLost += kept;
            return;
        }
        // Starts at length 0 because the shared last line adds kept for new and joined runs alike.
        m_entries[m_nEntries++] = {reason, m_nBytes, 0};
        last = &m_entries[m_nEntries - 1];
    }
    std::memcpy(m_bytes.data() + m_nBytes, data, kept);
    m_nBytes += kept;
    last->length += kept;
}

void CDroppedBytes::Flush(ILinkTrace* trace, bool usb)
{
    if (trace) {
        for (std::size_t i = 0; i < m_nEntries; ++i) {
            LinkTraceReply reply;
            reply.data = m_bytes.data() + m_entries[i].offset;
            reply.length = static_cast<int>(m_entries[i].length);
            reply.drop = m_entries[i].reason;
            reply.integrity = usb ? LinkIntegrity::Usb : LinkIntegrity::Nothing;
            trace->OnReceive(reply);
        }
        if (m_nLost) {
            LinkTraceReply reply;
            reply.length = static_cast<int>(std::min<std::size_t>(m_nLost, 0x7FFFFFFF));
            reply.drop = LinkTraceDrop::Overflow;
            trace->OnReceive(reply);
        }
    }
    m_nBytes = 0;
    m_nEntries = 0;
    m_nLost = 0;
}
