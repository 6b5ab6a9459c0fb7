// Linux form of the port: a terminal device opened non-blocking and exclusive,
// eventfds for the stop and send events, and a monitor thread that waits on stop,
// port and send, served in that order.

#include "serial/CSerialPort.h"

#include <cerrno>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {
void CloseDescriptor(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

int QueueSelector(DWORD flags)
{
    const bool rx = flags & (PURGE_RXABORT | PURGE_RXCLEAR);
    const bool tx = flags & (PURGE_TXABORT | PURGE_TXCLEAR);
    if (rx && tx)
        return TCIOFLUSH;
    return rx ? TCIFLUSH : tx ? TCOFLUSH : -1;
}
}

bool CSerialPort::SignalEvent(int fd)
{
    const std::uint64_t one = 1;
    return ::write(fd, &one, sizeof one) == static_cast<ssize_t>(sizeof one);
}

void CSerialPort::ClearEvent(int fd)
{
    std::uint64_t value;
    [[maybe_unused]] const ssize_t n = ::read(fd, &value, sizeof value);
}

bool CSerialPort::CreateEvents()
{
    m_hStopEvent = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    m_hSendEvent = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    return m_hStopEvent >= 0 && m_hSendEvent >= 0;
}

void CSerialPort::CloseEvents()
{
    CloseDescriptor(m_hStopEvent);
    CloseDescriptor(m_hSendEvent);
}

PortWaitSet CSerialPort::WaitSet() const
{
    return {pollfd{m_hStopEvent, POLLIN, 0}, pollfd{m_hPort, POLLIN, 0}, pollfd{m_hSendEvent, POLLIN, 0}};
}

void CSerialPort::PrepareLine()
{
    // A read returns at once with whatever has arrived: raw bytes, no timers, no
    // flow control.
    termios tio{};
    if (::tcgetattr(m_hPort, &tio) != 0) {
        ShowPortError("SetCommTimeouts()");
        return;
    }
    m_lineAtOpen = tio;
    m_bLineSaved = true;
    tio.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY);
    tio.c_oflag &= ~OPOST;
    tio.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    // No hardware flow control either: a CTS held low (a two-wire adapter) would stop
    // every request.
    tio.c_cflag &= ~CRTSCTS;
    tio.c_cflag |= CREAD | CLOCAL;
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    if (::tcsetattr(m_hPort, TCSANOW, &tio) != 0)
        ShowPortError("SetCommTimeouts()");
}

void CSerialPort::RestoreLine()
{
    ::tcsetattr(m_hPort, TCSANOW, &m_lineAtOpen);
}

void CSerialPort::PurgeQueues(DWORD flags)
{
    if (m_pNetwork)
        return m_pNetwork->Purge(flags);
    if (const int selector = QueueSelector(flags); selector >= 0)
        ::tcflush(m_hPort, selector);
}

// Lets a last request (a broadcast run mode, say) leave the driver before the port
// closes, within a bound, so flow control held off cannot hold up the close.
void CSerialPort::DrainOutput()
{
    constexpr int kDrainLimitMs = 500;
    for (int waited = 0; waited < kDrainLimitMs; waited += 2) {
        int queued = 0;
        if (::ioctl(m_hPort, TIOCOUTQ, &queued) != 0 || queued <= 0)
            return;
        ::usleep(2000);
    }
}

namespace {
// The monitor's three descriptors, registered once: each wait then costs one call that
// registers nothing, where a poll would set up all three again twice per exchange.
class CWaitSet
{
public:
    explicit CWaitSet(const PortWaitSet& fds) : m_epoll(::epoll_create1(EPOLL_CLOEXEC)), m_port(fds[1].fd)
    {
        for (std::uint32_t i = 0; i < fds.size() && m_epoll >= 0; ++i) {
            epoll_event e{};
            e.events = EPOLLIN;
            e.data.u32 = i;
            if (::epoll_ctl(m_epoll, EPOLL_CTL_ADD, fds[i].fd, &e) != 0)
                CloseDescriptor(m_epoll);
        }
    }
    ~CWaitSet() { CloseDescriptor(m_epoll); }
    CWaitSet(const CWaitSet&) = delete;
    CWaitSet& operator=(const CWaitSet&) = delete;

    bool Valid() const { return m_epoll >= 0; }
    void ForgetPort() { ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, m_port, nullptr); }

    // The events of each descriptor, in the order of the set; false when the wait failed.
    bool Wait(std::array<std::uint32_t, 3>& events)
    {
        events = {};
        epoll_event ready[3];
        const int n = ::epoll_wait(m_epoll, ready, 3, -1);
        for (int i = 0; i < n; ++i)
            events[ready[i].data.u32] = ready[i].events;
        return n >= 0;
    }

private:
    int m_epoll;
    int m_port;
};
}

void CSerialPort::MonitorThread()
{
    if (m_pNetwork)
        return NetworkMonitorThread();
    m_bMonitorRunning.store(1);
    PurgePort(kPurgeAll);
    CWaitSet waitSet(m_waitHandles);
    bool portForgotten = false;
    for (;;) {
        if (m_bPortGone && !portForgotten) {
            waitSet.ForgetPort();
            portForgotten = true;
        }
        std::array<std::uint32_t, 3> events{};
        if (!waitSet.Valid() || !waitSet.Wait(events)) {
            if (waitSet.Valid() && errno == EINTR)
                continue;
            OnPortFailure("WaitCommEvent()");
            // Without a working wait the stop event is all that can end the thread.
            pollfd stop{m_hStopEvent, POLLIN, 0};
            while (::poll(&stop, 1, -1) < 0 && errno == EINTR) {
            }
            events[0] = EPOLLIN;
        }
        // The first signalled handle wins: stop before received data before send.
        if (events[0]) {
            m_bMonitorRunning.store(0);
            return;
        }
        if (events[1]) {
            const bool readable = events[1] & EPOLLIN;
            if ((!readable || ReadReceivedBytes() == 0) && !m_bPortGone && (events[1] & (EPOLLHUP | EPOLLERR))) {
                // A hang-up with nothing to read: the device went away. It is not waited
                // for again, so the thread sleeps until it is stopped or has a request to send.
                errno = EIO;
                OnPortGone("WaitCommEvent()");
            }
            continue;
        }
        if (events[2])
            SendWriteBuffer();
    }
}

bool CSerialPort::WriteRequest()
{
    if (m_pNetwork)
        return WriteNetworkRequest();
    unsigned done = 0;
    while (done < m_nSendLen) {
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
                return false;
            }
            if (w[0].revents)
                return false;
            if (w[1].revents & (POLLERR | POLLHUP | POLLNVAL)) {
                errno = EIO;
                OnPortFailure("GetOverlappedResults() in WriteFile()");
                return false;
            }
            continue;
        }
        OnPortFailure("WriteFile()");
        return false;
    }
    return true;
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
            HandOver(chunk, static_cast<unsigned>(n), woken);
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
        OnPortGone("ReadFile()");
        break;
    }
    if (count)
        m_bFailureShown.store(0);
    return count;
}
