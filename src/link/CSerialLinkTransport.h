#pragma once
// The link over its own CSerialPort part: frames go out whole, replies are collected
// by the monitor thread and must pass their CRC. Private to link/.

#include "link/ILinkTransport.h"

class CModbusLink;

class CSerialLinkTransport final : public ILinkTransport
{
public:
    explicit CSerialLinkTransport(CModbusLink& link) : m_link(link) {}

    BOOL Open(int port, CWnd* owner, unsigned txSize, unsigned rxSize) override;
    void Close() override;
    BOOL Configure(unsigned baudRate, BYTE dataBits, BYTE stopBits, BYTE parity, unsigned timeout) override;
    void SetTimeout(unsigned milliseconds) override;
    BOOL Send(const BYTE* frame, int length) override;
    BOOL Receive(unsigned expectedCount, BYTE* buffer, unsigned size, int& length) override;
    int DataEnd(int length) const override { return length - 2; }
    BOOL CheckIntegrity(const BYTE* buffer, int length) const override;
    void DiscardInput() override;
    LinkTraceSend TraceRequest(const BYTE* frame, int length) const override;
    LinkTraceReply TraceReply(const BYTE* buffer, int length, unsigned expectedCount) const override;

private:
    CModbusLink& m_link;
};
