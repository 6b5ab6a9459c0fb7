// The parts of the port that are the same on every platform: opening, configuring
// and closing around the platform's own calls, the request hand-over, the receive
// hand-over and the wait for a response.

#include "serial/CSerialPort.h"

#include "platform/StopRequest.h"
#include "platform/SystemError.h"
#include "platform/TickCount.h"
#include "serial/ExtraTimeout.h"
#include "serial/NetworkAddress.h"
#include "serial/PortDevices.h"
#include "serial/ThreadCpu.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

CSerialPort::CSerialPort() = default;

CSerialPort::~CSerialPort()
{
    ClosePort();
}

BOOL CSerialPort::OpenPort(int port, CWnd* owner, unsigned sendBufSize, unsigned recvBufSize)
{
    if (m_bMonitorRunning.load() || m_pMonitorThread || IsPortOpen()) {
        m_nError = kSerialPortUnavailable;
        m_nOpenErrno = kPortBusyError;
        return FALSE;
    }
    m_nOpenErrno = 0;
    m_nRs485Error = 0;
    if (!CreateEvents())
        return RefuseOpen(LastSystemError());
    m_pOwnerWnd = owner;
    m_uiThread = std::this_thread::get_id();
    TakeBuffers(sendBufSize, recvBufSize);
    m_bFailureShown.store(0);
    m_bPortFailed.store(0);
    m_bPortGone = false;
    m_bMonitorFailed.store(0);
    m_bDriverErrors = false;
    m_nPort = port;
    m_nExtraTimeout = GetPortExtraTimeout(port);
    m_bConnectionLost.store(0);

    {
        std::lock_guard lock(m_lock);
        const std::string device = GetPortDevice(port);
        m_hPort = IsNetworkPortName(device) ? OpenNetworkPort(device) : OpenSerialDevice(device);
        m_nOpenErrno = IsPortOpen() ? 0 : LastSystemError();
        if (IsPortOpen() && !m_pNetwork) {
            PrepareLine();
            EnterLowLatency(m_hPort, m_latencyAtOpen);
            m_bDriverErrors = ReadDriverLineErrors(m_hPort, m_driverErrorsAtOpen);
            PurgeQueues(kPurgeAll);
        }
    }
    if (!IsPortOpen())
        return RefuseOpen(m_nOpenErrno);
    // A port that cannot switch its transceiver as asked for would garble every frame.
    if (!EnterRs485Mode())
        return RefuseOpen(m_nRs485Error > 0 ? m_nRs485Error : kNoRs485Error);

    m_waitHandles = WaitSet();
    // The hand-overs of every exchange are cheapest with both threads on one processor:
    // the opener's, until the port closes.
    m_nMonitorCpu = HoldThreadCpu();
    m_bCpuHeld = true;
    try {
        // The monitor wakes and posts boxes to the desktop of the thread that opened the port.
        m_pMonitorThread = std::make_unique<std::thread>([this, desktop = GetThreadDesktop(), cpu = m_nMonitorCpu] {
            SetThreadDesktop(desktop);
            PinThreadToCpu(cpu);
            MonitorThread();
        });
    } catch (...) {
        return RefuseOpen(kNoThreadError);
    }
    m_bResponseComplete.store(0);
    m_nError = 0;
    return TRUE;
}

BOOL CSerialPort::RefuseOpen(int systemError)
{
    ClosePort();
    m_nOpenErrno = systemError;
    m_nError = kSerialPortUnavailable;
    return FALSE;
}

void CSerialPort::TakeBuffers(unsigned sendBufSize, unsigned recvBufSize)
{
    m_pSendBuf = std::make_unique<BYTE[]>(sendBufSize ? sendBufSize : 1);
    m_pRecvBuf = std::make_unique<BYTE[]>(recvBufSize ? recvBufSize : 1);
    m_nSendBufSize = sendBufSize;
    m_nRecvBufSize = recvBufSize;
    m_nSendLen = 0;
    m_nRecvCount.store(0);
    m_bSendPending.store(0);
}

void CSerialPort::ReleaseBuffers()
{
    m_pSendBuf.reset();
    m_nSendLen = 0;
    m_nSendBufSize = 0;
    m_pRecvBuf.reset();
    m_nRecvCount.store(0);
    m_nRecvBufSize = 0;
}

BOOL CSerialPort::ConfigurePort(unsigned baud, BYTE byteSize, BYTE stopBits, BYTE parity, unsigned timeoutMs)
{
    m_nResponseTimeout = timeoutMs;
    if (!IsPortOpen()) {
        m_nError = kSerialPortUnavailable;
        return FALSE;
    }
    if (m_pNetwork)
        return ConfigureNetworkPort(baud, byteSize, stopBits, parity);
    std::lock_guard lock(m_lock);
    m_refusedSetting = SetLineSettings(m_hPort, baud, byteSize, stopBits, parity);
    m_nLineErrno = m_refusedSetting == LineSetting::State ? LastSystemError() : 0;
    const BOOL result = m_refusedSetting == LineSetting::None;
    // A baud rate of 0 would divide by zero; the gap keeps its value then.
    if (baud != 0)
        m_nCharGap = 256000 / baud + 1;
    return result;
}

BOOL CSerialPort::WritePort(const BYTE* data, unsigned len)
{
    if (!IsPortOpen()) {
        Desktop().MessageBox("INVALID PORT --> CSerialPort::WritePort", "", MB_OK);
        m_nError = kSerialPortUnavailable;
        return FALSE;
    }
    if (m_bMonitorFailed.load()) {
        m_nError = kSerialPortUnavailable;
        return FALSE;
    }
    if (len > m_nSendBufSize) {
        Desktop().MessageBox("data buffer is bigger than buffer size --> CSerialPort::WritePort", "", MB_OK);
        m_nError = kSerialRequestTooLong;
        return FALSE;
    }
    // The previous request may still be on its way (a broadcast does not wait for an
    // answer): its buffer is the monitor thread's until it is written.
    while (m_bSendPending.load(std::memory_order_acquire))
        m_bSendPending.wait(1, std::memory_order_acquire);

    if (len)
        std::memcpy(m_pSendBuf.get(), data, len);
    m_nSendLen = len;
    // From here the monitor thread stores no received byte until the request is on the
    // wire, so clearing the flag cannot cross a byte of the old exchange.
    m_bSendPending.store(1, std::memory_order_release);
    m_bResponseComplete.store(0);
    m_nError = 0;
    // The input queue is cleared once, by the monitor right before the request goes
    // out: whatever reaches it between here and there is dropped as stale anyway.
    if (!SignalEvent(m_hSendEvent)) {
        m_bSendPending.store(0, std::memory_order_release);
        m_bSendPending.notify_all();
        return FALSE;
    }
    return TRUE;
}

void CSerialPort::ClosePort()
{
    if (m_pMonitorThread) {
        // The stop event comes first in the monitor's wait, so it ends at its next pass.
        SignalEvent(m_hStopEvent);
        m_pMonitorThread->join();
        m_pMonitorThread.reset();
    }
    // A hold belongs to the thread that opened; a port closed elsewhere leaves the
    // opener's as it is rather than change another thread's processors.
    if (m_bCpuHeld && std::this_thread::get_id() == m_uiThread)
        ReleaseThreadCpu();
    m_bCpuHeld = false;
    m_nMonitorCpu = -1;
    if (m_bSendPending.exchange(0))
        m_bSendPending.notify_all();
    if (m_pNetwork)
        CloseNetworkPort();
    {
        std::lock_guard lock(m_lock);
        if (IsPortOpen()) {
            DrainOutput();
            PurgeQueues(kPurgeAll);
            LeaveRs485Mode();
            LeaveLowLatency(m_hPort, m_latencyAtOpen);
            if (m_bLineSaved)
                RestoreLine();
            m_bLineSaved = false;
            CloseSerialDevice(m_hPort);
            m_hPort = NoPortHandle();
        }
    }
    // After the port: no transfer of it can still signal one of them.
    CloseEvents();
    m_waitHandles = {};
    ReleaseBuffers();
}

LineErrorCounts CSerialPort::GetLineErrors() const
{
    LineErrorCounts counts = m_lineErrors.Counts();
    LineErrorCounts now;
    if (m_bDriverErrors && IsPortOpen() && ReadDriverLineErrors(m_hPort, now)) {
        const LineErrorCounts driver = LineErrorsSince(now, m_driverErrorsAtOpen);
        counts.framing += driver.framing;
        counts.parity += driver.parity;
        counts.overrun += driver.overrun;
    }
    return counts;
}

void CSerialPort::EndMonitor(bool failed)
{
    if (failed) {
        m_bMonitorFailed.store(1);
        // A request handed over but not yet sent never will be: its sender goes on.
        if (m_bSendPending.exchange(0))
            m_bSendPending.notify_all();
    }
    m_bMonitorRunning.store(0);
}

void CSerialPort::PurgePort(DWORD flags)
{
    std::lock_guard lock(m_lock);
    if (IsPortOpen())
        PurgeQueues(flags);
}

void CSerialPort::ShowPortError(const char* what)
{
    const int code = LastSystemError();
    char text[512];
    std::snprintf(text, sizeof text, "WARNING:  %s Failed with the following error: \n%s%s\nPort: %d\n", what,
                  SystemErrorText(code).c_str(), kSystemTextLineEnd,
                  ComNumberOfPort(m_nPort) ? ComNumberOfPort(m_nPort) : m_nPort);
    if (std::this_thread::get_id() == m_uiThread)
        Desktop().MessageBox(text, "Application Error", MB_OK | MB_ICONSTOP);
    else
        Desktop().PostMessageBox(text, "Application Error", MB_OK | MB_ICONSTOP);
}

void CSerialPort::SendWriteBuffer()
{
    ClearEvent(m_hSendEvent);
    if (!m_bSendPending.load(std::memory_order_acquire))
        return;
    {
        std::lock_guard lock(m_lock);
        // Whatever arrived before the request is not its answer. The output queue is
        // left alone: it can only hold the tail of a broadcast sent just before, which
        // purging would cut off.
        PurgeQueues(kPurgeInput);
        m_nRecvCount.store(0, std::memory_order_release);
        m_bResponseComplete.store(0);
        if (WriteRequest() && !m_bPortGone)
            m_bFailureShown.store(0);
    }
    m_bSendPending.store(0, std::memory_order_release);
    m_bSendPending.notify_all();
}

void CSerialPort::HandOver(const BYTE* bytes, unsigned count, bool& woken)
{
    for (unsigned i = 0; i < count; ++i) {
        // The receive buffer is this thread's only while an exchange collects: from
        // the request on the wire until its response is complete. Before, every byte
        // is stale; after, the response belongs to the waiting side, which copies it
        // while the drive may still be talking, so further bytes are dropped rather
        // than stored. Both are checked per byte: a request or the completion can
        // come in the middle of a chunk.
        if (m_bSendPending.load(std::memory_order_acquire) || m_bResponseComplete.load(std::memory_order_acquire)) {
            if (m_pfnUnclaimed)
                m_pfnUnclaimed(this, bytes[i]);
            continue;
        }
        m_pfnReceive(this, bytes[i]);
        // The waiting side is woken only for what ends its wait: the response
        // completed, or the count it waits for was reached.
        if (!woken && (m_bResponseComplete.load() || m_nRecvCount.load() == m_nWaitCount.load())) {
            Desktop().Wake();
            woken = true;
        }
    }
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
    m_bPortFailed.store(1);
    if (!m_bFailureShown.exchange(1))
        ShowPortError(what);
}

void CSerialPort::OnPortGone(const char* what)
{
    OnPortFailure(what);
    m_bPortGone = true;
    m_bConnectionLost.store(1, std::memory_order_release);
    Desktop().Wake();
}

unsigned CSerialPort::CopyReceived(BYTE* buffer, unsigned size) const
{
    // Before the request is on the wire, what the buffer holds is of no exchange.
    if (m_bSendPending.load(std::memory_order_acquire))
        return 0;
    const unsigned count = std::min({m_nRecvCount.load(std::memory_order_acquire), m_nRecvBufSize, size});
    if (buffer && m_pRecvBuf && count)
        std::memcpy(buffer, m_pRecvBuf.get(), count);
    return count;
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
        // A network's round trip comes on top of the drive's own time, as one allowance.
        const bool lost = m_bConnectionLost.load(std::memory_order_acquire);
        // The box the monitor posted about a lost connection is shown before the wait ends.
        while (lost && desktop.PeekMessage() == PendingMessage::Other)
            desktop.DispatchMessage();
        if ((elapsed > m_nCharGap + m_nExtraTimeout && elapsed > m_nResponseTimeout + m_nExtraTimeout) || lost)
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
        const std::uint32_t limit = (m_nResponseTimeout > m_nCharGap ? m_nResponseTimeout : m_nCharGap) + m_nExtraTimeout;
        const std::uint32_t now = GetTickCount() - start;
        if (now <= limit)
            desktop.WaitMessage(limit - now + 1);
    }
}
