// The Communication Settings dialog's rules, on a view without a window: the
// lists are the dialog's own entries, and every probe is recorded.

#include "app/CCommSettingsDlg.h"
#include "app/CDownloaderApp.h"
#include "app/CommSettingsTemplate.h"
#include "app/SettingsCommand.h"
#include "serial/CSerialPort.h"
#include "serial/PortDevices.h"
#include "support/CHeadlessDesktop.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <map>
#include <set>
#include <sys/ioctl.h>
#include <unistd.h>
#include <vector>

namespace {

// The dialog's controls as data: entries from the template, a selection per list,
// visibility and text per control.
class CListView : public ICommSettingsView
{
public:
    // Copies each list's entries out of the dialog template, so that entries the dialog adds later
    // stay in this one view. Lists start at -1, which means no selection, and nothing is hidden,
    // so whatever a test finds selected or hidden was put there by the dialog or by the test
    // itself.
    CListView()
    {
        for (const DialogControl& c : GetCommSettingsTemplate().controls) {
            if (c.kind == DialogControl::List || c.kind == DialogControl::SortedList)
                m_lists[c.id] = {c.entries, -1};
            // Controls with a negative id cannot be told apart by it, so they get no text entry.
            if (c.id >= 0)
                m_texts[c.id] = c.text;
        }
    }

    void SetItemText(int id, const std::string& text) override { m_texts[id] = text; }
    void ShowItem(int id, bool show) override
    {
        if (show)
            m_hidden.erase(id);
        else
            m_hidden.insert(id);
    }
    // at() throws for an id that is no list of the template, so a wrong id fails the test instead
    // of reading as "no selection".
    int GetCurSel(int id) const override { return m_lists.at(id).selection; }
    void SetCurSel(int id, int index) override
    {
        List& l = m_lists.at(id);
        // An index outside the entries clears the selection, as a combo box does, and does not
        // keep the old one. The tests with out-of-range stored values rely on this.
        l.selection = index >= 0 && index < int(l.entries.size()) ? index : -1;
    }
    std::string GetListText(int id, int index) const override
    {
        const List& l = m_lists.at(id);
        // With no selection the index is -1 and the text comes back empty, which is why the
        // expected tables write "" for a list without a choice.
        return index >= 0 && index < int(l.entries.size()) ? l.entries[index] : std::string();
    }
    // Adds at the end whatever the list's kind, so the order seen by Entries() is the order in
    // which the dialog added them.
    void AddListText(int id, const std::string& text) override { m_lists.at(id).entries.push_back(text); }
    std::vector<std::string> Entries(int id) const { return m_lists.at(id).entries; }

    // What the user does: pick an entry, the dialog hears of it.
    void Choose(CCommSettingsDlg& dlg, int id, int index)
    {
        // The selection has to change before the handler runs, because the handler is given this
        // view to read it from. The port and address lists notify the dialog; for another list
        // Choose does no more than SetCurSel.
        SetCurSel(id, index);
        if (id == IDC_COMM_PORT)
            dlg.OnSelChangePort(*this);
        if (id == IDC_COMM_ADDRESS)
            dlg.OnSelChangeAddress(*this);
    }
    std::string Selected(int id) const { return GetListText(id, GetCurSel(id)); }
    bool Hidden(int id) const { return m_hidden.count(id) != 0; }
    std::string Text(int id) const { return m_texts.at(id); }

private:
    struct List
    {
        std::vector<std::string> entries;
        int selection;
    };
    std::map<int, List> m_lists;
    std::map<int, std::string> m_texts;
    std::set<int> m_hidden;
};

// The defaults are 9600 bit/s, even parity, 8 data bits and 1 stop bit. Parity counts 0 none, 1
// odd, 2 even; stop bits are a code, not a number: 0 is 1, 1 is 1.5 and 2 is 2. Address 0 is
// outside the dialog's list and is turned into 1 when the dialog opens.
CommSettings Stored(int port, int baud = 9600, int parity = 2, int dataBits = 8, int stopBits = 0, int address = 0)
{
    CommSettings s;
    s.port = port;
    s.baudRate = baud;
    s.parity = static_cast<std::uint8_t>(parity);
    s.dataBits = static_cast<std::uint8_t>(dataBits);
    s.stopBits = static_cast<std::uint8_t>(stopBits);
    s.address = address;
    return s;
}

// Stands in for the port test: it notes the ports asked for, in order, and passes those in usable.
// Left empty, usable makes every probe fail.
struct Probes
{
    std::vector<int> asked;
    std::set<int> usable;
    CCommSettingsDlg::ProbeFunction Function()
    {
        // The function holds a pointer to this object, so a Probes must outlive the dialog it is
        // given to and must not be moved meanwhile.
        return [this](int port) {
            asked.push_back(port);
            return usable.count(port) != 0;
        };
    }
};

// The controls that make sense for a serial port alone. They must vanish together for USB and
// return together for a COM port.
const std::vector<int> kSerialItems{1015, 1016, 1017, 1018, 1019, 11049, 11050, 11051, 11052, 11053};

TEST(CommSettingsDlg, InitialisationSelectsTheStoredValues)
{
    struct Case
    {
        CommSettings stored;
        std::string port, address, baud, parity, dataBits, stopBits;
    };
    // An empty string marks a value beyond the ends of its list. Data bits run from 4 to 8, so 9
    // and 3 both select nothing, while 4 selects the first entry. Address 31 is one past the last,
    // and port 12 is not COM12: ports above COM8 have values of their own, given by
    // PortOfComNumber.
    const Case cases[] = {
        {Stored(3, 19200, 1, 7, 2, 12), "COM3", "12", "19200", "Odd", "7", "2"},
        {Stored(0, 9600, 2, 8, 0, 0), "COM1", "1", "9600", "Even", "8", "1"},      // port, address 0 become 1
        {Stored(1, 4800, 0, 4, 1, -3), "COM1", "1", "9600", "No", "4", "1.5"},     // unknown rate: the first
        {Stored(1, 3), "COM1", "1", "38400", "Even", "8", "1"},                     // first that begins with "3"
        {Stored(1, 9600, 5, 9, 3), "COM1", "1", "9600", "", "", ""},                // outside: no selection
        {Stored(12, 9600, 2, 3, 0, 31), "", "", "9600", "Even", "", "1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.port + "/" + c.baud);
        CListView view;
        CCommSettingsDlg dlg(c.stored, [](int) { return true; });
        dlg.OnInitDialog(view);
        EXPECT_EQ(view.Selected(IDC_COMM_PORT), c.port);
        EXPECT_EQ(view.Selected(IDC_COMM_ADDRESS), c.address);
        EXPECT_EQ(view.Selected(IDC_COMM_BAUDRATE), c.baud);
        EXPECT_EQ(view.Selected(IDC_COMM_PARITY), c.parity);
        EXPECT_EQ(view.Selected(IDC_COMM_DATABITS), c.dataBits);
        EXPECT_EQ(view.Selected(IDC_COMM_STOPBITS), c.stopBits);
    }
}

// COM ports above COM8 come after COM1 ... COM8 and USB, by number; the one stored is
// listed and chosen even while its adapter is away; a high entry chosen stands for
// its port, and the nine of the template keep their positions.
TEST(CommSettingsDlg, PortsAboveCom8FollowTheTemplatesEntries)
{
    const std::vector<std::string> nine{"COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7", "COM8", "USB"};
    // Builds the expected list: the nine fixed entries first, then the given ones in the order
    // passed.
    const auto with = [&](std::vector<std::string> more) {
        std::vector<std::string> all = nine;
        all.insert(all.end(), more.begin(), more.end());
        return all;
    };
    struct Case
    {
        int stored;
        std::vector<int> present;
        std::vector<std::string> entries;
        std::string selected;
    };
    // The stored value is a port value, while present holds COM numbers. The two part at 9: port
    // value 9 is USB, so COM9 has to be written PortOfComNumber(9). In the last case 0 and 256 lie
    // outside the COM numbers and 7 is already among the nine, so nothing is added.
    const Case cases[] = {
        {3, {}, nine, "COM3"},
        {3, {12, 31}, with({"COM12", "COM31"}), "COM3"},
        {PortOfComNumber(31), {12, 31}, with({"COM12", "COM31"}), "COM31"},
        {PortOfComNumber(40), {12}, with({"COM12", "COM40"}), "COM40"},
        {PortOfComNumber(9), {9}, with({"COM9"}), "COM9"},
        {9, {10}, with({"COM10"}), "USB"},
        // What no COM port is stays off the list.
        {1, {0, 7, 256}, nine, "COM1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.selected);
        Probes probes;
        CListView view;
        CCommSettingsDlg dlg(Stored(c.stored), probes.Function(), [&] { return c.present; });
        dlg.OnInitDialog(view);
        EXPECT_EQ(view.Entries(IDC_COMM_PORT), c.entries);
        EXPECT_EQ(view.Selected(IDC_COMM_PORT), c.selected);
        // Listing the present ports must not probe them: opening the dialog tests the stored port
        // and no other.
        EXPECT_EQ(probes.asked, std::vector<int>{c.stored});
    }

    Probes probes;
    CListView view;
    CCommSettingsDlg dlg(Stored(2), probes.Function(), [] { return std::vector<int>{12, 31}; });
    dlg.OnInitDialog(view);
    // The nine fixed entries take positions 0 to 8, so COM12 is at 9 and COM31 at 10. Above
    // position 8 the port can no longer be had as position plus one.
    view.Choose(dlg, IDC_COMM_PORT, 10);
    EXPECT_EQ(dlg.m_comm.port, PortOfComNumber(31));
    EXPECT_FALSE(view.Hidden(11050)) << "a serial port's parameters are shown";
    view.Choose(dlg, IDC_COMM_PORT, 8);
    EXPECT_EQ(dlg.m_comm.port, 9);
    EXPECT_TRUE(view.Hidden(11050));
    view.Choose(dlg, IDC_COMM_PORT, 9);
    EXPECT_EQ(dlg.m_comm.port, PortOfComNumber(12));
    view.Choose(dlg, IDC_COMM_PORT, 7);
    EXPECT_EQ(dlg.m_comm.port, 8);
    // One probe for the stored port when the dialog opens, then one for each change, asked by port
    // value and not by list position.
    EXPECT_EQ(probes.asked, (std::vector<int>{2, PortOfComNumber(31), 9, PortOfComNumber(12), 8}));
}

TEST(CommSettingsDlg, StatusLineTellsWhetherThePortPassedItsTest)
{
    struct Case
    {
        int port;
        bool usable;
        const char* text;
    };
    const Case cases[] = {
        {2, true, "Serial port ok"},
        {2, false, "Serial port with error"},
        {9, true, "USB port ok"},
        {9, false, "USB port with error. No device connected."},
    };
    for (const Case& c : cases) {
        Probes probes;
        if (c.usable)
            probes.usable.insert(c.port);
        CListView view;
        CCommSettingsDlg dlg(Stored(c.port), probes.Function());
        dlg.OnInitDialog(view);
        EXPECT_EQ(view.Text(IDC_COMM_STATUS), c.text);
        EXPECT_EQ(probes.asked, std::vector<int>{c.port});
    }
}

TEST(CommSettingsDlg, UsbHidesTheSerialParametersAndAComPortShowsThemAgainAsTheyWere)
{
    Probes probes;
    CListView view;
    CCommSettingsDlg dlg(Stored(9, 19200, 1, 7, 2, 4), probes.Function());
    dlg.OnInitDialog(view);
    for (int id : kSerialItems)
        EXPECT_TRUE(view.Hidden(id)) << id;
    // The port list has to stay visible under USB, or the user could not get back to a COM port.
    EXPECT_FALSE(view.Hidden(IDC_COMM_PORT));
    EXPECT_FALSE(view.Hidden(IDC_COMM_STATUS));

    view.Choose(dlg, IDC_COMM_PORT, 4);  // COM5
    for (int id : kSerialItems)
        EXPECT_FALSE(view.Hidden(id)) << id;
    // Hiding must not reset the lists: the values stored along with USB are still selected when
    // the controls return.
    EXPECT_EQ(view.Selected(IDC_COMM_ADDRESS), "4");
    EXPECT_EQ(view.Selected(IDC_COMM_BAUDRATE), "19200");
    EXPECT_EQ(view.Selected(IDC_COMM_STOPBITS), "2");

    view.Choose(dlg, IDC_COMM_PORT, 8);  // USB again
    for (int id : kSerialItems)
        EXPECT_TRUE(view.Hidden(id)) << id;
    EXPECT_EQ(dlg.m_comm.port, 9);
}

TEST(CommSettingsDlg, ChoosingAPortTestsItOnceAndTheSamePortAgainNotAtAll)
{
    Probes probes;
    // The stored port 2 fails its test, so the "ok" read after choosing position 5 (port 6) can
    // only come from the new probe.
    probes.usable = {6};
    CListView view;
    CCommSettingsDlg dlg(Stored(2), probes.Function());
    dlg.OnInitDialog(view);
    view.Choose(dlg, IDC_COMM_PORT, 5);
    EXPECT_EQ(view.Text(IDC_COMM_STATUS), "Serial port ok");
    view.Choose(dlg, IDC_COMM_PORT, 5);
    // The second choice of position 5 leaves the port at 6, and the dialog asks for no further
    // probe.
    EXPECT_EQ(probes.asked, (std::vector<int>{2, 6}));
    EXPECT_EQ(dlg.m_comm.port, 6);
}

TEST(CommSettingsDlg, OkReadsTheLineParametersFromTheLists)
{
    CListView view;
    // The probe fails throughout, which shows that an unusable port does not keep OK from taking
    // over the settings.
    CCommSettingsDlg dlg(Stored(1), [](int) { return false; });
    dlg.OnInitDialog(view);
    // The address goes through Choose because the dialog hears of its changes; the four lists
    // below are set silently and are read when OnOK runs. Position 29 is address 30, as the
    // addresses start at 1.
    view.Choose(dlg, IDC_COMM_ADDRESS, 29);
    view.SetCurSel(IDC_COMM_BAUDRATE, 2);
    view.SetCurSel(IDC_COMM_PARITY, 1);
    view.SetCurSel(IDC_COMM_DATABITS, 0);
    view.SetCurSel(IDC_COMM_STOPBITS, 1);
    dlg.OnOK(view);
    EXPECT_EQ(dlg.m_comm.address, 30);
    EXPECT_EQ(dlg.m_comm.baudRate, 38400);
    EXPECT_EQ(dlg.m_comm.parity, 1);
    // Data bits are the position plus 4, so position 0 gives 4; parity and stop bits are the
    // position itself.
    EXPECT_EQ(dlg.m_comm.dataBits, 4);
    EXPECT_EQ(dlg.m_comm.stopBits, 1);
}

TEST(CommSettingsDlg, OkWithEmptyListsGivesTheWrappedPositions)
{
    CListView view;
    // Parity 7, 200 data bits and stop bits 9 all miss their lists, so these three open without a
    // selection.
    CCommSettingsDlg dlg(Stored(1, 9600, 7, 200, 9), [](int) { return false; });
    dlg.OnInitDialog(view);
    dlg.OnOK(view);
    // Position -1 stored in a byte wraps to 255; for data bits the 4 is added first, and -1 + 4
    // gives 3. The baud rate had a valid selection and is unchanged.
    EXPECT_EQ(dlg.m_comm.parity, 255);
    EXPECT_EQ(dlg.m_comm.dataBits, 3);
    EXPECT_EQ(dlg.m_comm.stopBits, 255);
    EXPECT_EQ(dlg.m_comm.baudRate, 9600);
}

// The desktop is declared before the app and so outlives it. SetUp registers it after both are
// built, and TearDown takes the pointer back before the desktop is destroyed.
struct SettingsCommand : testing::Test
{
    CHeadlessDesktop desktop;
    CDownloaderApp app;
    void SetUp() override { SetDesktop(&desktop); }
    void TearDown() override { SetDesktop(nullptr); }
};

TEST_F(SettingsCommand, CancelKeepsTheSettingsEvenAfterPortsWereProbed)
{
    app.m_comm = Stored(0, 4800, 1, 7, 1, 0);
    Probes probes;
    // The callback plays the modal dialog: its return value stands for OK (true) or Cancel
    // (false), and OnSettings passes it on.
    const bool stored = OnSettings(
        app,
        [](CCommSettingsDlg& dlg) {
            CListView view;
            dlg.OnInitDialog(view);
            view.Choose(dlg, IDC_COMM_PORT, 8);
            return false;
        },
        probes.Function());
    EXPECT_FALSE(stored);
    // Port 0 became 1 inside the dialog, as the first probe shows, and then 9. Neither reaches the
    // app, since the dialog works on a copy that Cancel drops.
    EXPECT_EQ(app.m_comm.port, 0);
    EXPECT_EQ(app.m_comm.baudRate, 4800);
    EXPECT_EQ(probes.asked, (std::vector<int>{1, 9}));
    EXPECT_TRUE(desktop.BoxTexts().empty());
}

TEST_F(SettingsCommand, OkStoresTheCopyAndTellsWhetherThePortIsUsable)
{
    struct Case
    {
        int choose;  // port list position
        bool usable;
        const char* caption;
        const char* text;
    };
    const Case cases[] = {
        {2, true, "Status Serial", "COM3 avaliable"},
        {4, false, "Status Serial", "COM5 not avaliable"},
        {8, true, "Status USB", "USB connected"},
        {8, false, "Status USB", "USB not connected"},
    };
    for (const Case& c : cases) {
        // Log() is compared as a whole below, so the boxes of the case before have to go first.
        desktop.ClearEvents();
        app.m_comm = Stored(0);
        const bool stored = OnSettings(
            app,
            [&](CCommSettingsDlg& dlg) {
                CListView view;
                dlg.OnInitDialog(view);
                view.Choose(dlg, IDC_COMM_PORT, c.choose);
                dlg.OnOK(view);
                return true;
            },
            [&](int) { return c.usable; });
        EXPECT_TRUE(stored);
        // Holds for positions 0 to 8, where the nine fixed entries stand in port order: position 2
        // is COM3, position 8 is USB with port 9.
        EXPECT_EQ(app.m_comm.port, c.choose + 1);
        EXPECT_EQ(app.m_comm.address, 1);
        // Exactly one box may appear, and its text follows the probe's answer. OK stores the
        // settings even when the port is unusable.
        EXPECT_EQ(desktop.Log(), std::vector<std::string>{std::string("box|") + c.caption + "|0|" + c.text});
    }
}

TEST(CommSettingsProbe, SerialProbeFailsForAPortThatDoesNotExistOrIsOutsideTheList)
{
    // The dialog turns a stored 0 into 1 before it probes; the probe itself makes no such
    // correction and refuses 0.
    EXPECT_FALSE(CCommSettingsDlg::ProbePort(0));
    EXPECT_FALSE(CCommSettingsDlg::ProbePort(12));
}

// A terminal outlives its last descriptor when something else holds it (the
// simulated drive's pty): an exclusive mode left on it would make every later
// open by an ordinary user fail, so the probe, then the download, would not find
// the port any more.
TEST(CommSettingsProbe, APortIsLeftOpenableByOthersAfterTheProbeAndAfterUse)
{
    // The master stays open until the end of the test. It keeps the terminal alive between the
    // opens below, so a leftover exclusive mode would still be there to be seen.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    SetPortDevice(4, ::ptsname(master));
    // Gives 0 when the terminal is open to others. An exclusive terminal gives 1 to a privileged
    // user, who can open it all the same, and -1 to an ordinary one, whose open fails; comparing
    // with 0 therefore works for both.
    auto exclusive = [] {
        const int fd = ::open(GetPortDevice(4).c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        int state = -1;
        if (fd >= 0) {
            ::ioctl(fd, TIOCGEXCL, &state);
            ::close(fd);
        }
        return state;
    };

    EXPECT_TRUE(CCommSettingsDlg::ProbePort(4));
    EXPECT_EQ(exclusive(), 0) << "after the probe";
    // A second probe checks that the first left nothing behind that stops the program's own next
    // open.
    EXPECT_TRUE(CCommSettingsDlg::ProbePort(4));

    CSerialPort port;
    ASSERT_TRUE(port.OpenPort(4, nullptr, 64, 64));
    port.ClosePort();
    EXPECT_EQ(exclusive(), 0) << "after the port was closed";

    SetPortDevice(4, "");
    ::close(master);
}

} // namespace
