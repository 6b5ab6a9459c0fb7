#pragma once
// The handles a serial port is made of, in each platform's own types, so that the
// port's class and the helpers around it read the same on both.
//
// Windows: a file handle opened for overlapped I/O, event handles, overlapped
// records and the device control block. Linux: a terminal descriptor, eventfds,
// poll records and termios.

#include "platform/Win32Defs.h"

#include <array>

#ifdef _WIN32
using PortHandle = HANDLE;
using EventHandle = HANDLE;
// The monitor thread's wait set, in its order: stop, comm, send.
using PortWaitSet = std::array<HANDLE, 3>;
// The overlapped records of the monitor thread: the comm-event wait (its event is
// the comm event of the wait set), the reads and the writes, each with an event of
// its own so that a read or a write never shares a record with the pending wait.
struct PortIoRecords
{
    OVERLAPPED wait{};
    OVERLAPPED read{};
    OVERLAPPED write{};
    DWORD eventMask = 0;  // what the pending wait reports
};
using PortLineState = DCB;
inline PortHandle NoPortHandle() { return INVALID_HANDLE_VALUE; }
inline EventHandle NoEventHandle() { return nullptr; }
// The system's codes for a port that is open already and for a monitor thread
// that could not start.
constexpr int kPortBusyError = ERROR_BUSY;
constexpr int kNoThreadError = ERROR_NOT_ENOUGH_MEMORY;
constexpr int kNoRs485Error = ERROR_INVALID_PARAMETER;
#else
#include <cerrno>
#include <poll.h>
#include <termios.h>
using PortHandle = int;
using EventHandle = int;  // eventfd
using PortWaitSet = std::array<pollfd, 3>;
struct PortIoRecords
{
};
using PortLineState = termios;
constexpr PortHandle NoPortHandle() { return -1; }
constexpr EventHandle NoEventHandle() { return -1; }
constexpr int kPortBusyError = EBUSY;
constexpr int kNoThreadError = EAGAIN;
constexpr int kNoRs485Error = EINVAL;
#endif
