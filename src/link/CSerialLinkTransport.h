#pragma once
// The link over its own CSerialPort part: frames go out whole, replies are collected
// by the monitor thread and must pass their CRC. A frame from another address, or
// answering another function, is no reply to the request in flight (a late answer
// to a request given up, another slave): it is dropped and the wait goes on. Private
// to link/.

#include "link/CDroppedBytes.h"
#include "link/ILinkTransport.h"

#include <atomic>
#include <mutex>

class CModbusLink;

class CSerialLinkTransport final : public ILinkTransport
{
public:
    explicit CSerialLinkTransport(CModbusLink& link) : m_link(link) {}

    BOOL Open(int port, CWnd* owner, unsigned txSize, unsigned rxSize) override;
    void Close() override;
    // Once the line is set, what the drive may still be sending from before (the
    // answer to a request of a run that was stopped) is let pass and dropped.
    BOOL Configure(unsigned baudRate, BYTE dataBits, BYTE stopBits, BYTE parity, unsigned timeout) override;
    void SetTimeout(unsigned milliseconds) override;
    BOOL Send(const BYTE* frame, int length) override;
    BOOL Receive(unsigned expectedCount, BYTE* buffer, unsigned size, int& length) override;
    int DataEnd(int length) const override { return length - 2; }
    BOOL CheckIntegrity(const BYTE* buffer, int length) const override;
    void DiscardInput() override;
    LinkTraceSend TraceRequest(const BYTE* frame, int length) const override;
    LinkTraceReply TraceReply(const BYTE* buffer, int length, unsigned expectedCount) const override;
    void TraceDropped(ILinkTrace* trace) override;

    // On the monitor thread: a byte while an exchange may collect, and one the port
    // handed to no exchange.
    void OnByteReceived(BYTE byte);
    void OnUnclaimedByte(BYTE byte);

private:
    // m_rxLock held, count bytes collected that do not start the awaited reply: TRUE
    // once they make a whole frame (or fill the buffer), so the next byte starts anew.
    bool EndsForeignFrame(const BYTE* bytes, unsigned count) const;
    void WaitForQuietLine(unsigned baudRate);

    CModbusLink& m_link;
    // Between the monitor thread, which appends, checks and drops, and the requests'
    // thread, which starts an exchange, takes its reply and shows what was dropped.
    // Held for one byte at a time or one copy of a reply: never long.
    std::mutex m_rxLock;
    // Under m_rxLock: whom the reply of the request in flight comes from and which
    // function it answers; -1 while no request waits for a reply.
    int m_nAwaitAddress = -1;
    int m_nAwaitFunction = -1;
    CDroppedBytes m_dropped;
    // The port's line errors as the trace was last told of them.
    LineErrorCounts m_lineErrorsTold{};
    // Every byte the monitor thread handed over, whatever became of it.
    std::atomic<unsigned> m_nBytesSeen{0};
};
