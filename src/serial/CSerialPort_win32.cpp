// Windows form of the port: \\.\COMn opened exclusively for overlapped I/O, a comm
// event wait for received characters, and a monitor thread that waits for the stop,
// comm and send events in that order.

#include "serial/CSerialPort.h"

#include "platform/SystemError.h"
#include "serial/LineSettings.h"
#include "serial/PortDevices.h"

#include <cstdio>
#include <cstring>

namespace {
constexpr DWORD kPurgeAll = PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR;
// How long a stopping monitor thread waits for its cancelled comm-event wait.
constexpr DWORD kCancelLimitMs = 1000;

void CloseEvent(HANDLE& event)
{
    if (event)
        CloseHandle(event);
    event = nullptr;
}

HANDLE CreateManualEvent()
{
    return CreateEventA(nullptr, TRUE, FALSE, nullptr);
}

// Bytes waiting in the driver's input queue; clears a line error as it asks.
bool QueuedBytes(HANDLE port, DWORD& queued)
{
    DWORD errors = 0;
    COMSTAT status{};
    if (!ClearCommError(port, &errors, &status))
        return false;
    queued = status.cbInQue;
    return true;
}

// Lets a last request (a broadcast run mode, say) leave the driver before the port
// closes, within a bound, so flow control held off cannot hold up the close.
void DrainOutput(HANDLE port)
{
    constexpr int kDrainLimitMs = 500;
    for (int waited = 0; waited < kDrainLimitMs; waited += 2) {
        DWORD errors = 0;
        COMSTAT status{};
        if (!ClearCommError(port, &errors, &status) || status.cbOutQue == 0)
            return;
        Sleep(2);
    }
}

// Starts an overlapped read or write and waits for it; the stop event ends the wait
// and cancels the transfer. false with the label of the failing step.
bool Transfer(HANDLE port, OVERLAPPED& record, HANDLE stop, bool write, BYTE* data, DWORD length, DWORD& done,
              const char*& failed)
{
    record.Offset = 0;
    record.OffsetHigh = 0;
    ResetEvent(record.hEvent);
    done = 0;
    const BOOL at_once = write ? WriteFile(port, data, length, &done, &record)
                               : ReadFile(port, data, length, &done, &record);
    if (at_once)
        return true;
    if (GetLastError() != ERROR_IO_PENDING) {
        failed = write ? "WriteFile()" : "ReadFile()";
        return false;
    }
    const HANDLE handles[2] = {stop, record.hEvent};
    if (WaitForMultipleObjects(2, handles, FALSE, INFINITE) == WAIT_OBJECT_0) {
        CancelIoEx(port, &record);
        GetOverlappedResult(port, &record, &done, TRUE);
        return true;
    }
    if (!GetOverlappedResult(port, &record, &done, FALSE)) {
        failed = write ? "GetOverlappedResults() in WriteFile()" : "GetOverlappedResults() in ReadFile()";
        return false;
    }
    return true;
}
}

void CSerialPort::PurgePort(DWORD flags)
{
    std::lock_guard lock(m_lock);
    if (m_hPort != INVALID_HANDLE_VALUE)
        PurgeComm(m_hPort, flags);
}

BOOL CSerialPort::OpenPort(int port, CWnd* owner, unsigned sendBufSize, unsigned recvBufSize)
{
    if (m_bMonitorRunning.load() || m_pMonitorThread || m_hPort != INVALID_HANDLE_VALUE) {
        m_nError = kSerialPortUnavailable;
        m_nOpenErrno = ERROR_BUSY;
        return FALSE;
    }
    m_nOpenErrno = 0;
    m_overlapped = PortIoRecords{};
    m_overlapped.wait.hEvent = CreateManualEvent();  // the comm event
    m_overlapped.read.hEvent = CreateManualEvent();
    m_overlapped.write.hEvent = CreateManualEvent();
    m_hSendEvent = CreateManualEvent();
    m_hStopEvent = CreateManualEvent();
    if (!m_overlapped.wait.hEvent || !m_overlapped.read.hEvent || !m_overlapped.write.hEvent || !m_hSendEvent ||
        !m_hStopEvent) {
        m_nOpenErrno = static_cast<int>(GetLastError());
        ClosePort();
        m_nError = kSerialPortUnavailable;
        return FALSE;
    }
    m_waitHandles = {m_hStopEvent, m_overlapped.wait.hEvent, m_hSendEvent};
    m_pOwnerWnd = owner;
    m_uiThread = std::this_thread::get_id();
    m_pSendBuf = std::make_unique<BYTE[]>(sendBufSize ? sendBufSize : 1);
    m_pRecvBuf = std::make_unique<BYTE[]>(recvBufSize ? recvBufSize : 1);
    m_nSendBufSize = sendBufSize;
    m_nRecvBufSize = recvBufSize;
    m_nSendLen = 0;
    m_nRecvCount.store(0);
    m_bSendPending.store(0);
    m_bFailureShown.store(0);
    m_bPortGone = false;
    m_nPort = port;

    {
        std::lock_guard lock(m_lock);
        m_hPort = OpenSerialDevice(GetPortDevice(port));
        m_nOpenErrno = m_hPort == INVALID_HANDLE_VALUE ? static_cast<int>(GetLastError()) : 0;
        if (m_hPort != INVALID_HANDLE_VALUE) {
            // The line as it was found goes back at close.
            m_lineAtOpen.DCBlength = sizeof(DCB);
            m_bLineSaved = GetCommState(m_hPort, &m_lineAtOpen) != FALSE;
            // A read returns at once with whatever has arrived.
            COMMTIMEOUTS timeouts{};
            timeouts.ReadIntervalTimeout = MAXDWORD;
            if (!SetCommTimeouts(m_hPort, &timeouts))
                ShowPortError("SetCommTimeouts()");
            else if (!SetCommMask(m_hPort, EV_RXCHAR))
                ShowPortError("SetCommMask()");
            PurgeComm(m_hPort, kPurgeAll);
        }
    }
    if (m_hPort == INVALID_HANDLE_VALUE) {
        ClosePort();
        m_nError = kSerialPortUnavailable;
        return FALSE;
    }

    try {
        // The monitor wakes and posts boxes to the desktop of the thread that opened the port.
        m_pMonitorThread = std::make_unique<std::thread>([this, desktop = GetThreadDesktop()] {
            SetThreadDesktop(desktop);
            MonitorThread();
        });
    } catch (...) {
        ClosePort();
        m_nOpenErrno = ERROR_NOT_ENOUGH_MEMORY;
        m_nError = kSerialPortUnavailable;
        return FALSE;
    }
    m_bResponseComplete.store(0);
    m_nError = 0;
    return TRUE;
}

BOOL CSerialPort::ConfigurePort(unsigned baud, BYTE byteSize, BYTE stopBits, BYTE parity, unsigned timeoutMs)
{
    m_nResponseTimeout = timeoutMs;
    if (m_hPort == INVALID_HANDLE_VALUE) {
        m_nError = kSerialPortUnavailable;
        return FALSE;
    }
    std::lock_guard lock(m_lock);
    m_refusedSetting = SetLineSettings(m_hPort, baud, byteSize, stopBits, parity);
    m_nLineErrno = m_refusedSetting == LineSetting::State ? static_cast<int>(GetLastError()) : 0;
    const BOOL result = m_refusedSetting == LineSetting::None;
    // A baud rate of 0 would divide by zero; the gap keeps its value then.
    if (baud != 0)
        m_nCharGap = 256000 / baud + 1;
    return result;
}

BOOL CSerialPort::WritePort(const BYTE* data, unsigned len)
{
    if (m_hPort == INVALID_HANDLE_VALUE) {
        Desktop().MessageBox("INVALID PORT --> CSerialPort::WritePort", "", MB_OK);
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
    PurgePort(PURGE_RXCLEAR);
    if (!SetEvent(m_hSendEvent)) {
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
        SetEvent(m_hStopEvent);
        m_pMonitorThread->join();
        m_pMonitorThread.reset();
    }
    if (m_bSendPending.exchange(0))
        m_bSendPending.notify_all();
    {
        std::lock_guard lock(m_lock);
        if (m_hPort != INVALID_HANDLE_VALUE) {
            DrainOutput(m_hPort);
            PurgeComm(m_hPort, kPurgeAll);
            if (m_bLineSaved)
                SetCommState(m_hPort, &m_lineAtOpen);
            m_bLineSaved = false;
            CloseSerialDevice(m_hPort);
            m_hPort = INVALID_HANDLE_VALUE;
        }
    }
    // After the port: no transfer of it can still signal one of them.
    CloseEvent(m_hStopEvent);
    CloseEvent(m_hSendEvent);
    CloseEvent(m_overlapped.wait.hEvent);
    CloseEvent(m_overlapped.read.hEvent);
    CloseEvent(m_overlapped.write.hEvent);
    m_waitHandles = {};
    m_pSendBuf.reset();
    m_nSendLen = 0;
    m_nSendBufSize = 0;
    m_pRecvBuf.reset();
    m_nRecvCount.store(0);
    m_nRecvBufSize = 0;
}

void CSerialPort::ShowPortError(const char* what)
{
    const int code = LastSystemError();
    // The system's text ends with a line break of its own.
    const std::string reason = SystemErrorText(code) + "\r\n";
    char text[512];
    std::snprintf(text, sizeof text, "WARNING:  %s Failed with the following error: \n%s\nPort: %d\n", what,
                  reason.c_str(), m_nPort);
    if (std::this_thread::get_id() == m_uiThread)
        Desktop().MessageBox(text, "Application Error", MB_OK | MB_ICONSTOP);
    else
        Desktop().PostMessageBox(text, "Application Error", MB_OK | MB_ICONSTOP);
}

void CSerialPort::MonitorThread()
{
    m_bMonitorRunning.store(1);
    PurgePort(kPurgeAll);
    OVERLAPPED& wait = m_overlapped.wait;
    bool waiting = false;  // a comm-event wait is outstanding on `wait`
    for (;;) {
        if (!waiting && !m_bPortGone) {
            ResetEvent(wait.hEvent);
            m_overlapped.eventMask = 0;
            if (WaitCommEvent(m_hPort, &m_overlapped.eventMask, &wait)) {
                // Done at once: its event is set, and the wait below serves it in turn.
                waiting = true;
            } else if (const DWORD error = GetLastError(); error == ERROR_IO_PENDING) {
                waiting = true;
                // A byte that came in after the last look at the queue and before the
                // wait began is not an event every driver reports; look once more, but
                // a stop still comes first.
                DWORD queued = 0;
                if (WaitForSingleObject(m_hStopEvent, 0) != WAIT_OBJECT_0 && QueuedBytes(m_hPort, queued) &&
                    queued > 0)
                    ReadReceivedBytes();
            } else if (error != ERROR_INVALID_PARAMETER) {
                // The port went away (adapter unplugged): it is not waited on again,
                // so the thread sleeps until it is stopped or has a request to send.
                OnPortFailure("WaitCommEvent()");
                m_bPortGone = true;
            }
        }
        // The first signalled handle wins: stop before received data before send.
        const DWORD which = WaitForMultipleObjects(3, m_waitHandles.data(), FALSE, INFINITE);
        if (which == WAIT_OBJECT_0 || which == WAIT_FAILED) {
            if (waiting) {
                // The wait's record and event are the port's: the wait must be over
                // before the thread ends and ClosePort releases them.
                CancelIoEx(m_hPort, &wait);
                if (WaitForSingleObject(wait.hEvent, kCancelLimitMs) == WAIT_OBJECT_0) {
                    DWORD ignored = 0;
                    GetOverlappedResult(m_hPort, &wait, &ignored, FALSE);
                }
            }
            m_bMonitorRunning.store(0);
            return;
        }
        if (which == WAIT_OBJECT_0 + 1) {
            waiting = false;
            DWORD ignored = 0;
            if (!GetOverlappedResult(m_hPort, &wait, &ignored, FALSE)) {
                ResetEvent(wait.hEvent);
                if (GetLastError() != ERROR_OPERATION_ABORTED) {
                    OnPortFailure("WaitCommEvent()");
                    m_bPortGone = true;
                }
                continue;
            }
            if (m_overlapped.eventMask & EV_RXCHAR)
                ReadReceivedBytes();
            continue;
        }
        if (which == WAIT_OBJECT_0 + 2)
            SendWriteBuffer();
    }
}

void CSerialPort::SendWriteBuffer()
{
    ResetEvent(m_hSendEvent);
    if (!m_bSendPending.load(std::memory_order_acquire))
        return;
    {
        std::lock_guard lock(m_lock);
        // Whatever arrived before the request is not its answer. The output queue is
        // left alone: it can only hold the tail of a broadcast sent just before, which
        // purging would cut off.
        PurgeComm(m_hPort, PURGE_RXABORT | PURGE_RXCLEAR);
        m_nRecvCount.store(0, std::memory_order_release);
        m_bResponseComplete.store(0);

        DWORD written = 0;
        const char* failed = nullptr;
        if (!Transfer(m_hPort, m_overlapped.write, m_hStopEvent, true, m_pSendBuf.get(), m_nSendLen, written,
                      failed))
            OnPortFailure(failed);
        else if (!m_bPortGone)
            m_bFailureShown.store(0);
    }
    m_bSendPending.store(0, std::memory_order_release);
    m_bSendPending.notify_all();
}

unsigned CSerialPort::ReadReceivedBytes()
{
    // One read call takes what the driver holds; the bytes still reach the callback one
    // at a time, in order, each as soon as it has been read.
    unsigned count = 0;
    bool woken = false;
    for (;;) {
        BYTE chunk[256];
        DWORD n = 0;
        const char* failed = nullptr;
        bool ok = false;
        {
            std::lock_guard lock(m_lock);
            DWORD queued = 0;
            if (!QueuedBytes(m_hPort, queued) || queued == 0)
                break;
            ok = Transfer(m_hPort, m_overlapped.read, m_hStopEvent, false, chunk,
                          queued < sizeof chunk ? queued : static_cast<DWORD>(sizeof chunk), n, failed);
        }
        if (!ok) {
            OnPortFailure(failed);
            break;
        }
        if (n == 0)
            break;
        count += n;
        for (DWORD i = 0; i < n; ++i) {
            // The receive buffer is this thread's only while an exchange collects:
            // from the request on the wire until its response is complete. Before,
            // every byte is stale; after, the response belongs to the waiting side,
            // which copies it while the drive may still be talking, so further
            // bytes are dropped rather than stored. Both are checked per byte: a
            // request or the completion can come in the middle of a chunk.
            if (m_bSendPending.load(std::memory_order_acquire) || m_bResponseComplete.load(std::memory_order_acquire))
                continue;
            m_pfnReceive(this, chunk[i]);
            // The waiting side is woken only for what ends its wait: the response
            // completed, or the count it waits for was reached.
            if (!woken && (m_bResponseComplete.load() || m_nRecvCount.load() == m_nWaitCount.load())) {
                Desktop().Wake();
                woken = true;
            }
        }
    }
    if (count)
        m_bFailureShown.store(0);
    return count;
}
