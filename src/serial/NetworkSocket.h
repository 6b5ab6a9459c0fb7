#pragma once
// The platform's TCP sockets as a port uses them: a connection made within a time
// limit, without Nagle's delay, non-blocking, and held in the port's own handle
// type (a descriptor on Linux; on Windows a SOCKET, whose invalid value is that of
// INVALID_HANDLE_VALUE). Errors are the system's codes, as LastSystemError gives them.

#include "platform/Win32Defs.h"
#include "serial/NetworkAddress.h"
#include "serial/SerialHandles.h"

#include <cstddef>

// The host name is not known to the resolver: no system error code says it, so it
// has one of its own, outside every system's range.
constexpr int kHostNotFoundError = -20001;
// A network port name that does not parse (ParseNetworkAddress says why).
constexpr int kBadNetworkAddressError = -20002;

// Connects to address within timeoutMs: the handle, or NoPortHandle() with the
// reason in error.
PortHandle ConnectNetworkSocket(const NetworkAddress& address, unsigned timeoutMs, int& error);
void CloseNetworkSocket(PortHandle socket);
// Ends our direction of the connection: the far end reads to the end of what was sent.
void ShutdownNetworkSend(PortHandle socket);

// What a transfer came to: bytes moved (> 0), the far end closed (0), nothing now
// (kSocketWouldBlock) or a failure (kSocketFailed, the reason as LastSystemError).
constexpr long kSocketWouldBlock = -1;
constexpr long kSocketFailed = -2;
long ReceiveFromSocket(PortHandle socket, BYTE* buffer, std::size_t size);
long SendToSocket(PortHandle socket, const BYTE* bytes, std::size_t count);

// Waits until the socket can take more (write) or has something to read, at most
// timeoutMs; false when the stop event came first or the time ran out.
bool WaitForSocket(PortHandle socket, bool write, EventHandle stop, unsigned timeoutMs);

// The monitor thread's wait on a network port: the stop event, then the socket,
// then the send event, as CSerialPort's wait set holds them. watchSocket false
// leaves the socket out (a connection that is gone).
enum class NetworkWake
{
    Stop,
    Socket,
    Send,
    Failed,
};
// Ties the socket to the wait set's port entry (Windows: its event; Linux: nothing to do).
bool WatchNetworkSocket(PortHandle socket, const PortWaitSet& waitSet);
NetworkWake WaitForNetworkEvent(PortHandle socket, const PortWaitSet& waitSet, bool watchSocket);

// The system's codes for a connection the far end closed, one it refused, and one
// that did not come about in time.
int ConnectionClosedError();
int ConnectionRefusedError();
int ConnectionTimedOutError();
// Sets the calling thread's last error, as LastSystemError reads it.
void SetLastSystemError(int error);
