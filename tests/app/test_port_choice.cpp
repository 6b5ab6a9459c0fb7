// Port names as a user gives them: what each resolves to, what is refused, and that
// resolving binds nothing until the choice is bound on purpose.

#include "app/CDownloadRun.h"
#include "app/PortChoice.h"
#include "serial/PortDevices.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#ifndef _WIN32
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>
#endif

namespace {
struct PortTables : ::testing::Test
{
    void SetUp() override { SetPortDevice(4, "/dev/ttyMAPPED4"); }
    void TearDown() override
    {
        for (int port = kFirstComPort; port <= kLastComPort; ++port)
            SetPortDevice(port, "");
    }
};

TEST_F(PortTables, NamesResolveToTheirChoiceAndBindNothing)
{
    const struct
    {
        const char* name;
        int profilePort;
        int port;
        std::string device;
        bool devicePath;
        const char* serial;
        const char* busPath;
        const char* shown;  // PortName of the choice
    } cases[] = {
        {"", 4, 4, "/dev/ttyMAPPED4", false, "", "", "COM4"},
        {"", kUsbPort, kUsbPort, "", false, "", "", "USB"},
        {"COM2", 4, 2, GetDefaultPortDevice(2), false, "", "", "COM2"},
        {"com4", 1, 4, "/dev/ttyMAPPED4", false, "", "", "COM4"},
        {"USB", 4, kUsbPort, "", false, "", "", "USB"},
        {"usb", 4, kUsbPort, "", false, "", "", "USB"},
        {"USB:00a1", 4, kUsbPort, "", false, "00a1", "", "USB:00a1"},
        {"usb@1-4.2", 4, kUsbPort, "", false, "", "1-4.2", "USB@1-4.2"},
        {"/dev/pts/7", 4, 4, "/dev/pts/7", true, "", "", "COM4"},
        // A device path takes COM1 when the profile's port is USB.
        {"/dev/pts/7", kUsbPort, 1, "/dev/pts/7", true, "", "", "COM1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " / profile port " + std::to_string(c.profilePort));
        PortChoice choice;
        std::string error;
        ASSERT_TRUE(ResolvePortName(c.name, c.profilePort, choice, error)) << error;
        EXPECT_EQ(choice.port, c.port);
        EXPECT_EQ(choice.device, c.device);
        EXPECT_EQ(choice.bDevicePath, c.devicePath);
        EXPECT_EQ(choice.usb.serialNumber, c.serial);
        EXPECT_EQ(choice.usb.busPath, c.busPath);
        EXPECT_EQ(PortName(choice), c.shown);
        EXPECT_EQ(GetPortDevice(4), "/dev/ttyMAPPED4");
        EXPECT_FALSE(IsPortDeviceBound(1));
    }
}

TEST_F(PortTables, NamesThatAreNoPortAreRefusedWithTheirReason)
{
    const struct
    {
        const char* name;
        int profilePort;
        const char* said;
    } cases[] = {
        {"COM9", 4, "--port: \"COM9\" is none of COM1 ... COM8, USB, USB:SERIAL, USB@BUS-PORTS or a device path"},
        {"COM0", 4, "--port: \"COM0\" is none of"},
        {"ttyS0", 4, "--port: \"ttyS0\" is none of"},
        {"USBX", 4, "--port: \"USBX\" is none of"},
        {"USB:", 4, "--port: \"USB:\" needs a serial number after USB:"},
        {"USB:bad\tserial", 4, "--port: \"USB:bad\tserial\" needs a serial number after USB:"},
        {"USB@4.2", 4, "--port: \"USB@4.2\" needs a bus path such as 1-4.2 after USB@"},
        {"", 0, "The profile's port 0 is none of COM1 ... COM8 or USB; give --port."},
        {"", 12, "The profile's port 12 is none of COM1 ... COM8 or USB; give --port."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PortChoice choice;
        std::string error;
        EXPECT_FALSE(ResolvePortName(c.name, c.profilePort, choice, error));
        EXPECT_EQ(error.rfind(c.said, 0), 0u) << error;
    }
}

TEST_F(PortTables, BindingIsAStepOfItsOwnOnTheCallersTable)
{
    PortChoice path, com;
    std::string error;
    ASSERT_TRUE(ResolvePortName("/dev/pts/9", 4, path, error));
    ASSERT_TRUE(ResolvePortName("COM2", 4, com, error));
    {
        const CThreadPortTable table;
        BindPortChoice(path);
        BindPortChoice(com);
        EXPECT_EQ(GetPortDevice(4), "/dev/pts/9");
        EXPECT_FALSE(IsPortDeviceBound(2)) << "a COM name binds nothing";
    }
    EXPECT_EQ(GetPortDevice(4), "/dev/ttyMAPPED4") << "bound in the thread's table only";
}

// Two names for one device, or for one USB selection, are the same port.
TEST_F(PortTables, ThePortsOfARunAreEachNamedOnce)
{
    const auto Ports = [](std::vector<std::string> names) {
        std::vector<DownloadPort> ports;
        for (const std::string& name : names) {
            DownloadPort port;
            port.label = name;
            std::string error;
            EXPECT_TRUE(ResolvePortName(name, 4, port.choice, error)) << error;
            ports.push_back(port);
        }
        return ports;
    };
    using Pair = std::optional<std::pair<std::size_t, std::size_t>>;
    const struct
    {
        std::vector<std::string> names;
        Pair same;
    } cases[] = {
        {{"/dev/pts/1", "/dev/pts/2", "COM2"}, std::nullopt},
        {{"/dev/pts/1", "/dev/pts/2", "/dev/pts/1"}, Pair({0, 2})},
        {{"COM4", "/dev/ttyMAPPED4"}, Pair({0, 1})},
        {{"usb", "USB"}, Pair({0, 1})},
        // Serial numbers tell case apart: these are two drives.
        {{"USB:00a1", "USB:00A1"}, std::nullopt},
        {{"USB:00A1", "USB:00A2", "USB:00A1"}, Pair({0, 2})},
        {{"USB:00A1", "USB:00A2", "USB@1-4"}, std::nullopt},
        {{"USB@1-4", "usb@1-4"}, Pair({0, 1})},
        {{"USB:1-4", "USB@1-4"}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.names[0] + " ...");
        EXPECT_EQ(CDownloadRun::FindSamePort(Ports(c.names)), c.same);
    }
}

#ifndef _WIN32
// A device reached by another path is the same device: a link, ".." steps, a
// relative name, a COM port mapped to a link. A path of nothing present is compared
// once "." and ".." are taken out.
TEST_F(PortTables, ADeviceUnderAnotherNameIsTheSamePort)
{
    namespace fs = std::filesystem;
    char pattern[] = "/tmp/brisel-same-port-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const fs::path folder = pattern;
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const std::string pty = ::ptsname(master);
    const std::string ptyNumber = fs::path(pty).filename().string();
    fs::create_directory(folder / "sub");
    std::ofstream((folder / "file").string()) << "x";
    fs::create_symlink(pty, folder / "pty-link");
    fs::create_symlink(folder / "pty-link", folder / "link-to-link");
    fs::create_symlink(folder / "file", folder / "file-link");
    const std::string f = folder.string();
    const std::string relative = "./" + fs::relative(folder / "file").string();
    SetPortDevice(4, f + "/pty-link");
    SetPortDevice(5, f + "/missing");

    using Pair = std::optional<std::pair<std::size_t, std::size_t>>;
    const struct
    {
        std::vector<std::string> names;
        Pair same;
    } cases[] = {
        {{pty, f + "/pty-link"}, Pair({0, 1})},
        {{f + "/link-to-link", pty}, Pair({0, 1})},
        {{pty, "/dev/pts/../pts/" + ptyNumber}, Pair({0, 1})},
        {{"/dev/pts/./" + ptyNumber, f + "/file", pty}, Pair({0, 2})},
        {{f + "/file", relative}, Pair({0, 1})},
        {{f + "/file-link", f + "/sub/../file"}, Pair({0, 1})},
        // A COM port mapped to a link is the device the link leads to, in either order.
        {{"COM4", pty}, Pair({0, 1})},
        {{pty, "COM4"}, Pair({0, 1})},
        {{f + "/missing", "COM5"}, Pair({0, 1})},
        {{f + "/sub/../missing", f + "/./missing"}, Pair({0, 1})},
        {{f + "/missing", f + "/missing2", f + "/file"}, std::nullopt},
        {{pty, f + "/file", "COM2"}, std::nullopt},
        // A path takes the profile's COM number, yet stands for its own device.
        {{f + "/file", "COM4"}, std::nullopt},
        {{"COM4", f + "/file"}, std::nullopt},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const std::string& name : c.names)
            shown += name + " ";
        SCOPED_TRACE(shown);
        std::vector<DownloadPort> ports;
        for (const std::string& name : c.names) {
            DownloadPort port;
            std::string error;
            ASSERT_TRUE(ResolvePortName(name, 4, port.choice, error)) << error;
            ports.push_back(port);
        }
        EXPECT_EQ(CDownloadRun::FindSamePort(ports), c.same);
    }
    ::close(master);
    fs::remove_all(folder);
}
#endif
}  // namespace
