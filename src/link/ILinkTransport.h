#pragma once
// What the link's protocol code asks of the line beneath it. One implementation runs
// over the link's own CSerialPort part (Modbus RTU, address and CRC on the wire), one
// over its CUsbDevice (the PDU alone); the requests never ask which one they run on.
// Private to link/.

#include "link/ILinkTrace.h"
#include "platform/IDesktop.h"
#include "platform/Win32Defs.h"

class ILinkTransport
{
public:
    virtual ~ILinkTransport() = default;

    virtual BOOL Open(int port, CWnd* owner, unsigned txSize, unsigned rxSize) = 0;
    // Harmless when not open.
    virtual void Close() = 0;
    virtual BOOL Configure(unsigned baudRate, BYTE dataBits, BYTE stopBits, BYTE parity, unsigned timeout) = 0;
    virtual void SetTimeout(unsigned milliseconds) = 0;
    // frame is in serial form: address, PDU, two CRC bytes.
    virtual BOOL Send(const BYTE* frame, int length) = 0;
    // Stores the reply in buffer (size bytes, may be absent), the function code at
    // offset 1, and sets length to the number of reply bytes kept.
    virtual BOOL Receive(unsigned expectedCount, BYTE* buffer, unsigned size, int& length) = 0;
    // One past the last data byte of a reply of length bytes, before clamping.
    virtual int DataEnd(int length) const = 0;
    virtual BOOL CheckIntegrity(const BYTE* buffer, int length) const = 0;
    // After a broadcast: whatever arrives is not an answer to it.
    virtual void DiscardInput() = 0;
    // What a trace shows of an exchange: the request as it goes on the wire, and the
    // reply (as Receive left it in buffer) with what the completion rule expected
    // and its integrity. expectedCount as given to Receive.
    virtual LinkTraceSend TraceRequest(const BYTE* frame, int length) const = 0;
    virtual LinkTraceReply TraceReply(const BYTE* buffer, int length, unsigned expectedCount) const = 0;
    // Tells trace (may be null) of the bytes dropped since the last call as no reply
    // of the request in flight, and forgets them.
    virtual void TraceDropped(ILinkTrace* trace) = 0;
};
