#pragma once
// Bytes that came off the line but were no answer to the request in flight: a late
// answer to an earlier request, a frame for another slave, an echo, what follows a
// complete answer. They are dropped; this keeps them until the thread that runs the
// requests shows them to its trace. Fixed in size, so filling it allocates nothing;
// what does not fit is counted. No lock of its own: its owner guards it. Private to link/.

#include "link/ILinkTrace.h"
#include "platform/Win32Defs.h"

#include <array>
#include <cstddef>

class CDroppedBytes
{
public:
    // A run of bytes of the same reason that follows the last one directly is one entry.
    void Add(LinkTraceDrop reason, const BYTE* data, int length, bool continues);
    // Tells trace (may be null) of each entry in order, then forgets them all.
    void Flush(ILinkTrace* trace, bool usb);
    bool IsEmpty() const { return m_nEntries == 0 && m_nLost == 0; }

private:
    struct Entry
    {
        LinkTraceDrop reason;
        std::size_t offset;
        std::size_t length;
    };
    static constexpr std::size_t kBytes = 1024;
    static constexpr std::size_t kEntries = 32;

    std::array<BYTE, kBytes> m_bytes{};
    std::array<Entry, kEntries> m_entries{};
    std::size_t m_nBytes = 0;
    std::size_t m_nEntries = 0;
    // Bytes that did not fit, told as one line of their own.
    std::size_t m_nLost = 0;
};
