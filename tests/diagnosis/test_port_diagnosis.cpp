// What a Linux user is told about serial ports: the devices that exist, and, when
// a port cannot be opened for lack of permission, the group to join, in the
// settings dialog's port test as in the command line's texts.

#include "app/CCommSettingsDlg.h"
#include "app/CommSettingsTemplate.h"
#include "platform/CHeadlessDesktop.h"
#include "serial/PortDevices.h"
#include "serial/PortDiagnosis.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

class CStatusView : public ICommSettingsView
{
public:
    void SetItemText(int id, const std::string& text) override { texts[id] = text; }
    void ShowItem(int, bool) override {}
    int GetCurSel(int) const override { return 0; }
    void SetCurSel(int, int) override {}
    std::string GetListText(int, int index) const override { return index == 0 ? "9600" : ""; }
    std::map<int, std::string> texts;
};

TEST(SerialDevices, ListedByKindInNumberOrderWithStableNames)
{
    const fs::path root = fs::temp_directory_path() / ("brisel-devices-" + std::to_string(::getpid()));
    fs::create_directories(root / "dev/serial/by-id");
    for (const char* name : {"ttyS10", "ttyS2", "ttyS0", "ttyUSB1", "ttyUSB0", "ttyACM0", "tty0", "ttyprintk", "null"})
        std::ofstream(root / "dev" / name);
    fs::create_symlink("../../ttyUSB0", root / "dev/serial/by-id/usb-FTDI_FT232R-if00-port0");

    const std::vector<std::string> expected = {
        "/dev/ttyS0", "/dev/ttyS2", "/dev/ttyS10", "/dev/ttyUSB0", "/dev/ttyUSB1", "/dev/ttyACM0",
        "/dev/serial/by-id/usb-FTDI_FT232R-if00-port0",
    };
    EXPECT_EQ(ListSerialDevices(root.string()), expected);
    fs::remove_all(root);
    EXPECT_TRUE(ListSerialDevices(root.string()).empty());
}

TEST(SerialDevices, FailureTextsNameTheCause)
{
    EXPECT_EQ(GetSerialDeviceGroup("/nonexistent/ttyUSB9"), "dialout");
    const std::string denied = DescribeSerialOpenFailure("/nonexistent/ttyUSB9", EACCES);
    EXPECT_NE(denied.find("Permission denied"), std::string::npos) << denied;
    EXPECT_NE(denied.find("group \"dialout\" (sudo usermod -aG dialout $USER)"), std::string::npos) << denied;
    EXPECT_EQ(DescribeSerialOpenFailure("/dev/null", ENOTTY), "not a serial device");
    EXPECT_NE(DescribeSerialOpenFailure("/dev/ttyS0", EBUSY).find("another program holds the port"), std::string::npos);
}

// A pseudo-terminal belongs to its creator and the group "tty" (mode 620): another
// user may not open it, just as a user outside "dialout" may not open /dev/ttyUSB0.
// The test runs the port test as that other user, in a child process.
TEST(SerialDevices, PortTestWithoutPermissionNamesTheGroupToJoin)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, to run the port test as another user";
    int master = -1, slave = -1;
    char name[256] = {};
    ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
    const std::string group = GetSerialDeviceGroup(name);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int code = 0;
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(10);
        CHeadlessDesktop desktop;
        SetDesktop(&desktop);
        SetPortDevice(1, name);
        int error = 0;
        if (ProbeSerialPort(1, &error) || error != EACCES)
            code |= 1;
        CommSettings settings;
        settings.port = 1;
        CCommSettingsDlg dlg(settings);
        CStatusView view;
        dlg.OnInitDialog(view);
        if (view.texts[IDC_COMM_STATUS] != "Serial port with error\nNo permission: join group \"" + group + "\"")
            code |= 2;
        SetDesktop(nullptr);
        ::_exit(code);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::close(master);
    ::close(slave);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the probe did not fail with EACCES, 2: the status text is not as expected";
}

TEST(SerialDevices, UsablePortShowsNoSecondLine)
{
    int master = -1, slave = -1;
    char name[256] = {};
    ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
    CHeadlessDesktop desktop;
    SetDesktop(&desktop);
    SetPortDevice(1, name);
    CommSettings settings;
    settings.port = 1;
    CCommSettingsDlg dlg(settings);
    CStatusView view;
    dlg.OnInitDialog(view);
    EXPECT_EQ(view.texts[IDC_COMM_STATUS], "Serial port ok");
    SetPortDevice(1, "/nonexistent/ttyUSB9");
    dlg.OnSelChangePort(view);  // the same port: no new test
    CCommSettingsDlg missing(settings);
    missing.OnInitDialog(view);
    EXPECT_EQ(view.texts[IDC_COMM_STATUS], "Serial port with error");
    SetPortDevice(1, "/dev/null");
    CCommSettingsDlg notATerminal(settings);
    notATerminal.OnInitDialog(view);
    EXPECT_EQ(view.texts[IDC_COMM_STATUS], "Serial port with error");
    SetPortDevice(1, "");
    SetDesktop(nullptr);
    ::close(master);
    ::close(slave);
}

}  // namespace

namespace {
// brisel-cli probe without --port, on a profile that maps COM2 and uses COM2.
TEST(ProbeCommand, WithoutPortListsTheMappingAndTheDevicesBeforeTheStatus)
{
    const fs::path home = fs::temp_directory_path() / ("brisel-probe-" + std::to_string(::getpid()));
    fs::create_directories(home / "brisel");
    std::ofstream(home / "brisel/Brisel.INI") << "[Settings]\nPort=2\n[Ports]\nCOM2=/nonexistent/ttyUSB7\n";
    const std::string command = "XDG_CONFIG_HOME=" + home.string() + " " BRISEL_BINARY_DIR "/src/cli/brisel-cli probe 2>/dev/null";
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buf[512];
        while (std::fgets(buf, sizeof buf, p))
            out += buf;
        ::pclose(p);
    }
    fs::remove_all(home);
    EXPECT_NE(out.find("COM1 = /dev/ttyS0\n"), std::string::npos) << out;
    EXPECT_NE(out.find("COM2 = /nonexistent/ttyUSB7  (profile)\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Serial devices:"), std::string::npos) << out;
    for (const std::string& device : ListSerialDevices())
        EXPECT_NE(out.find("  " + device + "\n"), std::string::npos) << device;
    EXPECT_TRUE(out.size() > 23 && out.compare(out.size() - 23, 23, "Serial port with error\n") == 0) << out;
}
}  // namespace
