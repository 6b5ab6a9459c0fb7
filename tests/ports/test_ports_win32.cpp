// What the port table, the port list and the advice around them say on Windows: in
// Windows' own words, with nothing of Linux's (lsusb, udev, /dev, the kernel).

#include "app/CCommSettingsDlg.h"
#include "app/CDownloaderApp.h"
#include "app/PortChoice.h"
#include "app/PortTable.h"
#include "platform/ProgramFolders.h"
#include "platform/ShownPath.h"
#include "serial/SerialPortList.h"
#include "serial/LineSettings.h"
#include "serial/Rs485.h"
#include "usb/UsbStatus.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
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

// COMn for every n Windows has, in either spelling; what is none is refused with the
// names there are.
TEST(HighComPortTest, EveryComNameWindowsHasIsAPort)
{
    const struct
    {
        const char* name;
        int comNumber;  // 0: refused
        const char* device;
    } cases[] = {
        {"COM1", 1, "\\\\.\\COM1"},
        {"com8", 8, "\\\\.\\COM8"},
        {"COM9", 9, "\\\\.\\COM9"},
        {"COM12", 12, "\\\\.\\COM12"},
        {"\\\\.\\COM12", 12, "\\\\.\\COM12"},
        {"\\\\.\\com255", 255, "\\\\.\\COM255"},
        {"COM255", 255, "\\\\.\\COM255"},
        {"COM256", 0, ""},
        {"COM0", 0, ""},
        {"COM012", 0, ""},
        {"COM1x", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PortChoice choice;
        std::string error;
        const bool resolved = ResolvePortName(c.name, 9, choice, error);
        if (c.comNumber == 0) {
            EXPECT_FALSE(resolved && !choice.bDevicePath && ComNumberOfPort(choice.port) != 0);
            if (!resolved) {
                EXPECT_NE(error.find("COM1 ... COM255"), std::string::npos) << error;
            }
            continue;
        }
        ASSERT_TRUE(resolved) << error;
        EXPECT_FALSE(choice.bDevicePath);
        EXPECT_EQ(ComNumberOfPort(choice.port), c.comNumber);
        EXPECT_EQ(choice.device, c.device);
        EXPECT_EQ(PortName(choice), "COM" + std::to_string(c.comNumber));
        EXPECT_EQ(GetPortDevice(choice.port), c.device);
    }
    // The profile's port above COM8 is the port of a run without --port.
    PortChoice choice;
    std::string error;
    ASSERT_TRUE(ResolvePortName("", PortOfComNumber(40), choice, error)) << error;
    EXPECT_EQ(PortName(choice), "COM40");
}

// The window's list: the present COM ports above COM8, by number, from the system.
TEST(HighComPortTest, TheWindowListsTheSystemsPortsAboveCom8)
{
    std::string problem;
    std::vector<int> expected;
    for (const SerialPortInfo& port : ListSerialPorts(problem)) {
        const int n = std::atoi(port.device.c_str() + 3);
        if (n > 8 && n <= 255)
            expected.push_back(n);
    }
    EXPECT_EQ(CCommSettingsDlg::ListHighPorts(), expected);
}

// A port above COM8 chosen in the window is kept under its own key, "Port" being 0:
// every earlier reader of the profile finds no port it would take for another.
TEST(HighComPortTest, TheProfileKeepsAPortAboveCom8UnderAKeyOfItsOwn)
{
    char temp[MAX_PATH + 1] = {};
    ASSERT_GT(GetTempPathA(sizeof temp, temp), 0u);
    const std::filesystem::path root =
        std::filesystem::path(temp) / ("brisel-ports-" + std::to_string(GetCurrentProcessId()));
    std::filesystem::create_directories(root);
    const std::string old = std::getenv("APPDATA") ? std::getenv("APPDATA") : "";
    _putenv_s("APPDATA", root.string().c_str());
    const auto profile = [] {
        std::ifstream in(GetProfilePath(), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        std::string lines = text.str();
        lines.erase(std::remove(lines.begin(), lines.end(), '\r'), lines.end());
        return lines;
    };
    {
        CDownloaderApp app;
        app.LoadProfileSettings();
        app.m_comm.port = PortOfComNumber(12);
        app.SaveProfileSettings();
        EXPECT_NE(profile().find("\nPort=0\n"), std::string::npos) << profile();
        EXPECT_NE(profile().find("\nComPort=12\n"), std::string::npos) << profile();
        CDownloaderApp again;
        again.LoadProfileSettings();
        EXPECT_EQ(again.m_comm.port, PortOfComNumber(12));
        again.m_comm.port = 4;
        EXPECT_EQ(again.SaveChosenPort(), "");
        EXPECT_NE(profile().find("\nPort=4\n"), std::string::npos) << profile();
        EXPECT_EQ(profile().find("ComPort"), std::string::npos) << profile();
    }
    _putenv_s("APPDATA", old.c_str());
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
}
}
