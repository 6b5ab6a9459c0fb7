#include "serial/CSerialPort.h"

#include "serial/LineSettings.h"
#include "serial/PortDevices.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {
void CloseHandle(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

void SignalEvent(int fd)
{
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(fd, &one, sizeof one);
}

void ResetEvent(int fd)
{
    std::uint64_t value;
    [[maybe_unused]] const ssize_t n = ::read(fd, &value, sizeof value);
}

int QueueSelector(DWORD flags)
{
    const bool rx = flags & (PURGE_RXABORT | PURGE_RXCLEAR);
    const bool tx = flags & (PURGE_TXABORT | PURGE_TXCLEAR);
    if (rx && tx)
        return TCIOFLUSH;
    return rx ? TCIFLUSH : tx ? TCOFLUSH : -1;
}

// Lets a last request (a broadcast run mode, say) leave the driver before the port
// closes, within a bound, so flow control held off cannot hold up the close.
void DrainOutput(int fd)
{
    constexpr int kDrainLimitMs = 500;
    for (int waited = 0; waited < kDrainLimitMs; waited += 2) {
        int queued = 0;
        if (::ioctl(fd, TIOCOUTQ, &queued) != 0 || queued <= 0)
            return;
        ::usleep(2000);
    }
}

constexpr DWORD kPurgeAll = PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR;
}

void CSerialPort::PurgePort(DWORD flags)
{
    const int selector = QueueSelector(flags);
    if (selector < 0)
        return;
    std::lock_guard lock(m_lock);
    if (m_hPort >= 0)
        ::tcflush(m_hPort, selector);
}

BOOL CSerialPort::OpenPort(int port, CWnd* owner, unsigned sendBufSize, unsigned recvBufSize)
{
    if (m_bMonitorRunning.load() || m_pMonitorThread || m_hPort >= 0) {
        m_nError = kSerialPortUnavailable;
        m_nOpenErrno = EBUSY;
        return FALSE;
    }
    m_nOpenErrno = 0;
    m_hStopEvent = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    m_hSendEvent = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_hStopEvent < 0 || m_hSendEvent < 0) {
        m_nOpenErrno = errno;
        ClosePort();
        m_nError = kSerialPortUnavailable;
        return FALSE;
    }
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
        m_nOpenErrno = m_hPort < 0 ? errno : 0;
        if (m_hPort >= 0) {
            // A read returns at once with whatever has arrived: raw bytes, no timers.
            termios tio{};
            if (::tcgetattr(m_hPort, &tio) != 0) {
                ShowPortError("SetCommTimeouts()");
            } else {
                m_lineAtOpen = tio;
                m_bLineSaved = true;
                tio.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY);
                tio.c_oflag &= ~OPOST;
                tio.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
                tio.c_cflag |= CREAD | CLOCAL;
                tio.c_cc[VMIN] = 0;
                tio.c_cc[VTIME] = 0;
                if (::tcsetattr(m_hPort, TCSANOW, &tio) != 0)
                    ShowPortError("SetCommTimeouts()");
            }
            ::tcflush(m_hPort, TCIOFLUSH);
        }
    }
    if (m_hPort < 0) {
        ClosePort();
        m_nError = kSerialPortUnavailable;
        return FALSE;
    }

    m_waitHandles[0] = pollfd{m_hStopEvent, POLLIN, 0};
    m_waitHandles[1] = pollfd{m_hPort, POLLIN, 0};
    m_waitHandles[2] = pollfd{m_hSendEvent, POLLIN, 0};
    try {
        // The monitor wakes and posts boxes to the desktop of the thread that opened the port.
        m_pMonitorThread = std::make_unique<std::thread>([this, desktop = GetThreadDesktop()] {
            SetThreadDesktop(desktop);
            MonitorThread();
        });
    } catch (...) {
        ClosePort();
        m_nOpenErrno = EAGAIN;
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
    if (m_hPort < 0) {
        m_nError = kSerialPortUnavailable;
        return FALSE;
    }
    std::lock_guard lock(m_lock);
    m_refusedSetting = SetLineSettings(m_hPort, baud, byteSize, stopBits, parity);
    m_nLineErrno = m_refusedSetting == LineSetting::State ? errno : 0;
    const BOOL result = m_refusedSetting == LineSetting::None;
    // A baud rate of 0 would divide by zero; the gap keeps its value then.
    if (baud != 0)
        m_nCharGap = 256000 / baud + 1;
    return result;
}

BOOL CSerialPort::WritePort(const BYTE* data, unsigned len)
{
    if (m_hPort < 0) {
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
    SignalEvent(m_hSendEvent);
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
    if (m_bSendPending.exchange(0))
        m_bSendPending.notify_all();
    CloseHandle(m_hStopEvent);
    CloseHandle(m_hSendEvent);
    m_waitHandles = {};
    {
        std::lock_guard lock(m_lock);
        if (m_hPort >= 0) {
            DrainOutput(m_hPort);
            ::tcflush(m_hPort, TCIOFLUSH);
            if (m_bLineSaved)
                ::tcsetattr(m_hPort, TCSANOW, &m_lineAtOpen);
            m_bLineSaved = false;
            CloseSerialDevice(m_hPort);
            m_hPort = -1;
        }
    }
    m_pSendBuf.reset();
    m_nSendLen = 0;
    m_nSendBufSize = 0;
    m_pRecvBuf.reset();
    m_nRecvCount.store(0);
    m_nRecvBufSize = 0;
}

void CSerialPort::ShowPortError(const char* what)
{
    const int code = errno;
    char text[512];
    std::snprintf(text, sizeof text, "WARNING:  %s Failed with the following error: \n%s\n\nPort: %d\n", what,
                  std::strerror(code), m_nPort);
    if (std::this_thread::get_id() == m_uiThread)
        Desktop().MessageBox(text, "Application Error", MB_OK | MB_ICONSTOP);
    else
        Desktop().PostMessageBox(text, "Application Error", MB_OK | MB_ICONSTOP);
}

void CSerialPort::MonitorThread()
{
    m_bMonitorRunning.store(1);
    PurgePort(kPurgeAll);
    for (;;) {
        std::array<pollfd, 3> fds = m_waitHandles;
        if (m_bPortGone)
            fds[1].fd = -1;  // poll ignores negative descriptors
        for (pollfd& p : fds)
            p.revents = 0;
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            OnPortFailure("WaitCommEvent()");
            // Without a working poll the stop event is all that can end the thread.
            pollfd stop{m_hStopEvent, POLLIN, 0};
            while (::poll(&stop, 1, -1) < 0 && errno == EINTR) {
            }
            fds[0].revents = POLLIN;
        }
        // The first signalled handle wins: stop before received data before send.
        if (fds[0].revents) {
            m_bMonitorRunning.store(0);
            return;
        }
        if (fds[1].revents) {
            const bool readable = fds[1].revents & POLLIN;
            if ((!readable || ReadReceivedBytes() == 0) && !m_bPortGone &&
                (fds[1].revents & (POLLHUP | POLLERR | POLLNVAL))) {
                // A hang-up with nothing to read: the device went away. It is not polled
                // again, so the thread sleeps until it is stopped or has a request to send.
                errno = (fds[1].revents & POLLNVAL) ? EBADF : EIO;
                OnPortFailure("WaitCommEvent()");
                m_bPortGone = true;
            }
            continue;
        }
        if (fds[2].revents)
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
        // flushing would cut off.
        ::tcflush(m_hPort, TCIFLUSH);
        m_nRecvCount.store(0, std::memory_order_release);
        m_bResponseComplete.store(0);

        unsigned done = 0;
        bool failed = false;
        while (done < m_nSendLen && !failed) {
            const ssize_t n = ::write(m_hPort, m_pSendBuf.get() + done, m_nSendLen - done);
            if (n > 0) {
                done += static_cast<unsigned>(n);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno == EAGAIN) {
                // The driver's queue is full: wait for room, but a close still comes first.
                std::array<pollfd, 2> w{pollfd{m_hStopEvent, POLLIN, 0}, pollfd{m_hPort, POLLOUT, 0}};
                if (::poll(w.data(), w.size(), -1) < 0 && errno != EINTR) {
                    OnPortFailure("GetOverlappedResults() in WriteFile()");
                    failed = true;
                } else if (w[0].revents) {
                    break;
                } else if (w[1].revents & (POLLERR | POLLHUP | POLLNVAL)) {
                    errno = EIO;
                    OnPortFailure("GetOverlappedResults() in WriteFile()");
                    failed = true;
                }
                continue;
            }
            OnPortFailure("WriteFile()");
            failed = true;
        }
        if (!failed && done == m_nSendLen && !m_bPortGone)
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
        ssize_t n;
        {
            std::lock_guard lock(m_lock);
            n = ::read(m_hPort, chunk, sizeof chunk);
        }
        if (n > 0) {
            count += static_cast<unsigned>(n);
            for (ssize_t i = 0; i < n; ++i) {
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
            if (static_cast<std::size_t>(n) == sizeof chunk)
                continue;
            break;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // With reads that return at once, 0 (or EAGAIN) means the queue is empty.
        if (n == 0 || errno == EAGAIN)
            break;
        // EIO: the other end hung up.
        OnPortFailure("ReadFile()");
        m_bPortGone = true;
        break;
    }
    if (count)
        m_bFailureShown.store(0);
    return count;
}
