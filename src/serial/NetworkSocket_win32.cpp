#include "serial/NetworkSocket.h"

#include "platform/TickCount.h"

#include <ws2tcpip.h>

#include <mutex>
#include <string>

namespace {
SOCKET AsSocket(PortHandle handle)
{
    return reinterpret_cast<SOCKET>(handle);
}

PortHandle AsHandle(SOCKET socket)
{
    return reinterpret_cast<PortHandle>(socket);
}

// Winsock is started once for the process and left to the process's end.
bool StartWinsock()
{
    static std::once_flag once;
    static bool started = false;
    std::call_once(once, [] {
        WSADATA data{};
        started = WSAStartup(MAKEWORD(2, 2), &data) == 0;
    });
    return started;
}

// One address of the host, within the time left; INVALID_SOCKET with the last error set.
SOCKET ConnectOne(const addrinfo& ai, std::uint32_t start, unsigned timeoutMs)
{
    const SOCKET s = socket(ai.ai_family, ai.ai_socktype, ai.ai_protocol);
    if (s == INVALID_SOCKET)
        return s;
    u_long nonBlocking = 1;
    ioctlsocket(s, FIONBIO, &nonBlocking);
    if (connect(s, ai.ai_addr, static_cast<int>(ai.ai_addrlen)) != 0 && WSAGetLastError() != WSAEWOULDBLOCK) {
        const int error = WSAGetLastError();
        closesocket(s);
        WSASetLastError(error);
        return INVALID_SOCKET;
    }
    const std::uint32_t elapsed = GetTickCount() - start;
    const unsigned left = elapsed < timeoutMs ? timeoutMs - static_cast<unsigned>(elapsed) : 0;
    fd_set writable, failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(s, &writable);
    FD_SET(s, &failed);
    timeval limit{static_cast<long>(left / 1000), static_cast<long>((left % 1000) * 1000)};
    const int n = select(0, nullptr, &writable, &failed, &limit);
    int error = 0;
    if (n == 0) {
        error = WSAETIMEDOUT;
    } else if (n < 0 || FD_ISSET(s, &failed)) {
        int length = sizeof error;
        if (n < 0 || getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0 || !error)
            error = WSAGetLastError() ? WSAGetLastError() : WSAECONNREFUSED;
    }
    if (error != 0) {
        closesocket(s);
        WSASetLastError(error);
        return INVALID_SOCKET;
    }
    return s;
}
}

PortHandle ConnectNetworkSocket(const NetworkAddress& address, unsigned timeoutMs, int& error)
{
    if (!StartWinsock()) {
        error = WSASYSNOTREADY;
        return INVALID_HANDLE_VALUE;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const std::string service = std::to_string(address.port);
    if (getaddrinfo(address.host.c_str(), service.c_str(), &hints, &list) != 0) {
        const int code = WSAGetLastError();
        error = code == WSAHOST_NOT_FOUND || code == WSANO_DATA || code == 0 ? kHostNotFoundError : code;
        return INVALID_HANDLE_VALUE;
    }
    const std::uint32_t start = GetTickCount();
    SOCKET s = INVALID_SOCKET;
    error = WSAECONNREFUSED;
    for (const addrinfo* ai = list; ai && s == INVALID_SOCKET; ai = ai->ai_next) {
        s = ConnectOne(*ai, start, timeoutMs);
        if (s == INVALID_SOCKET)
            error = WSAGetLastError();
    }
    freeaddrinfo(list);
    if (s == INVALID_SOCKET)
        return INVALID_HANDLE_VALUE;
    // Every request is one small frame that waits for its answer: sent at once.
    const BOOL one = TRUE;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
    error = 0;
    return AsHandle(s);
}

void CloseNetworkSocket(PortHandle socket)
{
    if (socket != INVALID_HANDLE_VALUE)
        closesocket(AsSocket(socket));
}

void ShutdownNetworkSend(PortHandle socket)
{
    shutdown(AsSocket(socket), SD_SEND);
}

long ReceiveFromSocket(PortHandle socket, BYTE* buffer, std::size_t size)
{
    const int n = recv(AsSocket(socket), reinterpret_cast<char*>(buffer), static_cast<int>(size), 0);
    if (n >= 0)
        return n;
    const int error = WSAGetLastError();
    if (error == WSAEWOULDBLOCK)
        return kSocketWouldBlock;
    SetLastError(static_cast<DWORD>(error));
    return kSocketFailed;
}

long SendToSocket(PortHandle socket, const BYTE* bytes, std::size_t count)
{
    const int n = send(AsSocket(socket), reinterpret_cast<const char*>(bytes), static_cast<int>(count), 0);
    if (n >= 0)
        return n;
    const int error = WSAGetLastError();
    if (error == WSAEWOULDBLOCK)
        return kSocketWouldBlock;
    SetLastError(static_cast<DWORD>(error));
    return kSocketFailed;
}

bool WaitForSocket(PortHandle socket, bool write, EventHandle stop, unsigned timeoutMs)
{
    // The socket's own event belongs to the monitor thread's wait; this wait looks
    // again every few milliseconds instead, which only a full send buffer or a
    // negotiation answer ever needs.
    const std::uint32_t start = GetTickCount();
    for (;;) {
        fd_set ready;
        FD_ZERO(&ready);
        FD_SET(AsSocket(socket), &ready);
        timeval none{0, 0};
        const int n = write ? select(0, nullptr, &ready, nullptr, &none) : select(0, &ready, nullptr, nullptr, &none);
        if (n > 0)
            return true;
        if (n < 0 || GetTickCount() - start >= timeoutMs)
            return false;
        if (stop && WaitForSingleObject(stop, 2) == WAIT_OBJECT_0)
            return false;
        if (!stop)
            Sleep(2);
    }
}

bool WatchNetworkSocket(PortHandle socket, const PortWaitSet& waitSet)
{
    return WSAEventSelect(AsSocket(socket), waitSet[1], FD_READ | FD_CLOSE) == 0;
}

NetworkWake WaitForNetworkEvent(PortHandle socket, const PortWaitSet& waitSet, bool watchSocket)
{
    const HANDLE withoutSocket[2] = {waitSet[0], waitSet[2]};
    const DWORD which = watchSocket ? WaitForMultipleObjects(3, waitSet.data(), FALSE, INFINITE)
                                    : WaitForMultipleObjects(2, withoutSocket, FALSE, INFINITE);
    if (which == WAIT_FAILED)
        return NetworkWake::Failed;
    if (which == WAIT_OBJECT_0)
        return NetworkWake::Stop;
    if (watchSocket && which == WAIT_OBJECT_0 + 1) {
        // Resets the event; what came is read until the socket has no more.
        WSANETWORKEVENTS events{};
        WSAEnumNetworkEvents(AsSocket(socket), waitSet[1], &events);
        return NetworkWake::Socket;
    }
    return NetworkWake::Send;
}

int ConnectionClosedError()
{
    return WSAECONNRESET;
}

int ConnectionRefusedError()
{
    return WSAECONNREFUSED;
}

int ConnectionTimedOutError()
{
    return WSAETIMEDOUT;
}

void SetLastSystemError(int error)
{
    SetLastError(static_cast<DWORD>(error));
}
