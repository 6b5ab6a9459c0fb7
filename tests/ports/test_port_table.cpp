// The port table's lines: which device each COM port stands for, from the profile
// or as this run has it in force, and the serial devices present with the COM ports
// that name them. probe, ports and config print exactly these.

#include "app/PortTable.h"
#include "serial/PortDevices.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>
#include <unistd.h>

namespace {
TEST(PortTable, AComPortFromTheProfileOrInForce)
{
    const struct
    {
        int port;
        const char* profile;  // the profile's COMn key
        const char* bound;    // what this run has in force
        const char* ofProfile;
        const char* inForce;
    } cases[] = {
        {1, "", "", "COM1 -> /dev/ttyS0 (default)", "COM1 -> /dev/ttyS0 (default)"},
        {2, "/dev/ttyUSB0", "/dev/ttyUSB0", "COM2 -> /dev/ttyUSB0", "COM2 -> /dev/ttyUSB0"},
        // The default path written out, as the window writes every port, is the default.
        {3, "/dev/ttyS2", "/dev/ttyS2", "COM3 -> /dev/ttyS2 (default)", "COM3 -> /dev/ttyS2 (default)"},
        // Another port's default is a mapping all the same.
        {4, "/dev/ttyS2", "/dev/ttyS2", "COM4 -> /dev/ttyS2", "COM4 -> /dev/ttyS2"},
        // A device given for the run is not the profile's.
        {5, "", "/dev/ttyACM0", "COM5 -> /dev/ttyS4 (default)", "COM5 -> /dev/ttyACM0"},
        // The profile read but not put in force, as config reads it.
        {8, "/dev/serial/by-id/usb-X", "", "COM8 -> /dev/serial/by-id/usb-X", "COM8 -> /dev/ttyS7 (default)"},
    };
    CDownloaderApp settings;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.port);
        settings.m_strPortDevices[static_cast<std::size_t>(c.port)] = c.profile;
        SetPortDevice(c.port, c.bound);
        EXPECT_EQ(DescribeComPort(GetComPortOfProfile(settings, c.port)), c.ofProfile);
        EXPECT_EQ(DescribeComPort(GetComPortInForce(c.port)), c.inForce);
        EXPECT_EQ(DescribeComPorts(GetPortTableOfProfile(settings)).at(static_cast<std::size_t>(c.port - 1)),
                  c.ofProfile);
        SetPortDevice(c.port, "");
    }
}

// A thread with a COM table of its own sees what it bound; the others do not.
TEST(PortTable, InForceOnThisThreadOnly)
{
    std::string inThread;
    std::thread([&] {
        CThreadPortTable table;
        SetPortDevice(2, "/dev/ttyUSB3");
        inThread = DescribeComPort(GetComPortInForce(2));
    }).join();
    EXPECT_EQ(inThread, "COM2 -> /dev/ttyUSB3");
    EXPECT_EQ(DescribeComPort(GetComPortInForce(2)), "COM2 -> /dev/ttyS1 (default)");
}

SerialPortInfo Device(std::string path, std::vector<std::string> links = {}, std::string driver = {},
                      std::string usbId = {}, std::string serial = {}, std::string product = {})
{
    SerialPortInfo device;
    device.device = std::move(path);
    device.byIdLinks = std::move(links);
    device.driver = std::move(driver);
    device.usbId = std::move(usbId);
    device.serialNumber = std::move(serial);
    device.product = std::move(product);
    return device;
}

PortTable Mapped(std::vector<SerialPortInfo> devices, const std::vector<std::pair<int, std::string>>& mapping = {})
{
    PortTable table;
    for (int port = kFirstComPort; port <= kLastComPort; ++port)
        table.comPorts.push_back({port, GetDefaultPortDevice(port), true});
    for (const auto& [port, device] : mapping)
        table.comPorts.at(static_cast<std::size_t>(port - 1)) = {port, device, false};
    table.devices = std::move(devices);
    return table;
}

TEST(PortTable, TheSerialDevicesPresent)
{
    const std::string link = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A123-if00-port0";
    PortTable unlisted = Mapped({});
    unlisted.devicesProblem = "libudev cannot be used here.";
    const struct
    {
        const char* what;
        PortTable table;
        std::vector<std::string> lines;
    } cases[] = {
        {"the system could not list them", unlisted, {"serial ports: libudev cannot be used here."}},
        {"none present", Mapped({}), {"serial ports: none"}},
        {"a UART at its default COM port", Mapped({Device("/dev/ttyS0", {}, "serial8250")}),
         {"serial port: /dev/ttyS0 (COM1)", "  driver: serial8250"}},
        {"a port no COM port names, with nothing known of it", Mapped({Device("/dev/rfcomm1")}),
         {"serial port: /dev/rfcomm1"}},
        {"an adapter mapped by its path and by its stable name",
         Mapped({Device("/dev/ttyUSB0", {link}, "ftdi_sio", "0403:6001", "A123", "FT232R USB UART")},
                {{2, link}, {5, "/dev/ttyUSB0"}}),
         {"serial port: /dev/ttyUSB0 (COM2, COM5)", "  by-id: " + link, "  driver: ftdi_sio",
          "  USB: 0403:6001, serial number \"A123\", product \"FT232R USB UART\""}},
        // An adapter's own strings cannot start a line of their own or break the quotes.
        {"an adapter with hostile strings", Mapped({Device("/dev/ttyACM0", {}, "cdc_acm", "1234:0001", "A\n1\"\\")}),
         {"serial port: /dev/ttyACM0", "  driver: cdc_acm",
          "  USB: 1234:0001, serial number \"A\\x0A1\\x22\\x5C\", product none"}},
        {"a COM port moved off its default", Mapped({Device("/dev/ttyS0"), Device("/dev/ttyS1")}, {{1, "/dev/ttyS1"}}),
         {"serial port: /dev/ttyS0", "serial port: /dev/ttyS1 (COM1, COM2)"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DescribeSerialDevices(c.table), c.lines) << c.what;
}

// Another path to the same device file names it too, as a udev link of one's own does.
TEST(PortTable, AComPortNamesADeviceByAnyPathToIt)
{
    namespace fs = std::filesystem;
    const fs::path root = fs::temp_directory_path() / ("brisel-port-table-" + std::to_string(::getpid()));
    fs::create_directories(root);
    std::ofstream(root / "ttyUSB0");
    fs::create_symlink(root / "ttyUSB0", root / "drive-bus");
    const PortTable table = Mapped({Device((root / "ttyUSB0").string())}, {{7, (root / "drive-bus").string()}});
    EXPECT_EQ(ComPortsOf(table, table.devices.front()), std::vector<int>{7});
    fs::remove_all(root);
    EXPECT_TRUE(ComPortsOf(table, table.devices.front()).empty()) << "no file, no sameness";
}

TEST(PortTable, WhatMayBeMappedToAComPort)
{
    const struct
    {
        const char* device;
        const char* refusal;
    } cases[] = {
        {"/dev/serial/by-id/usb-X", ""},
        {"/dev/ttyUSB0", ""},
        {"ttyUSB0", "\"ttyUSB0\" is not an absolute device path"},
        {"/dev/tty\nCOM5=/dev/evil", "a device path holds no control character"},
        {"/dev/tty\t0", "a device path holds no control character"},
    };
    ASSERT_TRUE(CanMapComPorts());
    for (const auto& c : cases)
        EXPECT_EQ(CheckComPortDevice(c.device), c.refusal) << c.device;
}
}  // namespace
