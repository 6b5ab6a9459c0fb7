// Windows form of the port: \\.\COMn opened exclusively for overlapped I/O, a comm
// event wait for received characters, and a monitor thread that waits for the stop,
// comm and send events in that order.

#include "serial/CSerialPort.h"

namespace {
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

// Bytes waiting in the driver's input queue; clears the line errors, which are
// counted into errors first.
bool QueuedBytes(HANDLE port, DWORD& queued, CLineErrorTally& errors)
{
    DWORD flags = 0;
    COMSTAT status{};
    if (!ClearCommError(port, &flags, &status))
        return false;
    errors.AddCommErrors(flags);
    queued = status.cbInQue;
    return true;
}

// Starts an overlapped read or write and waits for it; the stop event ends the wait
// and cancels the transfer. In every case the transfer is over when this returns, so
// data and record may go. false with the label of the failing step; a write that
// could not put every byte on the line within its time-outs is a failed write.
bool Transfer(HANDLE port, OVERLAPPED& record, HANDLE stop, bool write, BYTE* data, DWORD length, DWORD& done,
              const char*& failed)
{
    record.Offset = 0;
    record.OffsetHigh = 0;
    ResetEvent(record.hEvent);
    done = 0;
    const char* const label = write ? "WriteFile()" : "ReadFile()";
    const char* const completion =
        write ? "GetOverlappedResults() in WriteFile()" : "GetOverlappedResults() in ReadFile()";
    BOOL ok = write ? WriteFile(port, data, length, &done, &record) : ReadFile(port, data, length, &done, &record);
    if (!ok && GetLastError() != ERROR_IO_PENDING) {
        failed = label;
        return false;
    }
    if (!ok) {
        const HANDLE handles[2] = {stop, record.hEvent};
        const DWORD which = WaitForMultipleObjects(2, handles, FALSE, INFINITE);
        if (which != WAIT_OBJECT_0 + 1) {
            const DWORD error = which == WAIT_FAILED ? GetLastError() : ERROR_OPERATION_ABORTED;
            FinishCancelledIo(port, record);
            if (which == WAIT_OBJECT_0)
                return true;  // stopped: the port is closing
            SetLastError(error);
            failed = completion;
            return false;
        }
        if (!GetOverlappedResult(port, &record, &done, FALSE)) {
            failed = completion;
            return false;
        }
    }
    if (write && done < length) {
        SetLastError(ERROR_TIMEOUT);
        failed = label;
        return false;
    }
    return true;
}
}

void FinishCancelledIo(HANDLE port, OVERLAPPED& record)
{
    CancelIoEx(port, &record);
    // Waits as long as the driver takes: until then it may still write into the
    // record and its buffer.
    DWORD ignored = 0;
    GetOverlappedResult(port, &record, &ignored, TRUE);
}

bool CSerialPort::SignalEvent(HANDLE event)
{
    return SetEvent(event) != FALSE;
}

void CSerialPort::ClearEvent(HANDLE event)
{
    ResetEvent(event);
}

bool CSerialPort::CreateEvents()
{
    m_overlapped = PortIoRecords{};
    m_overlapped.wait.hEvent = CreateManualEvent();  // the comm event
    m_overlapped.read.hEvent = CreateManualEvent();
    m_overlapped.write.hEvent = CreateManualEvent();
    m_hSendEvent = CreateManualEvent();
    m_hStopEvent = CreateManualEvent();
    return m_overlapped.wait.hEvent && m_overlapped.read.hEvent && m_overlapped.write.hEvent && m_hSendEvent &&
           m_hStopEvent;
}

void CSerialPort::CloseEvents()
{
    CloseEvent(m_hStopEvent);
    CloseEvent(m_hSendEvent);
    CloseEvent(m_overlapped.wait.hEvent);
    CloseEvent(m_overlapped.read.hEvent);
    CloseEvent(m_overlapped.write.hEvent);
}

PortWaitSet CSerialPort::WaitSet() const
{
    return {m_hStopEvent, m_overlapped.wait.hEvent, m_hSendEvent};
}

void CSerialPort::PrepareLine()
{
    m_lineAtOpen.DCBlength = sizeof(DCB);
    m_bLineSaved = GetCommState(m_hPort, &m_lineAtOpen) != FALSE;
    // Whatever another program left (XON/XOFF, CTS flow, NUL stripping) would eat or
    // hold up bytes of a frame. Should the driver refuse, ConfigurePort tries again
    // and says so.
    if (m_bLineSaved) {
        DCB line = TransparentLine(m_lineAtOpen, false);
        SetCommState(m_hPort, &line);
    }
    m_lineErrors.Reset();
    // A read returns at once with whatever has arrived; a write is bounded as for
    // 9600 baud until ConfigurePort sets the rate.
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = MAXDWORD;
    timeouts = WriteTimeouts(timeouts, 9600);
    if (!SetCommTimeouts(m_hPort, &timeouts))
        ShowPortError("SetCommTimeouts()");
    else if (!SetCommMask(m_hPort, EV_RXCHAR))
        ShowPortError("SetCommMask()");
}

void CSerialPort::RestoreLine()
{
    SetCommState(m_hPort, &m_lineAtOpen);
}

void CSerialPort::PurgeQueues(DWORD flags)
{
    if (m_pNetwork)
        return m_pNetwork->Purge(flags);
    PurgeComm(m_hPort, flags);
}

// Lets a last request (a broadcast run mode, say) leave the driver before the port
// closes, within a bound, so flow control held off cannot hold up the close.
void CSerialPort::DrainOutput()
{
    constexpr int kDrainLimitMs = 500;
    for (int waited = 0; waited < kDrainLimitMs; waited += 2) {
        DWORD errors = 0;
        COMSTAT status{};
        if (!ClearCommError(m_hPort, &errors, &status))
            return;
        m_lineErrors.AddCommErrors(errors);
        if (status.cbOutQue == 0)
            return;
        Sleep(2);
    }
}

void CSerialPort::MonitorThread()
{
    if (m_pNetwork)
        return NetworkMonitorThread();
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
                if (WaitForSingleObject(m_hStopEvent, 0) != WAIT_OBJECT_0 && QueuedBytes(m_hPort, queued, m_lineErrors) &&
                    queued > 0)
                    ReadReceivedBytes();
            } else if (error != ERROR_INVALID_PARAMETER) {
                // The port went away (adapter unplugged): it is not waited on again,
                // so the thread sleeps until it is stopped or has a request to send.
                OnPortGone("WaitCommEvent()");
            }
        }
        // The first signalled handle wins: stop before received data before send.
        const DWORD which = WaitForMultipleObjects(3, m_waitHandles.data(), FALSE, INFINITE);
        if (which == WAIT_OBJECT_0 || which == WAIT_FAILED) {
            // A wait set that cannot be waited on would fail at once again: the thread
            // ends, and the port refuses requests from then on (m_bMonitorFailed).
            if (which == WAIT_FAILED)
                OnPortFailure("WaitForMultipleObjects()");
            // The wait's record and event are the port's: the wait must be over
            // before the thread ends and ClosePort releases them.
            if (waiting)
                FinishCancelledIo(m_hPort, wait);
            EndMonitor(which == WAIT_FAILED);
            return;
        }
        if (which == WAIT_OBJECT_0 + 1) {
            waiting = false;
            DWORD ignored = 0;
            if (!GetOverlappedResult(m_hPort, &wait, &ignored, FALSE)) {
                const DWORD error = GetLastError();
                ResetEvent(wait.hEvent);
                if (error == ERROR_IO_INCOMPLETE) {
                    // Its event came before its end (wine, under load): the wait is
                    // made again, and what woke it is read now.
                    FinishCancelledIo(m_hPort, wait);
                    ReadReceivedBytes();
                } else if (error != ERROR_OPERATION_ABORTED) {
                    OnPortGone("WaitCommEvent()");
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

bool CSerialPort::WriteRequest()
{
    if (m_pNetwork)
        return WriteNetworkRequest();
    DWORD written = 0;
    const char* failed = nullptr;
    if (Transfer(m_hPort, m_overlapped.write, m_hStopEvent, true, m_pSendBuf.get(), m_nSendLen, written, failed))
        return true;
    OnPortFailure(failed);
    return false;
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
            if (!QueuedBytes(m_hPort, queued, m_lineErrors) || queued == 0)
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
        HandOver(chunk, n, woken);
    }
    if (count)
        m_bFailureShown.store(0);
    return count;
}
