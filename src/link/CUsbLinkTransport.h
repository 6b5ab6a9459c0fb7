#pragma once
// The link over its CUsbDevice: only the PDU goes out, the reply comes back in the
// same transaction, without CRC. Owns what keeps the connection usable while the
// drive leaves the bus and comes back: the notifier registration, the lock that
// keeps requests away from a close or re-open, and the count of closes that lets a
// waiter see a close the re-open followed at once. Private to link/.

#include "link/CDroppedBytes.h"
#include "link/ILinkTransport.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>

class CDeviceNotifySink;
class CModbusLink;
class CUsbDevice;

class CUsbLinkTransport final : public ILinkTransport
{
public:
    // usb is the link's connection; arrivals, what the notifier is to call for the link.
    CUsbLinkTransport(CModbusLink& link, CUsbDevice& usb, CDeviceNotifySink& arrivals);

    BOOL Open(int port, CWnd* owner, unsigned txSize, unsigned rxSize) override;
    void Close() override;
    BOOL Configure(unsigned baudRate, BYTE dataBits, BYTE stopBits, BYTE parity, unsigned timeout) override;
    void SetTimeout(unsigned milliseconds) override;
    BOOL Send(const BYTE* frame, int length) override;
    BOOL Receive(unsigned expectedCount, BYTE* buffer, unsigned size, int& length) override;
    int DataEnd(int length) const override { return 1 + length; }
    BOOL CheckIntegrity(const BYTE*, int) const override { return TRUE; }
    void DiscardInput() override {}
    LinkTraceSend TraceRequest(const BYTE* frame, int length) const override;
    LinkTraceReply TraceReply(const BYTE* buffer, int length, unsigned expectedCount) const override;
    void TraceDropped(ILinkTrace* trace) override;

    // On the device notifier's thread: an arrival re-opens the connection on the
    // first drive that can be opened.
    void OnDeviceChange(UINT message, WPARAM event, LPARAM data);
    // Any thread.
    unsigned GetCloseCount() const { return m_nUsbCloseCount.load(std::memory_order_acquire); }

private:
    // Callers hold m_usbLock. Closes the connection if open, counting the close.
    void CloseDeviceLocked();
    BOOL OpenDeviceLocked();
    // After Transact: a reply that answers another function (late, from a request
    // given up) is dropped and the next one read, until the timeout since started.
    void SkipForeignReplies(BYTE function, std::chrono::steady_clock::time_point started);

    CModbusLink& m_link;
    CUsbDevice& m_usb;
    CDeviceNotifySink& m_arrivals;
    // Held by every use of m_usb and around the arrival handling, so a request never
    // meets a connection half closed or half re-opened. Never held while the
    // notifier is stopped: its thread may be waiting for it.
    mutable std::mutex m_usbLock;
    std::atomic<unsigned> m_nUsbCloseCount{0};
    // Under m_usbLock: the link runs on this transport, so arrivals are followed.
    bool m_bOpen = false;
    // Under m_usbLock: the buffer sizes a re-open asks for, those of the Open.
    unsigned m_nTxSize = 0;
    unsigned m_nRxSize = 0;
    // The reply of the last transaction, taken under m_usbLock in the same hold as
    // the transaction: a re-open between the request and its Receive would empty the
    // connection's own buffer. Allocated by Open; the requests' thread only.
    std::vector<BYTE> m_reply;
    unsigned m_nReply = 0;
    bool m_bReplied = false;
    CDroppedBytes m_dropped;  // the requests' thread only
};
