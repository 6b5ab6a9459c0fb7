#include "serial/NetworkSocket.h"

#include "platform/TickCount.h"

#include <cerrno>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace {
// One address of the host, within the time left; the descriptor or -1 with errno.
int ConnectOne(const addrinfo& ai, std::uint32_t start, unsigned timeoutMs)
{
    const int fd = ::socket(ai.ai_family, ai.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai.ai_protocol);
    if (fd < 0)
        return -1;
    if (::connect(fd, ai.ai_addr, ai.ai_addrlen) != 0 && errno != EINPROGRESS) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    for (;;) {
        const std::uint32_t elapsed = GetTickCount() - start;
        if (elapsed >= timeoutMs) {
            ::close(fd);
            errno = ETIMEDOUT;
            return -1;
        }
        pollfd p{fd, POLLOUT, 0};
        const int n = ::poll(&p, 1, static_cast<int>(timeoutMs - elapsed));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            continue;  // the time is judged at the top
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
            error = errno;
        if (error != 0) {
            ::close(fd);
            errno = error;
            return -1;
        }
        return fd;
    }
}
}

PortHandle ConnectNetworkSocket(const NetworkAddress& address, unsigned timeoutMs, int& error)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_ADDRCONFIG;
    addrinfo* list = nullptr;
    const std::string service = std::to_string(address.port);
    int resolved = ::getaddrinfo(address.host.c_str(), service.c_str(), &hints, &list);
    if (resolved != 0) {
        // A loopback-only machine has no configured address for AI_ADDRCONFIG to see.
        hints.ai_flags = 0;
        resolved = ::getaddrinfo(address.host.c_str(), service.c_str(), &hints, &list);
    }
    if (resolved != 0) {
        error = resolved == EAI_SYSTEM ? errno : kHostNotFoundError;
        return -1;
    }
    const std::uint32_t start = GetTickCount();
    int fd = -1;
    error = ECONNREFUSED;
    for (const addrinfo* ai = list; ai && fd < 0; ai = ai->ai_next) {
        fd = ConnectOne(*ai, start, timeoutMs);
        if (fd < 0)
            error = errno;
    }
    ::freeaddrinfo(list);
    if (fd < 0)
        return -1;
    // Every request is one small frame that waits for its answer: sent at once.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    error = 0;
    return fd;
}

void CloseNetworkSocket(PortHandle socket)
{
    if (socket >= 0)
        ::close(socket);
}

void ShutdownNetworkSend(PortHandle socket)
{
    ::shutdown(socket, SHUT_WR);
}

long ReceiveFromSocket(PortHandle socket, BYTE* buffer, std::size_t size)
{
    for (;;) {
        const ssize_t n = ::recv(socket, buffer, size, 0);
        if (n > 0) {
            // A far end with Nagle's algorithm on (ser2net's default) holds a second
            // small write (the answer after a telnet reply, the tail of an answer it
            // read in two parts) until this side acknowledges the first; a delayed
            // acknowledgement would cost each such exchange 40 ms. The kernel drops
            // the setting again by itself, so it is renewed at every read.
            const int one = 1;
            ::setsockopt(socket, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
        }
        if (n >= 0)
            return static_cast<long>(n);
        if (errno == EINTR)
            continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? kSocketWouldBlock : kSocketFailed;
    }
}

long SendToSocket(PortHandle socket, const BYTE* bytes, std::size_t count)
{
    for (;;) {
        // A far end that has gone must cost a failed send, not the process (SIGPIPE).
        const ssize_t n = ::send(socket, bytes, count, MSG_NOSIGNAL);
        if (n >= 0)
            return static_cast<long>(n);
        if (errno == EINTR)
            continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? kSocketWouldBlock : kSocketFailed;
    }
}

bool WaitForSocket(PortHandle socket, bool write, EventHandle stop, unsigned timeoutMs)
{
    const std::uint32_t start = GetTickCount();
    for (;;) {
        const std::uint32_t elapsed = GetTickCount() - start;
        if (elapsed >= timeoutMs)
            return false;
        pollfd p[2] = {{stop, POLLIN, 0}, {socket, static_cast<short>(write ? POLLOUT : POLLIN), 0}};
        const int n = ::poll(p, 2, static_cast<int>(timeoutMs - elapsed));
        if (n < 0 && errno != EINTR)
            return false;
        if (n <= 0)
            continue;
        if (p[0].revents)
            return false;
        if (p[1].revents)
            return true;
    }
}

bool WatchNetworkSocket(PortHandle, const PortWaitSet&)
{
    return true;
}

NetworkWake WaitForNetworkEvent(PortHandle, const PortWaitSet& waitSet, bool watchSocket)
{
    for (;;) {
        PortWaitSet fds = waitSet;
        if (!watchSocket)
            fds[1].fd = -1;  // poll skips a negative descriptor
        for (pollfd& p : fds)
            p.revents = 0;
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            return NetworkWake::Failed;
        }
        // The first signalled handle wins: stop before received data before send.
        if (fds[0].revents)
            return NetworkWake::Stop;
        if (fds[1].revents)
            return NetworkWake::Socket;
        if (fds[2].revents)
            return NetworkWake::Send;
    }
}

int ConnectionClosedError()
{
    return ECONNRESET;
}

int ConnectionRefusedError()
{
    return ECONNREFUSED;
}

int ConnectionTimedOutError()
{
    return ETIMEDOUT;
}

void SetLastSystemError(int error)
{
    errno = error;
}
