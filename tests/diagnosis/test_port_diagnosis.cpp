// What a Linux user is told about serial ports: the devices that exist, and, when
// a port cannot be opened for lack of permission, the group to join, in the
// settings dialog's port test as in the command line's texts.

#include "app/CCommSettingsDlg.h"
#include "app/CDownloaderApp.h"
#include "app/SettingsCommand.h"
#include "app/CommSettingsTemplate.h"
#include "app/PortTable.h"
#include "serial/CSerialPort.h"
#include "serial/PortDevices.h"
#include "serial/PortDiagnosis.h"
#include "serial/SerialPortList.h"
#include "support/CHeadlessDesktop.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <map>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The dialog's lists with their own entries; the status texts it was given.
class CStatusView : public ICommSettingsView
{
public:
    void SetItemText(int id, const std::string& text) override { texts[id] = text; }
    void ShowItem(int, bool) override {}
    void AddListText(int, const std::string&) override {}
    int GetCurSel(int id) const override { return selected.count(id) ? selected.at(id) : -1; }
    void SetCurSel(int id, int index) override
    {
        const int size = static_cast<int>(Entries(id).size());
        selected[id] = index >= 0 && index < size ? index : -1;
    }
    std::string GetListText(int id, int index) const override
    {
        const std::vector<std::string>& entries = Entries(id);
        return index >= 0 && index < static_cast<int>(entries.size()) ? entries[static_cast<std::size_t>(index)] : "";
    }
    static const std::vector<std::string>& Entries(int id)
    {
        static const std::vector<std::string> none;
        for (const DialogControl& c : GetCommSettingsTemplate().controls)
            if (c.id == id)
                return c.entries;
        return none;
    }
    std::map<int, std::string> texts;
    std::map<int, int> selected;
};

CommSettings SerialSettings(int port)
{
    CommSettings settings;
    settings.port = port;
    settings.baudRate = 38400;
    settings.parity = 2;
    settings.dataBits = 8;
    settings.stopBits = 0;
    return settings;
}

TEST(SerialDevices, FailureTextsNameTheCause)
{
    const std::string denied = DescribeSerialOpenFailure("/nonexistent/ttyUSB9", EACCES);
    EXPECT_EQ(denied.rfind("Permission denied; ", 0), 0u) << denied;
    EXPECT_EQ(denied.find("usermod"), std::string::npos) << "nothing known of the device, no group named: " << denied;
    EXPECT_EQ(DescribeSerialOpenFailure("/dev/null", ENOTTY), "not a serial device");
    EXPECT_NE(DescribeSerialOpenFailure("/dev/ttyS0", EBUSY).find("another program holds the port"), std::string::npos);
}

// A group is named only when it may read and write the device, is not root's, and the
// user is not in it yet; a member whose login is older than the membership is told to
// log in again; everything else is a matter of the device's mode and its udev rule.
TEST(SerialPermission, AdviceByOwnerGroupModeAndMembership)
{
    using A = SerialPermissionAdvice;
    const struct
    {
        const char* what;
        gid_t group;
        const char* groupName;
        mode_t mode;
        bool member, inProcess;
        A advice;
        const char* shortText;
    } cases[] = {
        {"root:dialout 0660, not a member", 20, "dialout", 0660, false, false, A::JoinGroup,
         "No permission: join group \"dialout\""},
        {"root:dialout 0660, joined after login", 20, "dialout", 0660, true, false, A::LogInAgain,
         "No permission: log in again for group \"dialout\""},
        {"root:dialout 0660, member with the group", 20, "dialout", 0660, true, true, A::CheckMode,
         "No permission: device root:dialout 0660, see its udev rule"},
        {"root:root 0600", 0, "root", 0600, false, false, A::CheckMode,
         "No permission: device root:root 0600, see its udev rule"},
        {"root:root 0660: root's group is never named", 0, "root", 0660, false, false, A::CheckMode,
         "No permission: device root:root 0660, see its udev rule"},
        {"root:dialout 0640, member", 20, "dialout", 0640, true, true, A::CheckMode,
         "No permission: device root:dialout 0640, see its udev rule"},
        {"root:dialout 0640, not a member: joining would not help", 20, "dialout", 0640, false, false, A::CheckMode,
         "No permission: device root:dialout 0640, see its udev rule"},
        {"root:tty 0620 (a pseudo-terminal)", 5, "tty", 0620, false, false, A::CheckMode,
         "No permission: device root:tty 0620, see its udev rule"},
        {"root:uucp 0670, not a member", 14, "uucp", 0670, false, false, A::JoinGroup,
         "No permission: join group \"uucp\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SerialPermissionFacts facts;
        facts.bKnown = true;
        facts.owner = 0;
        facts.ownerName = "root";
        facts.group = c.group;
        facts.groupName = c.groupName;
        facts.mode = c.mode;
        facts.bMember = c.member;
        facts.bInProcess = c.inProcess;
        EXPECT_EQ(AdviseSerialPermission(facts), c.advice);
        EXPECT_EQ(DescribeSerialPermissionShort(facts), c.shortText);
        const std::string text = DescribeSerialPermission(facts);
        const bool namesUsermod = text.find("usermod -aG") != std::string::npos;
        EXPECT_EQ(namesUsermod, c.advice == A::JoinGroup) << text;
        EXPECT_EQ(text.find("usermod -aG root"), std::string::npos) << text;
        if (c.advice == A::CheckMode) {
            EXPECT_NE(text.find("udev rule"), std::string::npos) << text;
        }
        if (c.advice == A::LogInAgain) {
            EXPECT_NE(text.find("log out and in again"), std::string::npos) << text;
        }
    }
    SerialPermissionFacts unknown;
    EXPECT_EQ(AdviseSerialPermission(unknown), A::CheckMode);
    EXPECT_EQ(DescribeSerialPermissionShort(unknown), "No permission: see the device's udev rule");
}

// The facts come from the real file and the group database: a file of a group that
// "nobody" is not in, readable and writable by that group, names the group; taken away
// the group's write permission, it no longer does.
TEST(SerialPermission, FactsOfARealFile)
{
    char dir[] = "/tmp/brisel-perm-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    const std::string device = std::string(dir) + "/ttyUSB0";
    std::ofstream(device) << "";
    gid_t gid = ::getegid();
    if (::geteuid() == 0) {
        const struct group* dialout = ::getgrnam("dialout");
        gid = dialout ? dialout->gr_gid : 20;
        ASSERT_EQ(::chown(device.c_str(), 0, gid), 0);
    }
    ASSERT_NE(gid, 0u);
    const struct group* gr = ::getgrgid(gid);
    const std::string groupName = gr ? gr->gr_name : std::to_string(gid);
    SerialUser nobody{"nobody", 65534, {65534}};

    ASSERT_EQ(::chmod(device.c_str(), 0660), 0);
    SerialPermissionFacts facts = GetSerialPermissionFacts(device, nobody);
    EXPECT_TRUE(facts.bKnown);
    EXPECT_EQ(facts.group, gid);
    EXPECT_EQ(facts.mode, 0660u);
    EXPECT_FALSE(facts.bMember);
    EXPECT_EQ(DescribeSerialPermissionShort(facts), "No permission: join group \"" + groupName + "\"");

    // The same account with the group in its process: nothing to join, the mode decides.
    SerialUser holder = nobody;
    holder.processGroups.push_back(gid);
    facts = GetSerialPermissionFacts(device, holder);
    EXPECT_TRUE(facts.bMember && facts.bInProcess);
    EXPECT_EQ(AdviseSerialPermission(facts), SerialPermissionAdvice::CheckMode);

    ASSERT_EQ(::chmod(device.c_str(), 0640), 0);
    facts = GetSerialPermissionFacts(device, nobody);
    EXPECT_EQ(facts.mode, 0640u);
    EXPECT_EQ(AdviseSerialPermission(facts), SerialPermissionAdvice::CheckMode);
    EXPECT_NE(DescribeSerialPermission(facts).find(" 0640, which lets none of your groups read and write it"),
              std::string::npos)
        << DescribeSerialPermission(facts);
    fs::remove_all(dir);
}

// A pseudo-terminal belongs to its creator and the group "tty" with mode 0620: another
// user may not open it, and joining "tty" would not help (it may only write). Given
// the group "dialout" and mode 0660, like /dev/ttyUSB0 on Debian, it names that group.
// The test runs the port test as that other user, in a child process.
TEST(SerialDevices, PortTestWithoutPermissionAdvisesByTheDevicesMode)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, to run the port test as another user";
    int master = -1, slave = -1;
    char name[256] = {};
    ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
    const struct group* dialout = ::getgrnam("dialout");
    ASSERT_NE(dialout, nullptr);
    const gid_t dialoutGid = dialout->gr_gid;
    struct stat st{};
    ASSERT_EQ(::stat(name, &st), 0);
    const struct group* ttyGroup = ::getgrgid(st.st_gid);
    ASSERT_NE(ttyGroup, nullptr);
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    const std::string ptyStatus = std::string("Serial port with error\nNo permission: device root:") + ttyGroup->gr_name +
                                  " " + mode + ", see its udev rule";

    const auto statusAsNobody = [&]() -> std::string {
        int pipefd[2];
        if (::pipe(pipefd) != 0)
            return "pipe";
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(pipefd[0]);
            if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
                ::_exit(10);
            CHeadlessDesktop desktop;
            SetDesktop(&desktop);
            SetPortDevice(1, name);
            int error = 0;
            std::string text = ProbeSerialPort(1, &error) || error != EACCES ? "the probe did not fail with EACCES" : "";
            CCommSettingsDlg dlg(SerialSettings(1));
            CStatusView view;
            dlg.OnInitDialog(view);
            text += view.texts[IDC_COMM_STATUS];
            [[maybe_unused]] ssize_t n = ::write(pipefd[1], text.data(), text.size());
            ::_exit(0);
        }
        ::close(pipefd[1]);
        std::string text;
        char buf[256];
        for (ssize_t n; (n = ::read(pipefd[0], buf, sizeof buf)) > 0;)
            text.append(buf, static_cast<std::size_t>(n));
        ::close(pipefd[0]);
        int status = 0;
        ::waitpid(child, &status, 0);
        return text;
    };
    EXPECT_EQ(statusAsNobody(), ptyStatus);
    ASSERT_EQ(::chown(name, 0, dialoutGid), 0);
    ASSERT_EQ(::chmod(name, 0660), 0);
    EXPECT_EQ(statusAsNobody(), "Serial port with error\nNo permission: join group \"dialout\"");
    ::close(master);
    ::close(slave);
}

// The lists keep entries no Linux port takes (4 data bits, 1.5 stop bits); choosing one
// makes the port status say so on its second line, tried on the device itself, which
// is left as it was.
TEST(SerialDevices, PortStatusNamesTheLineSettingThePortRefuses)
{
    int master = -1, slave = -1;
    char name[256] = {};
    ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
    termios found{};
    ASSERT_EQ(::tcgetattr(slave, &found), 0);
    CHeadlessDesktop desktop;
    SetDesktop(&desktop);
    SetPortDevice(1, name);
    CommSettings stored = SerialSettings(1);
    stored.stopBits = 1;
    CCommSettingsDlg dlg(stored);
    CStatusView view;
    dlg.OnInitDialog(view);
    EXPECT_EQ(view.texts[IDC_COMM_STATUS], "Serial port with error\nThe port cannot take 1.5 stop bits");

    const struct { int list, position; const char* status; } steps[] = {
        {IDC_COMM_STOPBITS, 2, "Serial port ok"},
        {IDC_COMM_DATABITS, 0, "Serial port with error\nThe port cannot take 4 data bits"},
        {IDC_COMM_DATABITS, 1, "Serial port with error\nThe port cannot take 2 stop bits with 5 data bits"},
        {IDC_COMM_STOPBITS, 0, "Serial port ok"},
        {IDC_COMM_BAUDRATE, 0, "Serial port ok"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.status);
        view.SetCurSel(step.list, step.position);
        dlg.OnSelChangeLine(view);
        EXPECT_EQ(view.texts[IDC_COMM_STATUS], step.status);
    }
    termios after{};
    ASSERT_EQ(::tcgetattr(slave, &after), 0);
    EXPECT_EQ(after.c_cflag, found.c_cflag);
    EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&found));

    // The settings chosen are still taken at OK as the lists show them.
    dlg.OnOK(view);
    EXPECT_EQ(dlg.m_comm.dataBits, 5);
    EXPECT_EQ(dlg.m_comm.stopBits, 0);
    EXPECT_EQ(dlg.m_comm.baudRate, 9600);
    SetPortDevice(1, "");
    SetDesktop(nullptr);
    ::close(master);
    ::close(slave);
}

TEST(SerialDevices, UsablePortShowsNoSecondLine)
{
    int master = -1, slave = -1;
    char name[256] = {};
    ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
    CHeadlessDesktop desktop;
    SetDesktop(&desktop);
    SetPortDevice(1, name);
    const CommSettings settings = SerialSettings(1);
    CCommSettingsDlg dlg(settings);
    CStatusView view;
    dlg.OnInitDialog(view);
    EXPECT_EQ(view.texts[IDC_COMM_STATUS], "Serial port ok");
    SetPortDevice(1, "/nonexistent/ttyUSB9");
    dlg.OnSelChangePort(view);  // the same port: no new test
    EXPECT_EQ(view.texts[IDC_COMM_STATUS], "Serial port ok");
    SetPortDevice(1, "");
    SetDesktop(nullptr);
    ::close(master);
    ::close(slave);
}

// Whatever keeps a serial port from opening, the dialog's second line says it in a
// few words, and the box after OK below its "not avaliable" as brisel-cli probe
// says it: the device and the system's reason.
TEST(SerialDevices, APortThatDoesNotOpenSaysWhyInTheDialogAndInItsBox)
{
    int master = -1, slave = -1;
    char name[256] = {};
    ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
    const fs::path folder = fs::temp_directory_path() / ("brisel-why-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const std::string plainFile = (folder / "firmware.mot").string();
    std::ofstream(plainFile) << "S0030000FC\n";
    CHeadlessDesktop desktop;
    SetDesktop(&desktop);
    CSerialPort holder;  // another program holding the port
    const struct
    {
        const char* what;
        std::string device;
        bool hold;
        const char* line;  // the dialog's second line
        std::string reason;  // the box's
    } cases[] = {
        {"missing", (folder / "ttyUSB9").string(), false, "No such file or directory", "No such file or directory"},
        {"plain file", plainFile, false, "Not a serial device", "not a serial device"},
        {"not a terminal", "/dev/null", false, "Not a serial device", "not a serial device"},
        // The lock file names the holder: this test.
        {"held by another program", name, true, "Busy: another program holds the port",
         "Device or resource busy; held by "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetPortDevice(2, c.device);
        if (c.hold) {
            ASSERT_TRUE(holder.OpenPort(2, nullptr, 64, 64));
        }
        CCommSettingsDlg dlg(SerialSettings(2));
        CStatusView view;
        dlg.OnInitDialog(view);
        EXPECT_EQ(view.texts[IDC_COMM_STATUS], std::string("Serial port with error\n") + c.line);

        desktop.ClearEvents();
        CDownloaderApp app;
        app.m_comm = SerialSettings(2);
        EXPECT_TRUE(OnSettings(app, [](CCommSettingsDlg& d) {
            CStatusView v;
            d.OnInitDialog(v);
            d.OnOK(v);
            return true;
        }));
        const std::vector<std::string> boxes = desktop.BoxTexts();
        ASSERT_EQ(boxes.size(), 1u);
        const std::string expected = "COM2 not avaliable\n" + c.device + ": " + c.reason;
        if (c.hold) {
            EXPECT_EQ(boxes[0].substr(0, expected.size()), expected);
            EXPECT_NE(boxes[0].find(", pid " + std::to_string(::getpid())), std::string::npos) << boxes[0];
        } else {
            EXPECT_EQ(boxes[0], expected);
        }
        holder.ClosePort();
    }
    SetPortDevice(2, "");
    SetDesktop(nullptr);
    fs::remove_all(folder);
    ::close(master);
    ::close(slave);
}

}  // namespace

namespace {
// brisel-cli probe without --port, on a profile that maps COM2 and uses COM2: the
// devices the system lists and the mapping, in the lines ports prints them with.
TEST(ProbeCommand, WithoutPortListsTheMappingAndTheDevicesBeforeTheStatus)
{
    const fs::path home = fs::temp_directory_path() / ("brisel-probe-" + std::to_string(::getpid()));
    fs::create_directories(home / "brisel");
    std::ofstream(home / "brisel/Brisel.INI") << "[Settings]\nPort=2\n[Ports]\nCOM2=/nonexistent/ttyUSB7\n";
    const std::string command = "XDG_CONFIG_HOME=" + home.string() + " " BRISEL_BINARY_DIR "/src/cli/brisel-cli probe 2>" + (home / "probe.err").string();
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buf[512];
        while (std::fgets(buf, sizeof buf, p))
            out += buf;
        ::pclose(p);
    }
    fs::remove_all(home);
    const std::string lines = "\n" + out;
    EXPECT_NE(lines.find("\nCOM1 -> /dev/ttyS0 (default)\n"), std::string::npos) << out;
    EXPECT_NE(lines.find("\nCOM2 -> /nonexistent/ttyUSB7\n"), std::string::npos) << out;
    EXPECT_NE(lines.find("\n" + ComMappingAdvice() + "\n"), std::string::npos) << out;
    std::string problem;
    const std::vector<SerialPortInfo> devices = ListSerialPorts(problem);
    if (!problem.empty()) {
        EXPECT_NE(lines.find("\nserial ports: " + problem + "\n"), std::string::npos) << out;
    } else if (devices.empty()) {
        EXPECT_NE(lines.find("\nserial ports: none\n"), std::string::npos) << out;
    }
    for (const SerialPortInfo& device : devices) {
        const std::string line = "\nserial port: " + device.device;
        EXPECT_TRUE(lines.find(line + "\n") != std::string::npos || lines.find(line + " (COM") != std::string::npos)
            << device.device << "\n" << out;
    }
    EXPECT_TRUE(out.size() > 23 && out.compare(out.size() - 23, 23, "Serial port with error\n") == 0) << out;
}
}  // namespace
