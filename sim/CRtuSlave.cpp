#include "sim/CRtuSlave.h"

#include "link/frame/ModbusFrame.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/prctl.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <optional>

namespace {
// With exitAfterRun: how long the line must stay quiet after run mode before the
// drive goes. Longer than the downloader's pause between confirmation requests.
constexpr std::chrono::milliseconds kQuietBeforeExit{1000};
}

CRtuSlave::CRtuSlave(CDriveModel& model, RtuOptions options) : m_model(model), m_options(options)
{
    m_stop = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

CRtuSlave::~CRtuSlave()
{
    Stop();
    for (int fd : {m_master, m_slave, m_stop})
        if (fd >= 0)
            ::close(fd);
}

bool CRtuSlave::OpenPty(std::string& devicePath)
{
    char name[256] = {};
    termios tio{};
    cfmakeraw(&tio);
    tio.c_cflag |= CREAD | CLOCAL;
    if (::openpty(&m_master, &m_slave, name, &tio, nullptr) != 0)
        return false;
    ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
    ::fcntl(m_master, F_SETFD, FD_CLOEXEC);
    ::fcntl(m_slave, F_SETFD, FD_CLOEXEC);
    devicePath = name;
    return true;
}

void CRtuSlave::Start()
{
    m_thread = std::thread([this] { Serve(); });
}

void CRtuSlave::Stop()
{
    if (m_stop >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(m_stop, &one, sizeof one);
    }
    if (m_thread.joinable())
        m_thread.join();
}

void CRtuSlave::Hangup()
{
    Stop();
    if (m_slave >= 0)
        ::close(m_slave);
    if (m_master >= 0)
        ::close(m_master);
    m_slave = m_master = -1;
}

CRtuSlave::Clock::duration CRtuSlave::CharTime() const
{
    if (m_options.paceBaud == 0)
        return Clock::duration::zero();
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
        static_cast<double>(m_options.charBits) / m_options.paceBaud));
}

CRtuSlave::Clock::duration CRtuSlave::Silence() const
{
    // The 3.5 character gap of RTU, but never so short that a busy machine splits a frame.
    const auto gap = CharTime() * 4;
    const auto floor = std::chrono::milliseconds(20);
    return gap > floor ? gap : Clock::duration(floor);
}

int CRtuSlave::RequestLength(const std::vector<std::uint8_t>& buf)
{
    if (buf.size() < 2)
        return 0;
    switch (buf[1]) {
    case 1: case 2: case 3: case 4: case 5: case 6:
        return 8;
    case 15: case 16:
        return buf.size() < 7 ? 0 : 9 + buf[6];
    case 0x2B:
        return 7;
    case 0x43:
        return 4;
    case 0x47:
        return 15;
    case 0x42:
        return buf.size() < 4 ? 0 : 6 + buf[3];
    default:
        return -1;
    }
}

void CRtuSlave::Serve()
{
    // A paced line keeps to its character times as a real one does: the default timer
    // slack of 50 us would stretch every paced character and every reply.
    if (m_options.paceBaud)
        ::prctl(PR_SET_TIMERSLACK, 1UL);
    std::vector<std::uint8_t> buf;
    Clock::time_point firstByte{};
    Clock::time_point lastByte{};
    std::optional<Clock::time_point> runSeenAt;
    for (;;) {
        std::optional<Clock::duration> quietLeft;
        if (m_options.exitAfterRun && m_bRunSeen.load()) {
            // The downloader may still ask the new firmware who it is: the drive goes
            // once the line has been quiet for a while, not at the run mode itself.
            if (!runSeenAt)
                runSeenAt = Clock::now();
            quietLeft = std::max(*runSeenAt, lastByte) + kQuietBeforeExit - Clock::now();
        }
        if (quietLeft && buf.empty() && *quietLeft <= Clock::duration::zero()) {
            // Closing the line discards what the other side has not read yet: let the
            // last answer be taken first. The bytes reach the device side a moment
            // after they were written, so an empty queue only counts once they were
            // seen there, or after a grace time.
            bool seen = false;
            for (int waited = 0; waited < 1000; waited += 2) {
                int unread = 0;
                if (::ioctl(m_slave, FIONREAD, &unread) != 0)
                    break;
                seen = seen || unread > 0;
                if (unread == 0 && (seen || waited >= 100))
                    break;
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            return;
        }
        pollfd fds[2] = {{m_stop, POLLIN, 0}, {m_master, POLLIN, 0}};
        int timeout = -1;
        if (!buf.empty()) {
            const auto left = lastByte + Silence() - Clock::now();
            timeout = static_cast<int>(std::max<long long>(
                1, std::chrono::duration_cast<std::chrono::milliseconds>(left).count() + 1));
        } else if (quietLeft) {
            timeout = static_cast<int>(std::max<long long>(
                1, std::chrono::duration_cast<std::chrono::milliseconds>(*quietLeft).count() + 1));
        }
        const int ready = ::poll(fds, 2, timeout);
        if (ready < 0 && errno != EINTR)
            return;
        if (fds[0].revents)
            return;
        if (ready == 0) {
            // The line went quiet: what is buffered is all of the frame it will ever be.
            if (RequestLength(buf) < 0)
                HandleFrame(buf.data(), buf.size(), firstByte);
            buf.clear();
            continue;
        }
        if (fds[1].revents & POLLIN) {
            std::uint8_t chunk[512];
            const ssize_t n = ::read(m_master, chunk, sizeof chunk);
            if (n > 0) {
                lastByte = Clock::now();
                if (buf.empty())
                    firstByte = lastByte;
                buf.insert(buf.end(), chunk, chunk + n);
            }
        } else if (fds[1].revents & (POLLHUP | POLLERR)) {
            // Nobody holds the device side; wait for the next user without spinning.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        for (;;) {
            const int need = RequestLength(buf);
            if (need <= 0 || buf.size() < static_cast<std::size_t>(need))
                break;
            HandleFrame(buf.data(), static_cast<std::size_t>(need), firstByte);
            buf.erase(buf.begin(), buf.begin() + need);
            firstByte = Clock::now();
        }
        if (buf.size() > 300)
            buf.clear();  // no request is that long: noise
    }
}

void CRtuSlave::HandleFrame(const std::uint8_t* frame, std::size_t length, Clock::time_point firstByte)
{
    // A frame with a wrong CRC, or for another slave, is not answered, as on a real bus.
    if (length < 4 || CalcCrc16(frame, static_cast<int>(length)) != 0)
        return;
    const std::uint8_t address = frame[0];
    if (address != 0 && address != m_options.address)
        return;
    if (m_options.paceBaud)
        std::this_thread::sleep_until(firstByte + CharTime() * static_cast<long>(length));

    const std::uint8_t* pdu = frame + 1;
    const std::size_t pduLength = length - 3;
    if (address == 0) {
        if (m_model.HandleBroadcast(pdu, pduLength))
            m_bRunSeen.store(true);
        return;
    }
    const DriveReply reply = m_model.HandleRequest(pdu, pduLength);
    if (reply.pdu.empty())
        return;
    std::vector<std::uint8_t> out;
    out.reserve(reply.pdu.size() + 3);
    out.push_back(address);
    out.insert(out.end(), reply.pdu.begin(), reply.pdu.end());
    out.resize(out.size() + 2);
    AppendCrc16(out.data(), static_cast<int>(out.size() - 2));
    if (reply.badCrc)
        out[out.size() - 2] ^= 0x5A;
    WriteReply(out, reply.partial ? out.size() / 2 : out.size());
    if (reply.firmwareStarted)
        m_bRunSeen.store(true);
}

void CRtuSlave::WriteReply(const std::vector<std::uint8_t>& frame, std::size_t count)
{
    const auto start = Clock::now();
    std::size_t done = 0;
    while (done < count) {
        std::size_t chunk = count - done;
        if (m_options.paceBaud) {
            // Each character appears when its last bit would have arrived.
            std::this_thread::sleep_until(start + CharTime() * static_cast<long>(done + 1));
            chunk = 1;
        }
        const ssize_t n = ::write(m_master, frame.data() + done, chunk);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EAGAIN) {
            pollfd p{m_master, POLLOUT, 0};
            ::poll(&p, 1, 100);
        } else if (!(n < 0 && errno == EINTR)) {
            return;
        }
    }
}
