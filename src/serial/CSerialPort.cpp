// The parts of the port that are the same on every platform: the receive hand-over
// and the wait for a response.

#include "serial/CSerialPort.h"

#include "platform/StopRequest.h"
#include "platform/TickCount.h"

CSerialPort::CSerialPort() = default;

CSerialPort::~CSerialPort()
{
    ClosePort();
}

void CSerialPort::AppendReceivedByte(CSerialPort* port, BYTE byte)
{
    // Only the monitor thread appends; the byte is stored before the count that covers
    // it is published. The count is read with acquire: the sender may have reset it,
    // and what it read of the buffer before then is behind it. A full buffer drops the byte.
    const unsigned n = port->m_nRecvCount.load(std::memory_order_acquire);
    if (n >= port->m_nRecvBufSize || !port->m_pRecvBuf)
        return;
    port->m_pRecvBuf[n] = byte;
    port->m_nRecvCount.store(n + 1, std::memory_order_release);
}

void CSerialPort::OnPortFailure(const char* what)
{
    // The monitor thread never holds up on a box: it is posted, once per episode, and
    // the waiting side ends by its timeout.
    if (!m_bFailureShown.exchange(1))
        ShowPortError(what);
}

BOOL CSerialPort::WaitForResponse(unsigned expectedCount)
{
    IDesktop& desktop = Desktop();
    m_nWaitCount.store(expectedCount);
    const std::uint32_t start = GetTickCount();
    for (;;) {
        const std::uint32_t elapsed = GetTickCount() - start;
        const bool sent = !m_bSendPending.load(std::memory_order_acquire);
        const unsigned count = sent ? m_nRecvCount.load(std::memory_order_acquire) : 0;
        if (elapsed > m_nCharGap && elapsed > m_nResponseTimeout)
            m_nError = count == 0 ? kSerialNoResponse : kSerialResponseIncomplete;
        // Nothing of this exchange has arrived while the request is still going out,
        // which is all a wait for no bytes asks for; nothing wakes it when the send ends.
        if ((sent && m_bResponseComplete.load(std::memory_order_acquire)) || count == expectedCount)
            return TRUE;
        if (m_nError != 0)
            return FALSE;
        // Given up like a wait ended by a close request: m_nError keeps its value.
        if (IsStopRequested())
            return FALSE;

        switch (desktop.PeekMessage()) {
        case PendingMessage::Close:
            return FALSE;  // left queued for the application's own loop
        case PendingMessage::Other:
            desktop.DispatchMessage();
            continue;
        case PendingMessage::None:
            break;
        }
        // Nothing to do until a message, a byte, or the end of the time limit: block
        // rather than spin. The wait ends one tick past the limit, so the next pass
        // sees the time run out.
        const std::uint32_t limit = m_nResponseTimeout > m_nCharGap ? m_nResponseTimeout : m_nCharGap;
        const std::uint32_t now = GetTickCount() - start;
        if (now <= limit)
            desktop.WaitMessage(limit - now + 1);
    }
}
