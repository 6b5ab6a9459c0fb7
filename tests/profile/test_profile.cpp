// The profile: first-run defaults, the platform's integer reading, the exact text
// written, the Ports and USB sections, and the atomic write.

#include "app/CDownloaderApp.h"
#include "platform/ProgramFolders.h"
#include "serial/PortDevices.h"
#include "usb/CLibusbDriver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <poll.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Each test gets a new folder under /tmp as XDG_CONFIG_HOME, so the profile it loads and saves is
// its own and not the user's. The environment and the COM device bindings belong to the whole
// process, so TearDown puts both back; a test that depends on the USB id list sets that itself.
class ProfileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not
        // a pointer to a literal.
        char pattern[] = "/tmp/brisel-profile-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_root = pattern;
        // Copied before setenv, which may invalidate the pointer that getenv returned.
        if (const char* old = std::getenv("XDG_CONFIG_HOME"))
            m_oldConfig = old;
        ::setenv("XDG_CONFIG_HOME", m_root.c_str(), 1);
    }
    void TearDown() override
    {
        // An empty string stands for "was not set". A variable that was set but empty ends up
        // unset too, which the XDG rules treat alike.
        if (m_oldConfig.empty())
            ::unsetenv("XDG_CONFIG_HOME");
        else
            ::setenv("XDG_CONFIG_HOME", m_oldConfig.c_str(), 1);
        // Bindings made by BindDevices or SetPortDevice would otherwise reach the next test. An
        // empty device brings back the default, COM1 as /dev/ttyS0 up to COM8 as /dev/ttyS7.
        for (int port = 1; port <= 8; ++port)
            SetPortDevice(port, "");
        fs::remove_all(m_root);
    }
    void WriteProfile(const std::string& text)
    {
        // An ofstream creates no folders, so the folder has to come first. The stream is a
        // temporary, closed at the end of its statement, so a load right after it sees the whole
        // text; binary mode keeps CR and LF as the test gave them.
        fs::create_directories(GetConfigFolder());
        std::ofstream(GetProfilePath(), std::ios::binary) << text;
    }
    // Returns the bytes as they are, line ends included. A file that cannot be opened gives an
    // empty string.
    static std::string Slurp(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    static std::string ReadProfile()
    {
        return Slurp(GetProfilePath());
    }
    static std::vector<std::string> ConfigFolderNames()
    {
        // Directory order is unspecified, so the names are sorted to make two listings comparable.
        // Tests use this to show that a save leaves no temporary file beside the profile; the
        // folder must exist, or the iterator throws.
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(GetConfigFolder()))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    std::string m_root;
    // Empty when XDG_CONFIG_HOME was not set before the test.
    std::string m_oldConfig;
};

// No profile is written first, so every value checked is the program's own default. BindDevices
// has to run before the device checks, because a load alone binds nothing.
TEST_F(ProfileTest, FirstRunGivesTheDefaults)
{
    CDownloaderApp app;
    app.LoadProfileSettings();
    app.BindDevices();
    EXPECT_EQ(app.m_nEquipment, 0);
    EXPECT_EQ(app.m_comm.port, 9);
    EXPECT_EQ(app.m_comm.baudRate, 9600);
    EXPECT_EQ(app.m_comm.parity, 2);
    EXPECT_EQ(app.m_comm.dataBits, 8);
    EXPECT_EQ(app.m_comm.stopBits, 0);
    EXPECT_EQ(app.m_comm.address, 0);
    EXPECT_EQ(app.m_strLastPath, "");
    EXPECT_EQ(app.m_strUsbDevices, "");
    EXPECT_EQ(GetPortDevice(1), "/dev/ttyS0");
    EXPECT_EQ(GetPortDevice(8), "/dev/ttyS7");
    EXPECT_FALSE(fs::exists(GetProfilePath())) << "loading writes nothing";
}

TEST_F(ProfileTest, ValuesAreReadAsThePlatformReadsThem)
{
    // A number is read up to the first character that does not fit, so "7 bits" gives 7 and "abc"
    // gives 0, while a missing key gives the default. Parity and StopBits are then cut to one
    // byte: 258 is 0x102 and -254 ends in 0x02, so both give 2. Equipament is not cut and stays
    // -1. The key is spelled this way in the file, so changing the spelling would lose existing
    // settings.
    WriteProfile("[Settings]\n"
                 "Equipament=-1\n"
                 "Port=abc\n"
                 "Parity=258\n"
                 "DataBits=7 bits\n"
                 "StopBits=-254\n"
                 "LastPath=/home/tech/Firmware Files/RVK40 v2.mot\n"
                 "[Ports]\n"
                 "COM2=/dev/ttyUSB0\n"
                 "COM3=\n"
                 "[USB]\n"
                 "Devices=1234:ABCD,0403:6001\n");
    CDownloaderApp app;
    app.LoadProfileSettings();
    app.BindDevices();
    EXPECT_EQ(app.m_nEquipment, -1);
    EXPECT_EQ(app.m_comm.port, 0) << "present but not a number";
    EXPECT_EQ(app.m_comm.baudRate, 9600) << "missing";
    EXPECT_EQ(app.m_comm.parity, 2) << "low 8 bits of 258";
    EXPECT_EQ(app.m_comm.dataBits, 7);
    EXPECT_EQ(app.m_comm.stopBits, 2) << "low 8 bits of -254";
    EXPECT_EQ(app.m_strLastPath, "/home/tech/Firmware Files/RVK40 v2.mot");
    EXPECT_EQ(GetPortDevice(2), "/dev/ttyUSB0");
    EXPECT_EQ(GetPortDevice(3), "/dev/ttyS2") << "an empty value means the default";
    // The load keeps the id list as text, letter case included; it becomes numbers only when the
    // devices are bound.
    EXPECT_EQ(app.m_strUsbDevices, "1234:ABCD,0403:6001");
}

// The record file is read from [Record] File and never written: a profile that had
// no such key gets none, and one that had it keeps its line as it stood (even when
// another program changed it while the window was open).
// A COM port above COM8 is Windows' alone: "ComPort" means nothing here, Port 0 stays
// what it was, and a port saved takes the key away, so it cannot come back later.
TEST_F(ProfileTest, APortAboveCom8IsNoPortHereAndGoesWhenAnotherIsSaved)
{
    WriteProfile("[Settings]\r\nPort=0\r\nComPort=12\r\n");
    CDownloaderApp app;
    app.LoadProfileSettings();
    // A key that is present with 0 counts as a value, so the default of 9 does not step in.
    EXPECT_EQ(app.m_comm.port, 0);
    app.m_comm.port = 3;
    app.SaveProfileSettings();
    const std::string text = ReadProfile();
    // The CR LF in the search also shows that the changed line keeps the line ending the file had.
    // The text would match the end of a "ComPort=3" line too, which the next check rules out.
    EXPECT_NE(text.find("Port=3\r\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("ComPort"), std::string::npos) << text;
}

// The first half saves with no profile there, the second with a [Record] section that changes on
// disk between load and save. The save must therefore start from the file as it is now, not from
// what the load remembered.
TEST_F(ProfileTest, RecordFileIsReadAndNeverWrittenBack)
{
    {
        CDownloaderApp app;
        app.LoadProfileSettings();
        EXPECT_EQ(app.m_strRecordFile, "");
        app.SaveProfileSettings();
        EXPECT_EQ(ReadProfile().find("Record"), std::string::npos) << ReadProfile();
    }
    // The blanks around the value are trimmed on reading but must still be in the line after the
    // save.
    WriteProfile("[Record]\nFile = /var/log/brisel/downloads.jsonl \n");
    CDownloaderApp app;
    app.LoadProfileSettings();
    EXPECT_EQ(app.m_strRecordFile, "/var/log/brisel/downloads.jsonl");
    std::string text = ReadProfile();
    // Plays the other program: the 9 letters of "downloads" give way to "line-2", so the line
    // names line-2.jsonl.
    text.replace(text.find("downloads"), 9, "line-2");
    WriteProfile(text);
    // A value changed in memory must not reach the file either.
    app.m_strRecordFile = "/elsewhere.jsonl";
    app.SaveProfileSettings();
    const std::string saved = ReadProfile();
    // rfind with position 0 can match only at the start, so this means "begins with".
    EXPECT_EQ(saved.rfind("[Record]\nFile = /var/log/brisel/line-2.jsonl \n", 0), 0u) << saved;
    EXPECT_EQ(saved.find("elsewhere"), std::string::npos) << saved;
}

// Reading a profile is only reading: the devices in force change when the program's
// start binds them, not as a side effect of a load (a second settings object, a
// fuzzer, a test).
TEST_F(ProfileTest, LoadingBindsNoDeviceUntilTheStartDoes)
{
    WriteProfile("[Ports]\nCOM2=/dev/ttyUSB7\n[USB]\nDevices=1234:ABCD\n");
    // The driver's id list is shared by the whole process and an earlier test may have bound ids.
    // Emptied here, it can only be filled by this test's load, which is what the check below rules
    // out.
    LibusbDriver().SetDeviceIds({});
    CDownloaderApp app;
    app.LoadProfileSettings();
    // The array is indexed by COM number, so COM2 is at 2, not at 1.
    EXPECT_EQ(app.m_strPortDevices[2], "/dev/ttyUSB7");
    EXPECT_EQ(GetPortDevice(2), "/dev/ttyS1");
    EXPECT_TRUE(LibusbDriver().GetDeviceIds().empty());

    app.BindDevices();
    EXPECT_EQ(GetPortDevice(2), "/dev/ttyUSB7");
    EXPECT_EQ(LibusbDriver().GetDeviceIds(), (std::vector<UsbDeviceId>{{0x1234, 0xABCD}}));
    // TearDown resets the ports but not the USB ids, so the ids are emptied here.
    SetPortDevice(2, "");
    LibusbDriver().SetDeviceIds({});
}

TEST_F(ProfileTest, SaveWritesEveryKeyInOrderAndKeepsOtherSections)
{
    // LastPath and Parity stand in another order than the program writes them, and five of its
    // keys are missing. The expected text thus shows both rules: existing keys hold their place,
    // and missing ones are added at the section's end.
    WriteProfile("[Other]\nKeep=me\n[Settings]\nLastPath=/old\nParity=258\nAddress=5\n");
    CDownloaderApp app;
    app.LoadProfileSettings();
    // The address is no key that a save writes: the file keeps Address=5 although the program now
    // holds 17.
    app.m_comm.address = 17;
    // Set without BindDevices: the [Ports] section is written from the devices in force, not from
    // what the load read.
    SetPortDevice(2, "/dev/ttyUSB0");
    app.SaveProfileSettings();
    // Keys already there change in place, the others follow in the order of writing;
    // keys and sections of others stay.
    EXPECT_EQ(ReadProfile(), "[Other]\n"
                             "Keep=me\n"
                             "[Settings]\n"
                             "LastPath=/old\n"
                             "Parity=2\n"
                             "Address=5\n"
                             "Equipament=0\n"
                             "Port=9\n"
                             "Baudrate=9600\n"
                             "DataBits=8\n"
                             "StopBits=0\n"
                             "\n"
                             "[Ports]\n"
                             "COM1=/dev/ttyS0\n"
                             "COM2=/dev/ttyUSB0\n"
                             "COM3=/dev/ttyS2\n"
                             "COM4=/dev/ttyS3\n"
                             "COM5=/dev/ttyS4\n"
                             "COM6=/dev/ttyS5\n"
                             "COM7=/dev/ttyS6\n"
                             "COM8=/dev/ttyS7\n"
                             "\n"
                             "[USB]\n"
                             "Devices=\n");

    // A first profile has the keys in their order.
    fs::remove(GetProfilePath());
    // The same object saves into an empty place, so the order now comes from the program alone.
    // Address, which came from the old file, is gone.
    app.SaveProfileSettings();
    const std::string first = "[Settings]\nEquipament=0\nPort=9\nBaudrate=9600\nParity=2\nDataBits=8\nStopBits=0\n"
                              "LastPath=/old\n\n[Ports]\nCOM1=/dev/ttyS0\n";
    EXPECT_EQ(ReadProfile().rfind(first, 0), 0u) << ReadProfile();

    // And it reads back as it was.
    CDownloaderApp again;
    // Undoes the binding made above, so that /dev/ttyUSB0 at the end can only have come from the
    // file.
    SetPortDevice(2, "");
    again.LoadProfileSettings();
    again.BindDevices();
    EXPECT_EQ(again.m_comm.parity, 2);
    EXPECT_EQ(again.m_strLastPath, "/old");
    EXPECT_EQ(GetPortDevice(2), "/dev/ttyUSB0");
}

// A file name may hold a line break on this system; the profile has one line per key.
TEST_F(ProfileTest, ALastPathWithALineBreakIsNotWrittenAndChangesNoOtherKey)
{
    // Written raw, the first path would add a line setting port 3 and a [Ports] section binding
    // COM1 to /dev/null. The second has a CR alone, which the profile's reader also takes as a
    // line end.
    for (const char* path : {"/tmp/a\nPort=3\n[Ports]\nCOM1=/dev/null", "/tmp/a\rPort=3"}) {
        SCOPED_TRACE(path);
        CDownloaderApp app;
        app.LoadProfileSettings();
        app.m_strLastPath = path;
        app.SaveProfileSettings();
        EXPECT_EQ(app.m_strLastPath, path) << "the running program keeps it";

        CDownloaderApp again;
        again.LoadProfileSettings();
        again.BindDevices();
        // 9 and not 3: nothing from inside the path was read as a key.
        EXPECT_EQ(again.m_comm.port, 9);
        EXPECT_EQ(GetPortDevice(1), "/dev/ttyS0");
        EXPECT_EQ(again.m_strLastPath, "");
    }
}

TEST_F(ProfileTest, AFailedWriteChangesNothingAndLeavesNoTemporaryFile)
{
    // The profile's name taken by a folder: the rename cannot replace it.
    fs::create_directories(GetProfilePath());
    // This object loads while a folder holds the profile's name, and it is used again below: once
    // the name is free, its save must work.
    CDownloaderApp app;
    app.LoadProfileSettings();
    app.SaveProfileSettings();
    EXPECT_TRUE(fs::is_directory(GetProfilePath()));
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(GetConfigFolder()))
        names.push_back(e.path().filename().string());
    // Only the folder itself is left, so a temporary file made for the write would show up here.
    EXPECT_EQ(names, std::vector<std::string>{"Brisel.INI"});

    // A successful write leaves exactly the profile behind.
    fs::remove(GetProfilePath());
    app.m_nEquipment = 6;
    app.SaveProfileSettings();
    names.clear();
    for (const auto& e : fs::directory_iterator(GetConfigFolder()))
        names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"Brisel.INI"});
    CDownloaderApp again;
    again.LoadProfileSettings();
    EXPECT_EQ(again.m_nEquipment, 6);
}

// A program start and end in a child process, so that a load that blocks is seen as
// such: what the load said (problem, then the port read), or nothing when it did not
// finish within five seconds.
std::optional<std::string> StartAndEndWithin5s(int equipment)
{
    // The child writes its report into fds[1] and the parent reads it from fds[0]. Each side
    // closes the end it does not use; if the parent kept fds[1] open, its read would never see the
    // end of the data.
    int fds[2];
    if (::pipe(fds) != 0)
        return std::nullopt;
    // The child inherits XDG_CONFIG_HOME and so works on the profile the test has prepared.
    const pid_t pid = ::fork();
    // The child leaves through _exit, so it neither returns into the test runner to run the
    // remaining tests a second time nor runs the exit handlers inherited from the parent.
    if (pid == 0) {
        ::close(fds[0]);
        CDownloaderApp app;
        app.LoadProfileSettings();
        const std::string said = app.m_strProfileProblem + "|" + std::to_string(app.m_comm.port);
        (void)!::write(fds[1], said.data(), said.size());
        // A value other than the default 0 gives the save something to change. The report is sent
        // before this, but a save that blocks still counts as a failure, since the parent waits
        // for the child to exit.
        app.m_nEquipment = equipment;
        app.SaveProfileSettings();
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string said;
    // "ended" means the pipe gives no more data, "done" that the child has exited and been reaped.
    // The loop waits for the second.
    bool done = false, ended = false;
    // The steady clock is not moved by changes to the system time.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done && std::chrono::steady_clock::now() < until) {
        pollfd p{fds[0], POLLIN, 0};
        // At the end of the data poll would return at once every time, so the loop sleeps for a
        // millisecond instead of spinning until the child has exited.
        if (ended)
            ::usleep(1000);
        else if (::poll(&p, 1, 10) > 0) {
            char buf[512];
            const ssize_t n = ::read(fds[0], buf, sizeof buf);
            if (n > 0)
                said.append(buf, static_cast<std::size_t>(n));
            ended = n <= 0;
        }
        // With WNOHANG waitpid returns 0 while the child still runs and its pid once it has
        // exited.
        done = ::waitpid(pid, nullptr, WNOHANG) == pid;
    }
    ::close(fds[0]);
    // Time is up: the child is killed, which also ends an open blocked on a FIFO, and then waited
    // for so that no zombie stays.
    if (!done) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        return std::nullopt;
    }
    return said;
}

// A FIFO would block every start; a device may react to being opened; a folder is no
// profile. None is read, each is said, none is written to or replaced.
TEST_F(ProfileTest, WhatIsNotARegularFileIsNoProfileAndIsLeftAsItIs)
{
    struct Case
    {
        const char* name;
        const char* kind;  // in the problem text
        // Puts the object under the profile's name. The second path lies outside the config
        // folder, for what a link points to, so that the folder itself holds only the link.
        std::function<void(const std::string& path, const std::string& elsewhere)> make;
        std::function<bool(const std::string& path)> unchanged;
    };
    // The lambdas with ASSERT_EQ must return void, because the macro returns from them on failure.
    // symlink_status looks at the link itself and status at its target, so the linked FIFO is
    // checked on both. The folder has something in it, which shows that it was not emptied, and
    // the device is reached by a link because making a device node needs privileges.
    const Case cases[] = {
        {"fifo", "is a FIFO", [](const std::string& p, const std::string&) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
         [](const std::string& p) { return fs::is_fifo(fs::symlink_status(p)); }},
        {"link to a fifo", "is a FIFO",
         [](const std::string& p, const std::string& e) {
             ASSERT_EQ(::mkfifo(e.c_str(), 0600), 0);
             fs::create_symlink(e, p);
         },
         [](const std::string& p) { return fs::is_symlink(fs::symlink_status(p)) && fs::is_fifo(fs::status(p)); }},
        {"folder", "is a folder", [](const std::string& p, const std::string&) { fs::create_directories(p + "/keep"); },
         [](const std::string& p) { return fs::is_directory(p + "/keep"); }},
        {"device", "is a device", [](const std::string& p, const std::string&) { fs::create_symlink("/dev/null", p); },
         [](const std::string& p) { return fs::is_symlink(p) && fs::read_symlink(p) == "/dev/null"; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with an empty config folder. The other path is cleared as well, since
        // mkfifo fails on a name that exists.
        fs::remove_all(GetConfigFolder());
        fs::create_directories(GetConfigFolder());
        const std::string elsewhere = m_root + "/elsewhere";
        fs::remove_all(elsewhere);
        c.make(GetProfilePath(), elsewhere);
        // Taken after the object is made and before the start, so any difference later is the
        // program's doing.
        const std::vector<std::string> before = ConfigFolderNames();

        const std::optional<std::string> said = StartAndEndWithin5s(3);
        ASSERT_TRUE(said) << "the start blocked";
        EXPECT_NE(said->find("The profile " + GetProfilePath() + " " + c.kind), std::string::npos) << *said;
        EXPECT_NE(said->find("the default settings are used"), std::string::npos) << *said;
        // The port follows the last bar; searching from the end keeps a bar within the problem
        // text from being taken for the separator.
        EXPECT_EQ(said->substr(said->rfind('|')), "|9") << "the defaults";
        EXPECT_TRUE(c.unchanged(GetProfilePath()));
        EXPECT_EQ(ConfigFolderNames(), before) << "no file written beside it";
    }
    fs::remove_all(GetConfigFolder());
}

// What the reader cannot hold whole is not written back; what it can keeps every line
// that is not one of its keys, byte for byte.
TEST_F(ProfileTest, WriteBackLosesNothing)
{
    // One MiB of semicolons plus 19 other bytes, so just over the bound. The text after it comes
    // to 1048571 bytes, 5 below the bound: it can be read, but the 13 bytes of "Equipament=4" and
    // its line end already take it over.
    const std::string big = "[Settings]\nPort=3\n" + std::string(std::size_t{1} << 20, ';') + "\n";
    // Within the bound, but not once the keys are added.
    const std::string nearlyBig =
        "[Settings]\nPort=3\nBaudrate=19200\n;" + std::string((std::size_t{1} << 20) - 40, ';') + "\n";
    // One profile text and what a load and a save must make of it. A text can be readable and
    // still stay unwritten, so the problem and the written text are given separately.
    struct Case
    {
        const char* name;
        std::string text;
        std::string written;  // empty: the file stays as it was
        const char* problem;  // in the problem text; nullptr: read
    };
    // The NUL text needs its length of 34, or the string would stop after 29 bytes. In the last
    // case [settings] and "port" match in any letter case, and missing keys go into the first such
    // section, before its blank line. Baudrate is found in the second [Settings], so it is not
    // added to the first, and its unended last line gets a CR LF before [Ports] follows. Added
    // lines use the file's own line ending, CR alone included.
    const Case cases[] = {
        {"nul byte", std::string("[Settings]\nPort=3\n[Other]\nA=1\0B=2\n", 34), "", "holds a NUL byte"},
        {"over the size bound", big, "", "is larger than 1 MiB"},
        {"over the size bound once written", nearlyBig, "", nullptr},
        {"lines ended by CR alone", "[Settings]\rPort=3\rBaudrate=19200\r",
         "[Settings]\rPort=3\rBaudrate=19200\rEquipament=4\rParity=2\rDataBits=8\rStopBits=0\rLastPath=\r\r"
         "[Ports]\rCOM1=/dev/ttyS0\rCOM2=/dev/ttyS1\rCOM3=/dev/ttyS2\rCOM4=/dev/ttyS3\rCOM5=/dev/ttyS4\r"
         "COM6=/dev/ttyS5\rCOM7=/dev/ttyS6\rCOM8=/dev/ttyS7\r\r[USB]\rDevices=\r",
         nullptr},
        {"others and duplicates kept",
         "; a comment\r\n"
         "[Other]\r\n"
         "Same=1\r\n"
         "Same=2\r\n"
         "\r\n"
         "[settings]\r\n"
         "  port = 3  \r\n"
         "Port=5\r\n"
         "Address=17\r\n"
         "\r\n"
         "[Other]\r\n"
         "Again=yes\r\n"
         "[Settings]\r\n"
         "Baudrate=19200\r\n"
         "Baudrate=38400",
         "; a comment\r\n"
         "[Other]\r\n"
         "Same=1\r\n"
         "Same=2\r\n"
         "\r\n"
         "[settings]\r\n"
         "  port = 3\r\n"
         "Port=5\r\n"
         "Address=17\r\n"
         "Equipament=4\r\n"
         "Parity=2\r\n"
         "DataBits=8\r\n"
         "StopBits=0\r\n"
         "LastPath=\r\n"
         "\r\n"
         "[Other]\r\n"
         "Again=yes\r\n"
         "[Settings]\r\n"
         "Baudrate=19200\r\n"
         "Baudrate=38400\r\n"
         "\r\n"
         "[Ports]\r\n"
         "COM1=/dev/ttyS0\r\n"
         "COM2=/dev/ttyS1\r\n"
         "COM3=/dev/ttyS2\r\n"
         "COM4=/dev/ttyS3\r\n"
         "COM5=/dev/ttyS4\r\n"
         "COM6=/dev/ttyS5\r\n"
         "COM7=/dev/ttyS6\r\n"
         "COM8=/dev/ttyS7\r\n"
         "\r\n"
         "[USB]\r\n"
         "Devices=\r\n",
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteProfile(c.text);
        CDownloaderApp app;
        app.LoadProfileSettings();
        if (c.problem) {
            EXPECT_NE(app.m_strProfileProblem.find(c.problem), std::string::npos) << app.m_strProfileProblem;
            // The refused texts say Port=3, so 9 shows that no part of them was used.
            EXPECT_EQ(app.m_comm.port, 9) << "the defaults";
        } else {
            EXPECT_EQ(app.m_strProfileProblem, "");
            EXPECT_EQ(app.m_comm.port, 3) << "the first of duplicated keys";
            EXPECT_EQ(app.m_comm.baudRate, 19200);
        }
        // Differs from the default 0, so every save here has a line to add.
        app.m_nEquipment = 4;
        app.SaveProfileSettings();
        const std::string now = ReadProfile(), want = c.written.empty() ? c.text : c.written;
        // Compared by hand because EXPECT_EQ would print both texts on failure, and some are about
        // 1 MiB; from 4096 bytes on only the size is shown.
        EXPECT_TRUE(now == want) << (now.size() < 4096 ? now : std::to_string(now.size()) + " bytes");
        EXPECT_EQ(ConfigFolderNames(), std::vector<std::string>{"Brisel.INI"});
    }
}

// A profile kept elsewhere through a link is written where the link points, and the
// link stays; one made read-only stays as it is.
TEST_F(ProfileTest, ALinkedProfileIsWrittenThroughAndAReadOnlyOneIsLeft)
{
    const std::string text = "[Settings]\nPort=3\nMine=kept\n";
    fs::create_directories(GetConfigFolder());
    fs::create_directories(m_root + "/dotfiles");
    const std::string target = m_root + "/dotfiles/Brisel.INI";
    // The relative link counts from the folder it lies in, not from the current one, so the save
    // has to resolve it the same way.
    for (const std::string& link : {target, std::string("../dotfiles/Brisel.INI")}) {
        SCOPED_TRACE(link);
        // Removes the link of the pass before, not its target, and does nothing on the first pass.
        fs::remove(GetProfilePath());
        std::ofstream(target, std::ios::binary) << text;
        ::chmod(target.c_str(), 0640);
        fs::create_symlink(link, GetProfilePath());
        CDownloaderApp app;
        app.LoadProfileSettings();
        EXPECT_EQ(app.m_comm.port, 3);
        app.m_nEquipment = 5;
        app.SaveProfileSettings();
        EXPECT_TRUE(fs::is_symlink(GetProfilePath()));
        EXPECT_EQ(fs::read_symlink(GetProfilePath()), link);
        // Equipament comes after the unknown key Mine, as added keys go to the end of the section.
        EXPECT_EQ(Slurp(target).rfind("[Settings]\nPort=3\nMine=kept\nEquipament=5\n", 0), 0u) << Slurp(target);
        // A new file put in place of the old one would have its own mode, so 0640 has to be
        // carried over.
        EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms(0640));
        EXPECT_EQ(ConfigFolderNames(), std::vector<std::string>{"Brisel.INI"});
        // The file's real folder must hold no temporary file either.
        EXPECT_EQ(std::distance(fs::directory_iterator(m_root + "/dotfiles"), fs::directory_iterator{}), 1);
    }

    // The link goes first, or WriteProfile would write through it into the dotfiles folder.
    fs::remove(GetProfilePath());
    WriteProfile(text);
    ::chmod(GetProfilePath().c_str(), 0444);
    CDownloaderApp app;
    app.LoadProfileSettings();
    EXPECT_EQ(app.m_comm.port, 3);
    // A change the save would have to write. Replacing a file by rename needs write permission on
    // the folder only, so the file's read-only mode does not stop that by itself; the save has to
    // respect it.
    app.m_comm.port = 9;
    app.SaveProfileSettings();
    EXPECT_EQ(ReadProfile(), text);
    EXPECT_EQ(fs::status(GetProfilePath()).permissions() & fs::perms::all, fs::perms(0444));
    EXPECT_EQ(ConfigFolderNames(), std::vector<std::string>{"Brisel.INI"});
}

}  // namespace
