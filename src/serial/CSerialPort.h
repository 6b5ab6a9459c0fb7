#pragma once
// One COM port with its monitor thread. The user-interface thread queues a request
// (WritePort) and waits for the answer (WaitForResponse); the monitor thread does
// every read and write and hands each received byte to the receive callback.
//
// Windows (CSerialPort_win32.cpp): \\.\COMn opened exclusively for overlapped I/O;
// the monitor thread waits for the stop, comm and send events in that order.
// Linux (CSerialPort_posix.cpp): a terminal device opened non-blocking and exclusive,
// eventfds, and one poll over stop, port and send, served in that order.
// Both (CSerialPort_network.cpp): a network port (tcp://, rfc2217://) in place of
// the device, its socket waited on in the same order.

#include "platform/IDesktop.h"
#include "platform/Win32Defs.h"
#include "serial/Latency.h"
#include "serial/CNetworkLine.h"
#include "serial/LineErrors.h"
#include "serial/LineSettings.h"
#include "serial/Rs485.h"
#include "serial/SerialHandles.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

// Error codes of the port in m_nError; 0 means no error. The link that is a port
// keeps its own codes in the same member.
constexpr int kSerialPortUnavailable = -1;     // not open, already open, or cannot be opened
constexpr int kSerialResponseIncomplete = -2;  // time ran out after part of a response had arrived
constexpr int kSerialRequestTooLong = -4;      // request longer than the write buffer
constexpr int kSerialNoResponse = -5;          // time ran out and nothing had arrived

class CSerialPort
{
public:
    // Runs on the monitor thread for every received byte, m_lock not held; must not block.
    using ReceiveCallback = void (*)(CSerialPort* port, BYTE byte);

    CSerialPort();
    CSerialPort(const CSerialPort&) = delete;
    CSerialPort& operator=(const CSerialPort&) = delete;
    virtual ~CSerialPort();

    BOOL OpenPort(int port, CWnd* owner, unsigned sendBufSize, unsigned recvBufSize);
    // stopBits: 0 one, 1 one and a half, 2 two; parity: 0 none, 1 odd, 2 even, 3 mark, 4 space.
    BOOL ConfigurePort(unsigned baud, BYTE byteSize, BYTE stopBits, BYTE parity, unsigned timeoutMs);
    BOOL WritePort(const BYTE* data, unsigned len);
    void ClosePort();
    // The "Application Error" box for a failed step, with the system's text for the
    // calling thread's last error (errno; GetLastError on Windows).
    void ShowPortError(const char* what);

    // TRUE when the response is complete or expectedCount bytes arrived; FALSE on
    // timeout (kSerialNoResponse, kSerialResponseIncomplete), an error already set,
    // or a pending close.
    BOOL WaitForResponse(unsigned expectedCount);
    static void AppendReceivedByte(CSerialPort* port, BYTE byte);

    // Discards what the driver holds (PURGE_* flags), under the port's lock.
    void PurgePort(DWORD flags);
    bool IsPortOpen() const { return m_hPort != NoPortHandle(); }
    // What has arrived of the current exchange, at most size bytes copied into buffer
    // (nothing while the request is still going out); returns how many were copied.
    unsigned CopyReceived(BYTE* buffer, unsigned size) const;
    // For a receive callback that judges the bytes as they come, on the monitor
    // thread: what the buffer holds so far and its size, the completion it finds,
    // and a restart of the collection when what came was not the answer.
    unsigned GetReceivedCount() const { return m_nRecvCount.load(std::memory_order_relaxed); }
    const BYTE* GetReceivedBytes() const { return m_pRecvBuf.get(); }
    unsigned GetReceiveBufferSize() const { return m_nRecvBufSize; }
    void MarkResponseComplete() { m_bResponseComplete.store(1, std::memory_order_release); }
    void RestartReceive() { m_nRecvCount.store(0, std::memory_order_release); }
    // The request went out and its response is complete.
    bool IsAnswered() const
    {
        return !m_bSendPending.load(std::memory_order_acquire) && m_bResponseComplete.load(std::memory_order_acquire);
    }

    // For the link that is a port, whichever line it runs on: how long a wait for a
    // response lasts, the window its Status windows belong to, and its error code.
    unsigned GetResponseTimeout() const { return m_nResponseTimeout; }
    void SetResponseTimeout(unsigned milliseconds) { m_nResponseTimeout = milliseconds; }
    CWnd* GetOwnerWindow() const { return m_pOwnerWnd; }
    void SetOwnerWindow(CWnd* owner) { m_pOwnerWnd = owner; }
    void SetError(int error) { m_nError = error; }

    // Why the port could not be used, for the user: the system's error code (errno;
    // GetLastError on Windows) of the last failed OpenPort; the setting the last
    // ConfigurePort did not get (None when all took), with the error code that goes
    // with LineSetting::State.
    int GetOpenErrno() const { return m_nOpenErrno; }
    LineSetting GetRefusedSetting() const { return m_refusedSetting; }
    int GetLineErrno() const { return m_nLineErrno; }
    // Why the last OpenPort could not put the port in the RS-485 mode its settings
    // ask for (GetPortRs485), as DescribeRs485Refusal takes it; 0 when it did or
    // none was asked for.
    int GetRs485Error() const { return m_nRs485Error; }
    // Any thread. The port failed under its monitor since it was opened (the device
    // went away: an adapter unplugged, a cable pulled); its box said so.
    bool HasPortFailed() const { return m_bPortFailed.load() != 0; }
    // A network port's own words for why ConfigurePort failed or its connection
    // ended (the far end refused the telnet negotiation, closed, ...); empty for a
    // device, or when nothing failed.
    std::string GetNetworkProblem() const;
    bool IsNetworkPort() const { return m_pNetwork != nullptr; }
    // The line errors (framing, parity, overrun) the port saw since it opened; on
    // Linux only where the driver counts them. On the thread that opened it.
    LineErrorCounts GetLineErrors() const;

protected:
    void MonitorThread();
    void SendWriteBuffer();
    unsigned ReadReceivedBytes();  // bytes read
    void OnPortFailure(const char* what);
    // The port's device is gone for good: shown once, never waited on again, and
    // every wait for an answer ends at once.
    void OnPortGone(const char* what);
    // The monitor thread's last step; after a failure of its own the port refuses
    // every request, which the thread would never send.
    void EndMonitor(bool failed);
    // After open, before the first request: false (m_nRs485Error says why) when the
    // port cannot be put in the RS-485 mode asked for. Leaving puts back what was found.
    bool EnterRs485Mode();
    void LeaveRs485Mode();

    std::unique_ptr<std::thread> m_pMonitorThread;
    std::mutex m_lock;
    std::atomic<int> m_bMonitorRunning{0};
    EventHandle m_hStopEvent = NoEventHandle();
    PortHandle m_hPort = NoPortHandle();
    EventHandle m_hSendEvent = NoEventHandle();
    PortWaitSet m_waitHandles{};  // stop, port (comm event on Windows), send
    PortIoRecords m_overlapped{};
    CWnd* m_pOwnerWnd = nullptr;
    int m_nPort = 0;
    std::unique_ptr<BYTE[]> m_pSendBuf;
    unsigned m_nSendLen = 0;
    // Written by the monitor thread only while an exchange collects (request sent,
    // response not complete); once m_bResponseComplete is set they are the waiting side's.
    std::unique_ptr<BYTE[]> m_pRecvBuf;
    std::atomic<unsigned> m_nRecvCount{0};
    std::atomic<int> m_bResponseComplete{0};
    int m_nError = 0;
    unsigned m_nResponseTimeout = 10000;
    unsigned m_nCharGap = 27;
    unsigned m_nSendBufSize = 0;
    unsigned m_nRecvBufSize = 0;
    ReceiveCallback m_pfnReceive = &CSerialPort::AppendReceivedByte;
    // For each received byte no exchange takes (it came before the request was on the
    // wire, or after the response was complete), on the monitor thread like the
    // receive callback; nullptr: such bytes go unseen.
    ReceiveCallback m_pfnUnclaimed = nullptr;

    // Set by WritePort, cleared by the monitor thread once the request is on the wire.
    // Until then received bytes are stale and a wait may not take anything as an answer.
    std::atomic<int> m_bSendPending{0};
    // The count the current wait ends at, so the monitor thread wakes it only then.
    std::atomic<unsigned> m_nWaitCount{0xFFFFFFFF};
    // One box per failure episode: set when a monitor-thread box was posted, cleared
    // when the port works again.
    std::atomic<int> m_bFailureShown{0};
    // Set with the first failure box of this open and kept until the next open.
    std::atomic<int> m_bPortFailed{0};
    // The port reported a hang-up (adapter unplugged): it is no longer waited on, so
    // the monitor thread sleeps instead of spinning on a dead port.
    bool m_bPortGone = false;
    // The monitor thread ended on a failure of its own, not by ClosePort.
    std::atomic<int> m_bMonitorFailed{0};
    // Added by whoever reads the port's errors (Windows), counted by the driver
    // itself from the values found at open (Linux).
    CLineErrorTally m_lineErrors;
    LineErrorCounts m_driverErrorsAtOpen{};
    bool m_bDriverErrors = false;
    // The line as the port was found at open, put back at close: tools that read the
    // settings back (or a login on the port) find it as it was.
    PortLineState m_lineAtOpen{};
    bool m_bLineSaved = false;
    // The driver's low latency, asked for at open and put back at close.
    PortLatencyState m_latencyAtOpen{};
    PortRs485State m_rs485AtOpen{};
    bool m_bRs485Saved = false;
    int m_nRs485Error = 0;
    int m_nOpenErrno = 0;
    LineSetting m_refusedSetting = LineSetting::None;
    int m_nLineErrno = 0;
    std::thread::id m_uiThread;
    // The processor both threads keep from open to close (ThreadCpu.h); -1: any.
    int m_nMonitorCpu = -1;
    bool m_bCpuHeld = false;
    // The port is a network address (tcp://, rfc2217://): its socket stands in
    // m_hPort and this carries the line. nullptr for a device.
    std::unique_ptr<CNetworkLine> m_pNetwork;
    // Added to every wait for a response, for the round trip of a network
    // (COMn.ExtraTimeout of the profile, or the run's --extra-timeout).
    unsigned m_nExtraTimeout = 0;
    // Set by the monitor thread when the device went away (an adapter pulled out) or
    // a network port's connection ended: nothing can answer any more, so a wait ends
    // at once, as it would by its time-out.
    std::atomic<int> m_bConnectionLost{0};

private:
    static constexpr DWORD kPurgeInput = PURGE_RXABORT | PURGE_RXCLEAR;
    static constexpr DWORD kPurgeAll = PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR;

    // Both platforms (CSerialPort.cpp).
    BOOL RefuseOpen(int systemError);  // after ClosePort where something was made
    void TakeBuffers(unsigned sendBufSize, unsigned recvBufSize);
    void ReleaseBuffers();
    // Hands one read chunk to the receive callback; wakes the waiting side once.
    void HandOver(const BYTE* bytes, unsigned count, bool& woken);

    // Each platform's own calls (CSerialPort_posix.cpp, CSerialPort_win32.cpp).
    static bool SignalEvent(EventHandle event);
    static void ClearEvent(EventHandle event);
    bool CreateEvents();  // stop, send and whatever else the wait set holds
    void CloseEvents();
    PortWaitSet WaitSet() const;
    // With m_lock held and the port open:
    void PrepareLine();  // reads return at once; the line as found is saved
    void RestoreLine();
    void PurgeQueues(DWORD flags);
    void DrainOutput();
    bool WriteRequest();  // the queued request; false after a failure it reported

    // A network port in place of the device (CSerialPort_network.cpp).
    PortHandle OpenNetworkPort(const std::string& name);
    void CloseNetworkPort();
    BOOL ConfigureNetworkPort(unsigned baud, BYTE byteSize, BYTE stopBits, BYTE parity);
    void NetworkMonitorThread();
    unsigned ReadNetworkBytes();
    bool WriteNetworkRequest();
};

#ifdef _WIN32
// Cancels an overlapped operation of port and waits, as long as the driver takes,
// until it is over: only then may its record and buffer go.
void FinishCancelledIo(HANDLE port, OVERLAPPED& record);
#endif
