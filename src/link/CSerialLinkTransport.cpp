#include "link/CSerialLinkTransport.h"

#include "link/CModbusLink.h"
#include "link/frame/ModbusFrame.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <thread>

namespace {
// How long the line must stay silent before what came before counts as over, in
// characters of 11 bits, and never so short that a busy machine (or a USB serial
// adapter's latency) makes a pause of a talking drive look like silence.
constexpr unsigned kQuietCharacters = 4;
constexpr auto kQuietFloor = std::chrono::milliseconds(20);
// A line that never goes quiet (a second master, noise) does not hold the run up:
// the reply check drops what is not an answer.
constexpr auto kQuietLimit = std::chrono::milliseconds(250);
}

BOOL CSerialLinkTransport::Open(int port, CWnd* owner, unsigned txSize, unsigned rxSize)
{
    if (m_link.IsPortOpen())
        return FALSE;
    m_lineErrorsTold = {};
    return m_link.OpenPort(port, owner, txSize, rxSize);
}

void CSerialLinkTransport::Close()
{
    if (m_link.IsPortOpen())
        m_link.ClosePort();
    std::lock_guard lock(m_rxLock);
    m_nAwaitAddress = m_nAwaitFunction = -1;
}

BOOL CSerialLinkTransport::Configure(unsigned baudRate, BYTE dataBits, BYTE stopBits, BYTE parity, unsigned timeout)
{
    if (!m_link.ConfigurePort(baudRate, dataBits, stopBits, parity, timeout))
        return FALSE;
    WaitForQuietLine(baudRate);
    return TRUE;
}

void CSerialLinkTransport::WaitForQuietLine(unsigned baudRate)
{
    // No request waits, so every byte that arrives meanwhile is dropped as it comes.
    using namespace std::chrono;
    const auto character = microseconds(11'000'000 / std::max(baudRate, 1u) + 1);
    const auto quiet = std::max<steady_clock::duration>(character * kQuietCharacters, kQuietFloor);
    const auto limit = steady_clock::now() + kQuietLimit;
    unsigned seen = m_nBytesSeen.load(std::memory_order_acquire);
    for (;;) {
        std::this_thread::sleep_for(quiet);
        const unsigned now = m_nBytesSeen.load(std::memory_order_acquire);
        if (now == seen || steady_clock::now() >= limit)
            return;
        seen = now;
    }
}

void CSerialLinkTransport::SetTimeout(unsigned milliseconds)
{
    m_link.SetResponseTimeout(milliseconds);
}

BOOL CSerialLinkTransport::Send(const BYTE* frame, int length)
{
    if (length < 0)
        length = 0;
    {
        // A broadcast has no reply: whatever comes is no exchange's.
        std::lock_guard lock(m_rxLock);
        const bool answered = frame && length >= 2 && frame[0] != 0;
        m_nAwaitAddress = answered ? frame[0] : -1;
        m_nAwaitFunction = answered ? frame[1] : -1;
    }
    const BOOL sent = m_link.WritePort(frame, static_cast<unsigned>(length));
    if (!sent) {
        std::lock_guard lock(m_rxLock);
        m_nAwaitAddress = m_nAwaitFunction = -1;
    }
    return sent;
}

BOOL CSerialLinkTransport::Receive(unsigned expectedCount, BYTE* buffer, unsigned size, int& length)
{
    const BOOL ok = m_link.WaitForResponse(expectedCount);
    // What arrived is kept whatever the outcome; a wait that ended before the request
    // went out has nothing of this exchange to keep. From here on nothing is appended.
    std::lock_guard lock(m_rxLock);
    m_nAwaitAddress = m_nAwaitFunction = -1;
    length = static_cast<int>(m_link.CopyReceived(buffer, size));
    return ok;
}

void CSerialLinkTransport::OnByteReceived(BYTE byte)
{
    std::lock_guard lock(m_rxLock);
    m_nBytesSeen.fetch_add(1, std::memory_order_release);
    if (m_nAwaitFunction < 0) {
        m_dropped.Add(LinkTraceDrop::OutsideExchange, &byte, 1, true);
        return;
    }
    CSerialPort::AppendReceivedByte(&m_link, byte);
    const unsigned count = m_link.GetReceivedCount();
    const BYTE* bytes = m_link.GetReceivedBytes();
    if (count < 2 || !bytes)
        return;
    // An exception answers the function it carries with bit 7 set.
    if (bytes[0] == m_nAwaitAddress && (bytes[1] & 0x7F) == m_nAwaitFunction) {
        if (count >= 3 && PredictResponseLength(bytes, static_cast<int>(count)) == static_cast<int>(count))
            m_link.MarkResponseComplete();
        return;
    }
    if (EndsForeignFrame(bytes, count)) {
        m_dropped.Add(LinkTraceDrop::NotTheAnswer, bytes, static_cast<int>(count), false);
        // The waiting side copies only under m_rxLock, so the bytes below the old
        // count are not being read while the next frame overwrites them.
        m_link.RestartReceive();
    }
}

bool CSerialLinkTransport::EndsForeignFrame(const BYTE* bytes, unsigned count) const
{
    if (count >= m_link.GetReceiveBufferSize())
        return true;
    if (count < 3)
        return false;
    // Its length by the completion rule where the rule knows it; otherwise, or when the
    // rule's length has wrapped below what arrived, where its CRC first comes out right.
    const int predicted = PredictResponseLength(bytes, static_cast<int>(count));
    if (predicted != 255 && predicted >= static_cast<int>(count))
        return predicted == static_cast<int>(count);
    return count >= 4 && CalcCrc16(bytes, static_cast<int>(count)) == 0;
}

void CSerialLinkTransport::OnUnclaimedByte(BYTE byte)
{
    std::lock_guard lock(m_rxLock);
    m_nBytesSeen.fetch_add(1, std::memory_order_release);
    const bool answered = m_link.IsAnswered();
    m_dropped.Add(answered ? LinkTraceDrop::AfterTheAnswer : LinkTraceDrop::OutsideExchange, &byte, 1, true);
}

void CSerialLinkTransport::TraceDropped(ILinkTrace* trace)
{
    {
        std::lock_guard lock(m_rxLock);
        if (!m_dropped.IsEmpty())
            m_dropped.Flush(trace, false);
    }
    if (!trace || !m_link.IsPortOpen())
        return;
    const LineErrorCounts now = m_link.GetLineErrors();
    const LineErrorCounts added = LineErrorsSince(now, m_lineErrorsTold);
    m_lineErrorsTold = now;
    if (added.Any())
        trace->OnLineErrors(added);
}

BOOL CSerialLinkTransport::CheckIntegrity(const BYTE* buffer, int length) const
{
    // The sum runs over the data and the CRC that ends it, which leaves 0 when both match.
    return CalcCrc16(buffer, length) == 0;
}

void CSerialLinkTransport::DiscardInput()
{
    m_link.PurgePort(PURGE_RXABORT | PURGE_RXCLEAR);
}

LinkTraceSend CSerialLinkTransport::TraceRequest(const BYTE* frame, int length) const
{
    return {frame, length > 0 ? length : 0, false, true};
}

LinkTraceReply CSerialLinkTransport::TraceReply(const BYTE* buffer, int length, unsigned expectedCount) const
{
    LinkTraceReply reply;
    reply.data = buffer;
    reply.length = buffer ? length : 0;
    if (expectedCount != 0xFFFFFFFF) {
        // Capped because a count above INT_MAX would turn negative as an int.
        reply.expectedLength = static_cast<int>(std::min<unsigned>(expectedCount, INT_MAX));
        reply.bByCount = true;
    } else if (reply.length >= 3) {
        // A prediction of 255 means the length is unknown and is passed on as -1.
        const int predicted = PredictResponseLength(buffer, reply.length);
        reply.expectedLength = predicted == 255 ? -1 : predicted;
    }
    if (reply.length > 0)
        reply.integrity = CheckIntegrity(buffer, reply.length) ? LinkIntegrity::CrcOk : LinkIntegrity::CrcBad;
    return reply;
}
