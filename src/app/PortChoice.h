#pragma once
// Port names as a user gives them: COM1 … COM8 through the COM mapping in force, USB
// (USB:SERIAL or USB@BUS-PORTS choose one of several drives), or a device path that a
// COM port is to stand for. Resolving a name changes nothing; binding a choice is a
// step of its own, made on the thread that will use the port.

#include "usb/UsbSelection.h"

#include <string>

struct PortChoice
{
    int port = 0;  // 1 … 8, kUsbPort, or a COM port above COM8 (Windows, PortOfComNumber)
    // The device COMn stands for: the path the name gave, else the mapping's device
    // when the name was resolved. Empty for USB.
    std::string device;
    // The name was a device path: COMn stands for it once the choice is bound.
    bool bDevicePath = false;
    UsbSelection usb;  // which USB drive; empty: the first
};

// The choice a name makes. An empty name is profilePort, the port of the profile; a
// device path takes profilePort's COM number (COM1 when that is USB). False, with a
// message for the user in error, when the name is no port.
bool ResolvePortName(const std::string& name, int profilePort, PortChoice& choice, std::string& error);

// Puts the choice's device path in force for COMn in the calling thread's COM table
// (the process's, without a CThreadPortTable), for this run only: the profile is not
// written. A choice of a COM name or of USB binds nothing.
void BindPortChoice(const PortChoice& choice);
// For a run that talks to this one drive: BindPortChoice, and the choice's USB
// selection made the one of every USB connection from now on.
void BindPortChoiceForRun(const PortChoice& choice);

// What tells ports apart, whatever names them: for a device, the device or file it
// is (links followed, so a link, "./name" or "/dev/pts/../pts/3" are the device
// they lead to; one not present, its absolute path with "." and ".." taken out);
// for USB, the selection, the serial number with its case (serial numbers tell
// case apart). Two choices of one identity are the same port.
std::string PortIdentity(const PortChoice& choice);
// The identity of a device path on this system (PortIdentity of a COM choice).
std::string PortDeviceIdentity(const std::string& device);

// "COM3", or "USB".
std::string PortName(int port);
// "COM3", "USB", "USB:00A1" or "USB@1-4.2".
std::string PortName(const PortChoice& choice);

// "COM1 ... COM8" (Linux), "COM1 ... COM255" (Windows): the COM names a user may give.
std::string ComNamesText();
// The port of a COM name of this platform ("COM12", any case); 0 for any other name.
int PortOfComName(const std::string& name);

// How this system writes port names: on Windows \\.\COMn stands for COMn; elsewhere
// a name is read as it is.
std::string CanonicalPortName(const std::string& name);
// Whether a name is a device path to bind to a COM port: one with a '/' on Linux; on
// Windows one with a '\' or '/' (\\.\COM12, say).
bool IsDevicePathName(const std::string& name);
