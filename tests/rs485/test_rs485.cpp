// The RS-485 mode of a COM port: the request built from the settings, the settings
// read from the profile (and kept when it is written back), and a port without the
// mode refused at open with the reason, the line left as it was found.

#include "Rs485TestSettings.h"
#include "app/CCommSettingsDlg.h"
#include "app/CDownloaderApp.h"
#include "app/CommSettingsTemplate.h"
#include "app/CPortTestCommand.h"
#include "link/CModbusLink.h"
#include "platform/ProgramFolders.h"
#include "serial/PortDevices.h"
#include "serial/Rs485.h"
#include "support/CHeadlessDesktop.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <pty.h>
#include <sstream>
#include <termios.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// RTS high while sending is RTS_ON_SEND alone; an active-low enable is the other
// way round. The board's bus termination stays; the receiver is never left on while
// sending (the echo would be taken for the answer), nor 9-bit addressing.
TEST(Rs485Request, FlagsAndDelaysFromTheSettings)
{
    // The fourth case puts both masks into the found flags: the bits in kept must come through to
    // the request, and those in dropped must be gone although the port was found with them.
    const __u32 kept = SER_RS485_TERMINATE_BUS;
    const __u32 dropped = SER_RS485_RX_DURING_TX | SER_RS485_ADDRB | SER_RS485_ADDR_RECV | SER_RS485_ADDR_DEST;
    const struct
    {
        const char* what;
        Rs485Settings settings;
        __u32 foundFlags;
        // Compared as a whole, so a stray bit carried over from foundFlags fails a case just as a
        // missing bit does.
        __u32 flags;
    } cases[] = {
        {"RTS high while sending, from a port found off", On(0, 0), 0, SER_RS485_ENABLED | SER_RS485_RTS_ON_SEND},
        {"RTS low while sending", On(0, 0, true), 0, SER_RS485_ENABLED | SER_RS485_RTS_AFTER_SEND},
        {"delays", On(3, 100), 0, SER_RS485_ENABLED | SER_RS485_RTS_ON_SEND},
        {"termination kept, echo and addressing dropped", On(1, 1),
         kept | dropped | SER_RS485_ENABLED | SER_RS485_RTS_AFTER_SEND,
         kept | SER_RS485_ENABLED | SER_RS485_RTS_ON_SEND},
        {"found active low, asked high", On(0, 2), SER_RS485_ENABLED | SER_RS485_RTS_AFTER_SEND,
         SER_RS485_ENABLED | SER_RS485_RTS_ON_SEND},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        serial_rs485 found{};
        found.flags = c.foundFlags;
        // The found delays and address differ from every value the cases expect. A field copied
        // from the found state, instead of being set from the settings or cleared, therefore shows
        // at once.
        found.delay_rts_before_send = 50;
        found.delay_rts_after_send = 60;
        found.addr_recv = 7;
        const serial_rs485 rs = MakeSerialRs485(c.settings, found);
        EXPECT_EQ(rs.flags, c.flags);
        EXPECT_EQ(rs.delay_rts_before_send, c.settings.delayBeforeMs);
        EXPECT_EQ(rs.delay_rts_after_send, c.settings.delayAfterMs);
        EXPECT_EQ(rs.addr_recv, 0);
    }
}

// An unusable text does not make the parse fail: its field stays at the default, and the reason is
// kept in the settings for Problem() to give, so that a later open can be refused with it.
TEST(Rs485Settings, ProfileKeysAreReadStrictly)
{
    using T = Rs485ProfileTexts;
    const auto off = Rs485Settings{};
    const struct
    {
        const char* what;
        // The texts stand in the order RS485, DelayBefore, DelayAfter, RtsOnSend.
        T texts;
        bool enabled;
        unsigned before, after;
        bool low;
        const char* problem;  // "" none
    } cases[] = {
        {"no keys", T{}, false, 0, 0, false, ""},
        {"on", T{"1", {}, {}, {}}, true, 0, 0, false, ""},
        {"off with an empty value", T{"", "5", "5", {}}, false, 5, 5, false, ""},
        {"on with delays and RTS low", T{"1", "2", "100", "0"}, true, 2, 100, true, ""},
        {"empty delays are 0", T{"1", "", "", ""}, true, 0, 0, false, ""},
        {"neither 0 nor 1 turns it on, with the reason", T{"yes", {}, {}, {}}, true, 0, 0, false,
         "COM3.RS485=yes in the profile is neither 1 (RS-485 on) nor 0 (off)"},
        {"a delay over the kernel's bound", T{"1", "101", {}, {}}, true, 0, 0, false,
         "COM3.RS485.DelayBefore=101 in the profile is no delay the port takes; give 0 to 100 ms"},
        {"not a number", T{"1", {}, "-1", {}}, true, 0, 0, false,
         "COM3.RS485.DelayAfter=-1 in the profile is no delay the port takes; give 0 to 100 ms"},
        {"a bad polarity", T{"1", {}, {}, "low"}, true, 0, 0, false,
         "COM3.RS485.RtsOnSend=low in the profile is neither 1 (RTS high while sending) nor 0 (low)"},
        {"a bad delay of a port left off is kept, not in the way", T{"0", "x", {}, {}}, false, 0, 0, false,
         "COM3.RS485.DelayBefore=x in the profile is no delay the port takes; give 0 to 100 ms"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Rs485Settings s = ParseRs485Settings("COM3", c.texts);
        // An unusable RS485 text counts as on. "yes" gives true together with a reason, so the
        // port is refused later rather than opened quietly without the mode.
        EXPECT_EQ(s.bEnabled, c.enabled);
        // A delay out of range is dropped, not clamped: 101 gives 0 and a reason, not 100.
        EXPECT_EQ(s.delayBeforeMs, c.before);
        EXPECT_EQ(s.delayAfterMs, c.after);
        // The key and the field have opposite senses: RtsOnSend=0 gives true here, while a
        // missing, empty or unusable text leaves RTS high while sending.
        EXPECT_EQ(s.bRtsLowOnSend, c.low);
        EXPECT_EQ(s.Problem(), c.problem);
    }
    EXPECT_EQ(ParseRs485Settings("COM1", {}), off);
}

// The two delays are taken together or not at all: plain digits, one comma, both from 0 to 100.
// Unlike the profile keys, an empty delay is refused here, and so is a number too large for 32
// bits.
TEST(Rs485Settings, CommandLineDelays)
{
    const struct
    {
        const char* text;
        bool ok;
        unsigned before, after;
    } cases[] = {
        {"0,0", true, 0, 0},   {"1,2", true, 1, 2},  {"100,100", true, 100, 100}, {"101,0", false, 0, 0},
        {"1", false, 0, 0},    {",1", false, 0, 0},  {"1,", false, 0, 0},         {"1,2,3", false, 0, 0},
        {" 1,2", false, 0, 0}, {"+1,2", false, 0, 0}, {"99999999999,1", false, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // 77 is a valid delay that no case expects. With "1," or "1,2,3" the first number is
        // readable, yet before must still hold 77 afterwards, so nothing may be stored until the
        // whole text has passed.
        unsigned before = 77, after = 77;
        EXPECT_EQ(ParseRs485Delays(c.text, before, after), c.ok);
        EXPECT_EQ(before, c.ok ? c.before : 77u) << "a refused text changes nothing";
        EXPECT_EQ(after, c.ok ? c.after : 77u);
    }
}

// Gives each test a configuration folder of its own, so that the profile read and written is never
// the user's, and clears the port tables, which outlive a single test.
class Rs485ProfileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not
        // a pointer to a literal.
        char pattern[] = "/tmp/brisel-rs485-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_root = pattern;
        ::setenv("XDG_CONFIG_HOME", m_root.c_str(), 1);
    }
    void TearDown() override
    {
        // BindDevices fills the tables for several ports at once, so the whole range is cleared; a
        // mode left on one port would reach the next test that opens it.
        for (int port = kFirstComPort; port <= kLastComPort; ++port) {
            SetPortDevice(port, "");
            SetPortRs485(port, {});
        }
        fs::remove_all(m_root);
    }
    // Read in binary, so the comparison sees the very bytes written. A missing file gives an empty
    // string, which then fails the searches.
    static std::string ReadProfile()
    {
        std::ifstream in(GetProfilePath(), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::string m_root;
};

// The keys come in force at the start, as the COM mapping does, and a write-back
// (the window's Settings, its close) keeps them as the user wrote them.
TEST_F(Rs485ProfileTest, KeysAreReadBoundAndKeptOnWriteBack)
{
    // COM2's four keys amount to On(2, 3, true). Its lower-case key with blanks around the sign,
    // and COM6's unusable delay, are there to show that a write-back does not tidy them up.
    const std::string text = "[Settings]\nPort=2\n"
                             "[Ports]\n"
                             "COM2=/dev/ttymxc1\n"
                             "com2.rs485 = 1\n"
                             "COM2.RS485.DelayBefore=2\n"
                             "COM2.RS485.DelayAfter=3\n"
                             "COM2.RS485.RtsOnSend=0\n"
                             "COM5.RS485=1\n"
                             "COM6.RS485=0\n"
                             "COM6.RS485.DelayAfter=abc\n";
    // An ofstream creates the file but not its folder.
    fs::create_directories(GetConfigFolder());
    // The stream is a temporary: it is flushed and closed at the end of this statement, before the
    // profile is loaded.
    std::ofstream(GetProfilePath(), std::ios::binary) << text;

    CDownloaderApp app;
    app.LoadProfileSettings();
    // The array is indexed by COM number, so element 2 is COM2.
    EXPECT_EQ(app.m_rs485[2], On(2, 3, true));
    EXPECT_EQ(app.m_rs485[5], On(0, 0));
    EXPECT_FALSE(app.m_rs485[6].bEnabled);
    EXPECT_FALSE(app.m_rs485[1].bEnabled);
    EXPECT_FALSE(GetPortRs485(2).bEnabled) << "loading binds nothing";
    // Loading fills only the application's own array; this second step hands the settings to the
    // table behind GetPortRs485, so it has to follow the load.
    app.BindDevices();
    EXPECT_EQ(GetPortRs485(2), On(2, 3, true));
    EXPECT_EQ(GetPortRs485(5), On(0, 0));
    EXPECT_FALSE(GetPortRs485(6).bEnabled);

    // The text above has no Baudrate key. Finding 38400 in the file later proves that the save
    // really wrote it, and that the RS-485 keys did not merely survive an untouched file.
    app.m_comm.baudRate = 38400;
    app.SaveProfileSettings();
    const std::string written = ReadProfile();
    // Searched as one block, so the order, letter case and blanks of the keys must all have been
    // kept, not just their values.
    EXPECT_NE(written.find("com2.rs485 = 1\n"
                           "COM2.RS485.DelayBefore=2\n"
                           "COM2.RS485.DelayAfter=3\n"
                           "COM2.RS485.RtsOnSend=0\n"
                           "COM5.RS485=1\n"
                           "COM6.RS485=0\n"
                           "COM6.RS485.DelayAfter=abc\n"),
              std::string::npos)
        << written;
    EXPECT_NE(written.find("Baudrate=38400\n"), std::string::npos) << written;
    // A second instance starts from the written file alone, so equal arrays mean that nothing was
    // lost between saving and loading.
    CDownloaderApp again;
    again.LoadProfileSettings();
    EXPECT_EQ(again.m_rs485, app.m_rs485);
}

// A pseudo-terminal has no RS-485 mode: the open fails with the ioctl's reason and
// says so as the download says it, the line is as it was, and the port is free for
// the next open (not left exclusive).
TEST(Rs485Port, APortWithoutTheModeIsRefusedAtOpenAndLeftAsFound)
{
    // Both ends stay open to the end of the test. Terminal settings belong to the line and not to
    // a descriptor, so slave shows what the port under test did to it through its own descriptor.
    int master = -1, slave = -1;
    char name[256] = {};
    ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
    termios found{};
    ASSERT_EQ(::tcgetattr(slave, &found), 0);
    CHeadlessDesktop desktop;
    SetDesktop(&desktop);
    SetPortDevice(3, name);
    // Must be set before the open, which is where the mode is asked for.
    SetPortRs485(3, On(1, 1));

    CommSettings comm;
    comm.port = 3;
    {
        CModbusLink link(1);
        EXPECT_FALSE(link.Open(3, nullptr, 256, 256));
        EXPECT_FALSE(link.IsPortOpen());
        // ENOTTY is what a terminal without the request answers; its system text is the one in
        // parentheses in the diagnosis below.
        EXPECT_EQ(link.GetRs485Error(), ENOTTY);
        // The reason is taken from the link, so this needs the same link whose open has just
        // failed.
        EXPECT_EQ(CPortTestCommand::DiagnoseLink(link, comm, false),
                  "the port " + std::string(name) +
                      " has no RS-485 mode (Inappropriate ioctl for device); its driver cannot switch a transceiver "
                      "by RTS: use a port with RS-485 support, or turn RS-485 off for COM3 (--no-rs485, or "
                      "COM3.RS485=0 in the profile)");
    }
    termios after{};
    ASSERT_EQ(::tcgetattr(slave, &after), 0);
    // A new pty starts with line editing and echo on, which raw mode clears, so a port that forgot
    // to restore the line would differ here.
    EXPECT_EQ(after.c_lflag, found.c_lflag) << "the raw mode set at open was put back";
    EXPECT_EQ(after.c_iflag, found.c_iflag);

    // A profile value that cannot be used is said instead of the ioctl's answer.
    Rs485Settings bad = On(0, 0);
    // Entered by hand in the words the parser uses. The other values are usable, so this text
    // alone is the cause of the refusal.
    bad.badDelay = "COM3.RS485.DelayBefore=x in the profile is no delay the port takes; give 0 to 100 ms";
    SetPortRs485(3, bad);
    {
        CModbusLink link(1);
        EXPECT_FALSE(link.Open(3, nullptr, 256, 256));
        EXPECT_EQ(link.GetRs485Error(), kRs485BadSetting);
        EXPECT_EQ(CPortTestCommand::DiagnoseLink(link, comm, false),
                  "the port " + std::string(name) + " is not put in RS-485 mode: " + bad.badDelay);
        // The command opens the port itself, which works beside link because the refused open left
        // link holding nothing. Both ways must report the refusal in the same words.
        const PortTestResult test = CPortTestCommand(3).Run();
        EXPECT_FALSE(test.bUsable);
        EXPECT_EQ(test.diagnosis, CPortTestCommand::DiagnoseLink(link, comm, false));

        // Off again, the same port opens on the same link, and the refusal is gone.
        SetPortRs485(3, {});
        EXPECT_TRUE(CPortTestCommand(3).Run().bUsable);
        // The slave descriptor keeps the line alive between opens. An exclusive mark left by a
        // refused open would thus persist and turn an ordinary user away here.
        EXPECT_TRUE(link.Open(3, nullptr, 256, 256));
        // This link still held kRs485BadSetting from its last attempt; a successful open has to
        // reset it.
        EXPECT_EQ(link.GetRs485Error(), 0);
        link.Close();
    }

    SetPortDevice(3, "");
    // The desktop is a local object, so the global pointer to it is cleared before it goes out of
    // scope.
    SetDesktop(nullptr);
    ::close(master);
    ::close(slave);
}

// The settings dialog's lists with their own entries; the texts it was given.
class CStatusView : public ICommSettingsView
{
public:
    void SetItemText(int id, const std::string& text) override { texts[id] = text; }
    void ShowItem(int, bool) override {}
    void AddListText(int, const std::string&) override {}
    // Without a selection the answer is -1, for which GetListText returns an empty string, so the
    // two can be chained.
    int GetCurSel(int id) const override { return selected.count(id) ? selected.at(id) : -1; }
    void SetCurSel(int id, int index) override { selected[id] = index; }
    std::string GetListText(int id, int index) const override
    {
        // The entries come from the dialog template. Texts passed to AddListText are ignored, so
        // they cannot be read back here.
        for (const DialogControl& c : GetCommSettingsTemplate().controls)
            if (c.id == id && index >= 0 && index < static_cast<int>(c.entries.size()))
                return c.entries[static_cast<std::size_t>(index)];
        return {};
    }
    std::map<int, std::string> texts;
    std::map<int, int> selected;
};

// The window cannot set RS-485, but its port test says when the profile's asks for a
// mode the port does not have, rather than "Serial port ok" before a failed download.
TEST(Rs485Port, SettingsDialogSaysWhenThePortHasNotTheModeAsked)
{
    int master = -1, slave = -1;
    char name[256] = {};
    ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
    CHeadlessDesktop desktop;
    SetDesktop(&desktop);
    SetPortDevice(2, name);
    CommSettings comm;
    comm.port = 2;
    comm.baudRate = 38400;
    comm.parity = 2;
    comm.dataBits = 8;
    comm.stopBits = 0;
    // The first case shows that the pty passes the test with RS-485 off; the errors in the other
    // two are therefore due to the mode alone.
    const struct
    {
        Rs485Settings settings;
        const char* status;
    } cases[] = {
        {{}, "Serial port ok"},
        {On(1, 1), "Serial port with error\nThe port has no RS-485 mode (COM2.RS485=1 in the profile)"},
        {ParseRs485Settings("COM2", {"on", {}, {}, {}}),
         "Serial port with error\nRS-485: COM2.RS485=on in the profile is neither 1 (RS-485 on) nor 0 (off)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        // Has to precede OnInitDialog, which tests the port and sets the status. The dialog and
        // view are new in each round, so a status from the round before cannot pass for this one.
        SetPortRs485(2, c.settings);
        CCommSettingsDlg dlg(comm);
        CStatusView view;
        dlg.OnInitDialog(view);
        // If no status was set, operator[] yields an empty text and the comparison fails.
        EXPECT_EQ(view.texts[IDC_COMM_STATUS], c.status);
    }
    SetPortRs485(2, {});
    SetPortDevice(2, "");
    SetDesktop(nullptr);
    ::close(master);
    ::close(slave);
}

}  // namespace
