#pragma once
// Whose port is it: the UUCP lock files that terminal programs (minicom, picocom,
// cu, ...) keep for the serial devices they use, and the processes that have a
// device open. A port is opened only when no live program holds its lock file; the
// port then keeps a lock file of its own until it closes.
//
// Lock files are a Linux convention; on Windows the system's exclusive open does
// all of it and these calls take and find nothing.

#include <string>
#include <vector>

// The folder of the lock files: the one set here, else $BRISEL_LOCK_DIR, else
// /run/lock. An empty folder restores the default. A folder that does not exist or
// cannot be written is no error: then no lock file is taken, and holders are named
// from the processes alone.
void SetPortLockFolder(const std::string& folder);
std::string GetPortLockFolder();

// A program that holds a device; pid 0 when none was found.
struct PortHolder
{
    long pid = 0;
    std::string program;  // its command name, empty when it cannot be read
};

// "held by picocom, pid 4242"; empty for no holder.
std::string DescribePortHolder(const PortHolder& holder);

// Honours and takes the lock files of a device ("LCK..ttyUSB0" in the UUCP form:
// the pid in ten characters, right-aligned, and a newline), one for the name it is
// given and one for the device a link leads to. A lock of a process that no longer
// runs is removed and taken. False, with errno EBUSY and the holder, when a live
// program holds one; nothing is taken then.
bool TakePortLock(const std::string& device, std::vector<std::string>& taken, PortHolder* holder = nullptr);
// Removes the lock files TakePortLock took (those that still name this process).
void ReleasePortLock(std::vector<std::string>& taken);

// Another process that has the device open (from /proc/*/fd), leaving out this
// process and, for a pseudo-terminal, the processes that hold its other side: the
// program playing the far end of the line keeps both. Pid 0 when there is none.
PortHolder FindOtherOpener(const std::string& device);
// Who holds a device that cannot be had: the live holder of its lock file, else
// another process that has it open.
PortHolder FindPortHolder(const std::string& device);
