#pragma once
// The COM ports and the serial devices of this machine as every front end tells
// them: which device COM1 … COM8 stand for (mapped, or the default), and the serial
// devices the system lists (libudev on Linux, the registry's SERIALCOMM map on
// Windows). probe, ports, config and the main window's status bar all read this
// one table and print its lines with these texts, so none says it another way.

#include "app/CDownloaderApp.h"
#include "serial/SerialPortList.h"

#include <string>
#include <vector>

struct ComPortEntry
{
    int port = 0;          // 1 … 8
    std::string device;    // the device path COMn stands for
    bool bDefault = true;  // nothing maps it: the system's default device
};

struct PortTable
{
    std::vector<ComPortEntry> comPorts;   // COM1 … COM8, in order
    std::vector<SerialPortInfo> devices;  // the serial devices present, by path
    std::string devicesProblem;           // why the system could not list them; devices is then empty
};

// COMn as this thread has it in force: the profile's mapping once bound, or what a
// run bound for itself. A number outside 1 … 8 gives an entry without a device.
ComPortEntry GetComPortInForce(int port);
// COM1 … COM8 in force and the serial devices present (listed afresh; nothing is opened).
PortTable GetPortTableInForce();
// COMn as settings map it (the profile as read, whatever this run bound).
ComPortEntry GetComPortOfProfile(const CDownloaderApp& settings, int port);
// COM1 … COM8 as settings map them (the profile as read, whatever this run bound);
// no device list.
PortTable GetPortTableOfProfile(const CDownloaderApp& settings);

// The COM ports of table that stand for device: by its path, one of its by-id
// links, or another path to the same device file.
std::vector<int> ComPortsOf(const PortTable& table, const SerialPortInfo& device);
// Whether a COM port's device path and a listed device's path are one device: the
// same file (Linux), the same COM name, "\\.\COM3" or "COM3" (Windows).
bool IsSameDevice(const std::string& comDevice, const std::string& listed);

// "COM1 -> /dev/ttyS0 (default)", "COM2 -> /dev/serial/by-id/usb-…".
std::string DescribeComPort(const ComPortEntry& entry);
// One line per COM port.
std::vector<std::string> DescribeComPorts(const PortTable& table);
// "serial port: /dev/ttyUSB0 (COM2)", with its name (Windows), by-id names, driver and
// USB adapter on indented lines below; "serial ports: none", or the problem, for an
// empty list.
std::vector<std::string> DescribeSerialDevices(const PortTable& table);
// A string a device reports about itself, quoted, control characters, quotes and
// backslashes escaped: no adapter can forge a line of a listing.
std::string QuoteDeviceText(const std::string& text);

// Whether a process named ModemManager runs: a PID folder of procFolder (/proc, or a
// folder laid out as it is) whose comm says so.
bool IsModemManagerRunning(const std::string& procFolder = "/proc");
// While ModemManager runs: one warning a USB serial device of devices it is not told
// to leave alone, since it probes such devices with AT commands a drive in its
// bootloader must never receive. Empty when it does not run.
std::vector<std::string> DescribeModemManagerRisks(const std::vector<SerialPortInfo>& devices, bool running);

// How a COM port is pointed at another device, in one line: the config command on
// Linux; on Windows the ports are the system's own and nothing maps them.
std::string ComMappingAdvice();
// Whether the profile maps COM ports at all (Linux); ComMappingAdvice says why not.
bool CanMapComPorts();
// Whether device can be mapped to a COM port where CanMapComPorts: empty, or why
// not (the words that follow "config port: ").
std::string CheckComPortDevice(const std::string& device);
