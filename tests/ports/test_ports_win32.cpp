// What the port table, the port list and the advice around them say on Windows: in
// Windows' own words, with nothing of Linux's (lsusb, udev, /dev, the kernel).

#include "app/PortTable.h"
#include "platform/ShownPath.h"
#include "serial/SerialPortList.h"
#include "serial/LineSettings.h"
#include "serial/Rs485.h"
#include "usb/UsbStatus.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {
const char* const kLinuxWords[] = {"lsusb", "udev", "/dev/", "kernel", "Linux", "dialout", "ttyS"};

void ExpectWindowsWords(const std::string& text)
{
    for (const char* word : kLinuxWords)
        EXPECT_EQ(text.find(word), std::string::npos) << "\"" << word << "\" in: " << text;
}

TEST(WindowsWordingTest, AdviceNamesWindowsThingsOnly)
{
    struct Case
    {
        std::string text;
        const char* needs;  // what a Windows user is pointed at
    };
    const Case cases[] = {
        {UsbStatusText(USB_ERR_ACCESS_DENIED), "WinUSB"},
        {UsbStatusText(USB_ERR_NOT_SUPPORTED), "WinUSB"},
        {UsbIdsSource(), "Device Manager"},
        {Rs485ModeName(), "RTS toggle"},
        {StopBitsLimitText(), "5 data bits"},
        {UsbStatusText(USB_ERR_TIMEOUT), "timed out"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ExpectWindowsWords(c.text);
        EXPECT_NE(c.text.find(c.needs), std::string::npos);
    }
    // A USB drive has no device node to show.
    EXPECT_EQ(UsbDeviceNode(1, 4), "");
}

TEST(WindowsWordingTest, PathsAreShownWithBackslashes)
{
    const struct
    {
        const char* path;
        const char* shown;
    } cases[] = {
        {"C:/Users/J\xc3\xb6rg/AppData/Roaming/Brisel/Brisel.INI",
         "C:\\Users\\J\xc3\xb6rg\\AppData\\Roaming\\Brisel\\Brisel.INI"},
        {"C:\\Users/x\\Brisel/Brisel.INI", "C:\\Users\\x\\Brisel\\Brisel.INI"},
        {"\\\\server/share/Brisel.INI", "\\\\server\\share\\Brisel.INI"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ShownPath(c.path), c.shown);
}

TEST(DeviceInstanceIdTest, UsbIdsAndSerialNumbersAreReadFromTheInstanceId)
{
    const struct
    {
        const char* id;
        const char* usbId;
        const char* serial;
        bool interface;
    } cases[] = {
        // A CDC device with a serial number, and one whose serial Windows made up.
        {"USB\\VID_2341&PID_0043\\75735353036351F0E1A1", "2341:0043", "75735353036351F0E1A1", false},
        {"USB\\VID_2341&PID_0043\\5&2B3A4C5D&0&2", "2341:0043", "", false},
        // An interface of a composite device: its serial number is the parent's.
        {"USB\\VID_0483&PID_5740&MI_00\\6&1A2B3C4D&0&0000", "0483:5740", "", true},
        // FTDI's bus: the serial number and the chip's channel letter.
        {"FTDIBUS\\VID_0403+PID_6001+A10KJ3D5A\\0000", "0403:6001", "A10KJ3D5", false},
        {"FTDIBUS\\VID_0403+PID_6010+FT4ZQ1B\\0000", "0403:6010", "FT4ZQ1", false},
        {"ftdibus\\vid_0403+pid_6001+A\\0000", "0403:6001", "", false},
        // Any case, hex digits in lower case as Linux shows them.
        {"usb\\vid_10C4&pid_EA60\\0001", "10c4:ea60", "0001", false},
        // No USB device at all, and ids that are not ids.
        {"ACPI\\PNP0501\\1", "", "", false},
        {"USB\\VID_04&PID_6001\\X", "", "", false},
        {"USB\\VID_0403&PID_6001", "", "", false},
        {"USB\\VID_0403&PID_6001\\A\\B", "", "", false},
        {"FTDIBUS\\VID_0403+A10KJ3D5A\\0000", "", "", false},
        {"", "", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        const DeviceInstanceUsb usb = ParseDeviceInstanceId(c.id);
        EXPECT_EQ(usb.usbId, c.usbId);
        EXPECT_EQ(usb.serialNumber, c.serial);
        EXPECT_EQ(usb.bInterface, c.interface);
    }
}

// Which COM is which adapter: its name as Device Manager shows it, its driver, and
// its USB ids, serial number and product.
TEST(PortListTest, PortsAreDescribedByWhatTheSystemKnowsOfThem)
{
    PortTable table = GetPortTableOfProfile(CDownloaderApp{});
    SerialPortInfo ftdi;
    ftdi.device = "COM3";
    ftdi.friendlyName = "USB Serial Port (COM3)";
    ftdi.driver = "FTSER2K";
    ftdi.usbId = "0403:6001";
    ftdi.serialNumber = "A10KJ3D5";
    ftdi.product = "FT232R USB UART";
    SerialPortInfo board;
    board.device = "COM1";
    board.driver = "\\Device\\Serial0";
    SerialPortInfo high;
    high.device = "COM12";
    high.friendlyName = "USB-SERIAL CH340 (COM12)\n";
    high.driver = "CH341SER_A64";
    high.usbId = "1a86:7523";
    table.devices = {board, ftdi, high};
    EXPECT_EQ(DescribeSerialDevices(table), (std::vector<std::string>{
                                                "serial port: COM1",
                                                "  driver: \\Device\\Serial0",
                                                "serial port: COM3",
                                                "  name: \"USB Serial Port (COM3)\"",
                                                "  driver: FTSER2K",
                                                "  USB: 0403:6001, serial number \"A10KJ3D5\", product \"FT232R USB UART\"",
                                                "serial port: COM12",
                                                "  name: \"USB-SERIAL CH340 (COM12)\\x0A\"",
                                                "  driver: CH341SER_A64",
                                                "  USB: 1a86:7523, serial number none, product none",
                                            }));
    // COM3 stands for the listed COM3, whichever way it is written.
    EXPECT_EQ(ComPortsOf(table, ftdi), std::vector<int>{3});
    EXPECT_TRUE(IsSameDevice("\\\\.\\COM3", "com3"));
    EXPECT_FALSE(IsSameDevice("\\\\.\\COM3", "COM31"));
}

// What the system lists here (wine's registry, its setup API): the enumeration ends,
// with COM names only, in their numbers' order.
TEST(PortListTest, TheSystemsPortsAreListedByNumber)
{
    std::string problem = "not yet";
    const std::vector<SerialPortInfo> ports = ListSerialPorts(problem);
    EXPECT_EQ(problem, "");
    unsigned long last = 0;
    for (const SerialPortInfo& port : ports) {
        SCOPED_TRACE(port.device);
        ASSERT_EQ(port.device.rfind("COM", 0), 0u);
        const unsigned long number = std::strtoul(port.device.c_str() + 3, nullptr, 10);
        EXPECT_GT(number, last);
        last = number;
    }
}
}
