#include "link/CSerialLinkTransport.h"

#include "link/CModbusLink.h"
#include "link/frame/ModbusFrame.h"

#include <algorithm>
#include <climits>

BOOL CSerialLinkTransport::Open(int port, CWnd* owner, unsigned txSize, unsigned rxSize)
{
    if (m_link.IsPortOpen())
        return FALSE;
    return m_link.OpenPort(port, owner, txSize, rxSize);
}

void CSerialLinkTransport::Close()
{
    if (m_link.IsPortOpen())
        m_link.ClosePort();
}

BOOL CSerialLinkTransport::Configure(unsigned baudRate, BYTE dataBits, BYTE stopBits, BYTE parity, unsigned timeout)
{
    return m_link.ConfigurePort(baudRate, dataBits, stopBits, parity, timeout);
}

void CSerialLinkTransport::SetTimeout(unsigned milliseconds)
{
    m_link.SetResponseTimeout(milliseconds);
}

BOOL CSerialLinkTransport::Send(const BYTE* frame, int length)
{
    if (length < 0)
        length = 0;
    return m_link.WritePort(frame, static_cast<unsigned>(length));
}

BOOL CSerialLinkTransport::Receive(unsigned expectedCount, BYTE* buffer, unsigned size, int& length)
{
    const BOOL ok = m_link.WaitForResponse(expectedCount);
    // What arrived is kept whatever the outcome; a wait that ended before the request
    // went out has nothing of this exchange to keep.
    length = static_cast<int>(m_link.CopyReceived(buffer, size));
    return ok;
}

BOOL CSerialLinkTransport::CheckIntegrity(const BYTE* buffer, int length) const
{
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
        reply.expectedLength = static_cast<int>(std::min<unsigned>(expectedCount, INT_MAX));
        reply.bByCount = true;
    } else if (reply.length >= 3) {
        const int predicted = PredictResponseLength(buffer, reply.length);
        reply.expectedLength = predicted == 255 ? -1 : predicted;
    }
    if (reply.length > 0)
        reply.integrity = CheckIntegrity(buffer, reply.length) ? LinkIntegrity::CrcOk : LinkIntegrity::CrcBad;
    return reply;
}
