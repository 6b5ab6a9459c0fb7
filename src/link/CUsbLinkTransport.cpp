#include "link/CUsbLinkTransport.h"

#include "link/CModbusLink.h"
#include "platform/IDesktop.h"
#include "usb/CDeviceNotifier.h"
#include "usb/CUsbDevice.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <vector>

namespace {
constexpr BYTE kUsbOutEndpoint = 0x02;
constexpr BYTE kUsbInEndpoint = 0x82;
// Foreign replies passed over in one exchange at most: the pipe's timeout bounds the
// wait as well, this the loop when a drive floods the pipe within it.
constexpr int kMaxForeignReplies = 16;

// g_deviceNotifier has one handler; the USB links open at the same time (one per
// drive on a production line) share it through this: the first to join starts it,
// the last to leave stops it, and each arrival reaches every link that is in.
class CNotifierHub final : public CDeviceNotifySink
{
public:
    BOOL Join(CDeviceNotifySink* link)
    {
        std::lock_guard joining(m_joinLock);
        if (m_links.empty()) {
            const BOOL started = g_deviceNotifier.Start(CDeviceNotifier::ModuleInstance(), this);
            if (!started || !g_deviceNotifier.Register(GUID_DRIVE_INTERFACE)) {
                // A notifier that another owner runs stays running.
                if (started) {
                    g_deviceNotifier.Unregister(GUID_DRIVE_INTERFACE);
                    g_deviceNotifier.Stop();
                }
                return FALSE;
            }
        }
        std::lock_guard lock(m_linksLock);
        m_links.push_back(link);
        return TRUE;
    }

    // Once it returns, an arrival being handled for the link has finished and no
    // further one reaches it.
    void Leave(CDeviceNotifySink* link)
    {
        std::lock_guard joining(m_joinLock);
        {
            std::lock_guard lock(m_linksLock);
            const auto it = std::find(m_links.begin(), m_links.end(), link);
            if (it == m_links.end())
                return;
            m_links.erase(it);
            if (!m_links.empty())
                return;
        }
        // Without m_linksLock: the notifier thread may be delivering and needs it.
        g_deviceNotifier.Unregister(GUID_DRIVE_INTERFACE);
        g_deviceNotifier.Stop();
    }

    void OnDeviceChange(UINT message, WPARAM event, LPARAM data) override
    {
        std::lock_guard lock(m_linksLock);
        for (CDeviceNotifySink* link : m_links)
            link->OnDeviceChange(message, event, data);
    }

private:
    std::mutex m_joinLock;   // one start or stop at a time
    std::mutex m_linksLock;  // the list, against a delivery under way
    std::vector<CDeviceNotifySink*> m_links;
};

CNotifierHub& NotifierHub()
{
    static CNotifierHub hub;
    return hub;
}
}

CUsbLinkTransport::CUsbLinkTransport(CModbusLink& link, CUsbDevice& usb, CDeviceNotifySink& arrivals)
    : m_link(link), m_usb(usb), m_arrivals(arrivals)
{
}

BOOL CUsbLinkTransport::Open(int, CWnd* owner, unsigned txSize, unsigned rxSize)
{
    if (m_usb.IsOpen() || m_bOpen)
        return FALSE;
    {
        std::lock_guard lock(m_usbLock);
        m_nTxSize = txSize;
        m_nRxSize = rxSize;
        int number = 0;
        if (!m_usb.EnumerateDevices() || !m_usb.FindDevice(number) || !m_usb.OpenDevice(number, txSize, rxSize))
            return FALSE;
    }
    if (!NotifierHub().Join(&m_arrivals)) {
        // The device opened above does not stay open.
        std::lock_guard lock(m_usbLock);
        CloseDeviceLocked();
        return FALSE;
    }
    std::lock_guard lock(m_usbLock);
    m_bOpen = true;
    m_link.SetOwnerWindow(owner);
    m_reply.assign(rxSize, 0);
    m_nReply = 0;
    m_bReplied = false;
    return TRUE;
}

void CUsbLinkTransport::Close()
{
    // Left before the lock is taken: an arrival being handled finishes first.
    NotifierHub().Leave(&m_arrivals);
    std::lock_guard lock(m_usbLock);
    CloseDeviceLocked();
    m_bOpen = false;
    m_nReply = 0;
    m_bReplied = false;
}

void CUsbLinkTransport::CloseDeviceLocked()
{
    if (!m_usb.IsOpen())
        return;
    m_usb.CloseDevice();
    m_nUsbCloseCount.fetch_add(1, std::memory_order_acq_rel);
}

BOOL CUsbLinkTransport::OpenDeviceLocked()
{
    int number = 0;
    if (!m_usb.EnumerateDevices() || !m_usb.FindDevice(number) || !m_usb.OpenDevice(number, m_nTxSize, m_nRxSize))
        return FALSE;
    m_usb.SetPipeTimeout(m_link.GetResponseTimeout());
    if (!m_usb.BindOutPipe(kUsbOutEndpoint) || !m_usb.BindInPipe(kUsbInEndpoint)) {
        CloseDeviceLocked();
        return FALSE;
    }
    return TRUE;
}

void CUsbLinkTransport::OnDeviceChange(UINT message, WPARAM event, LPARAM data)
{
    if (message != WM_DEVICECHANGE || event != DBT_DEVICEARRIVAL || data == 0)
        return;
    const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(data);
    if (header->dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE)
        return;
    std::lock_guard lock(m_usbLock);
    if (!m_bOpen)
        return;
    CloseDeviceLocked();
    OpenDeviceLocked();
}

BOOL CUsbLinkTransport::Configure(unsigned, BYTE, BYTE, BYTE, unsigned timeout)
{
    // Over USB the line settings mean nothing; only the timeout and the pipes count.
    BOOL ok;
    {
        std::lock_guard lock(m_usbLock);
        ok = m_usb.SetPipeTimeout(timeout) && m_usb.BindOutPipe(kUsbOutEndpoint) && m_usb.BindInPipe(kUsbInEndpoint);
    }
    if (!ok)
        m_link.Close();
    return ok;
}

void CUsbLinkTransport::SetTimeout(unsigned milliseconds)
{
    std::lock_guard lock(m_usbLock);
    m_usb.SetPipeTimeout(milliseconds);
}

BOOL CUsbLinkTransport::Send(const BYTE* frame, int length)
{
    std::lock_guard lock(m_usbLock);
    m_nReply = 0;
    m_bReplied = false;
    if (!m_usb.IsOpen()) {
        m_link.SetError(kLinkUsbNotOpen);
        return FALSE;
    }
    // Only the function code and data go over USB: no address, no CRC.
    if (length < 3)
        return FALSE;
    const auto started = std::chrono::steady_clock::now();
    if (!m_usb.Transact(frame + 1, static_cast<unsigned>(length - 3)))
        return FALSE;
    SkipForeignReplies(frame[1], started);
    // The reply is cut where the link's buffer ends (it stands there from offset 1).
    const unsigned room = m_reply.empty() ? 0 : static_cast<unsigned>(m_reply.size()) - 1;
    m_nReply = std::min<unsigned>(m_usb.m_nReadCount, room);
    if (m_nReply)
        std::memcpy(m_reply.data(), m_usb.m_pReadBuf.get(), m_nReply);
    m_bReplied = m_usb.m_nReadCount > 0;
    return TRUE;
}

void CUsbLinkTransport::SkipForeignReplies(BYTE function, std::chrono::steady_clock::time_point started)
{
    using Clock = std::chrono::steady_clock;
    // An exception answers the function it carries with bit 7 set.
    const unsigned timeout = m_usb.m_nTimeout;
    const auto limit = started + std::chrono::milliseconds(timeout);
    for (int skipped = 0; m_usb.m_nReadCount > 0 && (m_usb.m_pReadBuf[0] & 0x7F) != function; ++skipped) {
        m_dropped.Add(LinkTraceDrop::NotTheAnswer, m_usb.m_pReadBuf.get(), static_cast<int>(m_usb.m_nReadCount),
                      false);
        m_usb.m_nReadCount = 0;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(limit - Clock::now()).count();
        if (skipped >= kMaxForeignReplies || left <= 0)
            return;
        // The next read waits only for what is left of the request's time.
        m_usb.m_nTimeout = static_cast<unsigned>(left);
        unsigned count = 0;
        m_usb.ReadPipe(m_usb.m_pReadBuf.get(), m_usb.m_nReadBufSize, count);
        m_usb.m_nTimeout = timeout;
        m_usb.m_nReadCount = count;
    }
}

BOOL CUsbLinkTransport::Receive(unsigned, BYTE* buffer, unsigned size, int& length)
{
    // The reply kept by Send, even when the connection was re-opened since: it did
    // come from the drive.
    const unsigned count = buffer ? std::min(m_nReply, size > 0 ? size - 1 : 0) : 0;
    if (count)
        std::memcpy(buffer + 1, m_reply.data(), count);
    length = static_cast<int>(count);
    const BOOL replied = m_bReplied ? TRUE : FALSE;
    PumpOneMessage();
    return replied;
}

void CUsbLinkTransport::TraceDropped(ILinkTrace* trace)
{
    if (!m_dropped.IsEmpty())
        m_dropped.Flush(trace, true);
}

LinkTraceSend CUsbLinkTransport::TraceRequest(const BYTE* frame, int length) const
{
    // As Send puts it on the bus: no address, no CRC.
    return {frame + 1, length >= 3 ? length - 3 : 0, true, true};
}

LinkTraceReply CUsbLinkTransport::TraceReply(const BYTE* buffer, int length, unsigned) const
{
    // The transfer ends the reply: there is no completion rule to expect a length by.
    LinkTraceReply reply;
    reply.data = buffer ? buffer + 1 : nullptr;
    reply.length = buffer ? length : 0;
    reply.integrity = reply.length > 0 ? LinkIntegrity::Usb : LinkIntegrity::Nothing;
    return reply;
}
