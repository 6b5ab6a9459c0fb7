// The main window with its real wx controls: the Equipment list, Open with each
// file kind, the command states, a close during a command, the profile at close,
// the settings dialog and the About box.

#include "GuiFixtures.h"
#include "GuiTest.h"

#include "app/CDownloaderApp.h"
#include "app/CommSettingsTemplate.h"
#include "app/Resources.h"
#include "catalogue/Catalogue.h"
#include "gui/CCommSettingsView.h"
#include "gui/CFirmwareFileDialog.h"
#include "gui/CMainFrame.h"
#include "gui/CWxDesktop.h"
#include "platform/ProgramFolders.h"

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/filedlg.h>
#include <wx/menu.h>
#include <wx/statusbr.h>
#include <wx/textctrl.h>
#include <wx/weakref.h>

#include <algorithm>
#include <fcntl.h>
#include <cstdlib>
#include <filesystem>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Drives a real main window by sending it the events a user would cause, then checks three things:
// its controls, the state in theApp() and the profile on disk. A case first writes its profile,
// then opens the window, sends commands, closes it and reads the profile back. Modal dialogs are
// answered by expectation objects whose handlers run while the command that opened the dialog is
// still on the stack, so they can also look at the window in mid-command. The settings cases add a
// pseudo-terminal as a port that opens. One case also starts the command-line program, which finds
// the same profile through the environment passed on here.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// The window is not opened in SetUp, so that a case can write its profile first. The scratch
// folder is declared first and so destroyed last, after the desktop and the window reference.
struct MainWindow : testing::Test
{
    CGuiScratch scratch;
    CWxDesktop desktop;
    // The reference turns null when the window is destroyed. Cases rely on this:
    // EXPECT_FALSE(frame) means that the window is really gone, not merely hidden.
    wxWeakRef<CMainFrame> frame;

    void SetUp() override { SetDesktop(&desktop); }

    void TearDown() override
    {
        // A case may have closed the window already, in which case the reference is null. The
        // forced close cannot be vetoed, so a case that failed halfway leaves no window to the
        // next one.
        if (frame)
            frame->Close(true);
        // wx deletes a closed top-level window later, from idle processing. The events are flushed
        // while the desktop is still installed, because the window was built on it.
        FlushEvents();
        SetDesktop(nullptr);
    }

    void OpenWindow()
    {
        // Application state is global, so it is reset before the window is built. Without this a
        // case, or a second window in the same case, would start with the model, path and settings
        // of the one before.
        theApp() = CDownloaderApp{};
        frame = new CMainFrame(desktop);
        frame->Show();
        FlushEvents();
    }

    // Hands the menu event straight to the window, without going through the menu. A disabled menu
    // item therefore does not stop it, which lets the busy case reach the handlers the way an
    // accelerator does.
    void Command(UINT id)
    {
        wxCommandEvent e(wxEVT_MENU, CMainFrame::CommandId(id));
        frame->ProcessWindowEvent(e);
    }

    void Click(int id)
    {
        auto* button = dynamic_cast<wxButton*>(frame->GetItem(id));
        // A failed ASSERT leaves this helper only; the calling case goes on and reports its own
        // failures as well.
        ASSERT_NE(button, nullptr);
        wxCommandEvent e(wxEVT_BUTTON, id);
        e.SetEventObject(button);
        // The event starts at the button and, being a command event, travels up to its parents, so
        // it is handled wherever in that chain the handler is bound.
        button->ProcessWindowEvent(e);
    }

    void ChooseModel(const std::string& name)
    {
        auto* list = dynamic_cast<wxChoice*>(frame->GetItem(IDC_EQUIPMENT));
        // The second argument asks for a match of upper and lower case too. The list is sorted, so
        // the position found is not the catalogue row.
        const int index = list->FindString(name, true);
        ASSERT_NE(index, wxNOT_FOUND) << name;
        // SetSelection sends no event. The wxEVT_CHOICE below is built by hand, with its source
        // and index filled in, so that the window learns of the choice.
        list->SetSelection(index);
        wxCommandEvent e(wxEVT_CHOICE, IDC_EQUIPMENT);
        e.SetEventObject(list);
        e.SetInt(index);
        list->ProcessWindowEvent(e);
    }

    // The Open command with the file dialog answered by `path`.
    void Open(const std::string& path, const std::string& wildcard)
    {
        CExpectDialog<wxFileDialog> answer([&](wxFileDialog* dialog) {
            // The filter is checked at each opening, since it follows from the model chosen
            // before.
            EXPECT_EQ(dialog->GetWildcard().utf8_string(), wildcard);
            dialog->SetPath(wxString::FromUTF8(path));
            return wxID_OK;
        });
        // The macro installs the hook, runs the click and then reports a failure if the expected
        // dialog did not come or another one did.
        wxTEST_DIALOG(Click(IDC_OPEN), answer);
    }

    bool Enabled(int id) const { return frame->GetItem(id)->IsEnabled(); }
    std::string Text(int id) const { return frame->GetItemText(id); }
};

std::string Upper(std::string s)
{
    // Works byte by byte, so it is meant for ASCII text. The unsigned char parameter keeps bytes
    // of 0x80 and above from reaching toupper as negative numbers, which would be undefined.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    return s;
}

TEST_F(MainWindow, EquipmentListIsSortedWhileTheCatalogueRowIsStored)
{
    // 8 is a catalogue row, not a list position: the window must select the name of row 8, PGN300,
    // wherever sorting has put it.
    scratch.WriteProfile("[Settings]\nEquipament=8\n");
    OpenWindow();
    auto* list = dynamic_cast<wxChoice*>(frame->GetItem(IDC_EQUIPMENT));
    std::vector<std::string> shown, sorted;
    for (unsigned i = 0; i < list->GetCount(); ++i)
        shown.push_back(list->GetString(i).utf8_string());
    // The rows run from 0 to 10. A catalogue with more or fewer rows needs a new bound here, and
    // also in the case that stores 11 as a row that does not exist.
    for (int row = 0; row < 11; ++row)
        sorted.push_back(GetEquipmentName(row));
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(shown, sorted);
    EXPECT_EQ(list->GetStringSelection(), "PGN300");

    ChooseModel("MXT40");
    // MXT40 is row 1 of the catalogue; the row is stored, not the position that was selected in
    // the list.
    EXPECT_EQ(theApp().m_nEquipment, 1);
    frame->Close();
    FlushEvents();
    EXPECT_FALSE(frame);
    // The line end belongs to the search: without it, a stored 10 would also match.
    EXPECT_NE(scratch.ReadProfile().find("Equipament=1\n"), std::string::npos) << scratch.ReadProfile();
}

TEST_F(MainWindow, OpenWithEachFileKindIsReadyToDownload)
{
    // The loaded text comes from the contents and not from the file name. The first header loses
    // its hyphen and its "mot" but keeps the dot before it, giving "RVK40 VERSION 1.20."; the
    // binary image shows its model name; ZEN300 takes a header that names no model.
    const struct
    {
        const char* model;
        std::string file, bytes, wildcard, loaded;
    } cases[] = {
        {"RVK40", "fw/rvk40 v1.20.mot", MotFile("rvk-40 version 1.20.mot"), "Firmware (*.mot)|*.mot",
         "Firmware loaded to \"RVK40 VERSION 1.20.\""},
        {"DLE07", "fw/dle07.bin", BinImage("DL72"), "Firmware (*.bin)|*.bin", "Firmware loaded to \"DLE07\""},
        {"ZEN300", "fw/zen.mot", MotFile("anything at all"), "Firmware (*.mot)|*.mot",
         "Firmware loaded to \"ANYTHING AT ALL\""},
    };
    // One window serves all the rows, so each load also has to replace what the previous one left
    // in the status, the loaded text and the path.
    OpenWindow();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.model);
        ChooseModel(c.model);
        const std::string path = scratch.Write(c.file, c.bytes);
        Open(path, c.wildcard);
        EXPECT_EQ(Text(IDC_STATUS), "Ready to download!");
        EXPECT_EQ(Text(IDC_LOADED), c.loaded);
        EXPECT_EQ(Text(IDC_FILENAME), Upper(path));  // the box shows capitals
        EXPECT_EQ(theApp().m_strLastPath, path);      // the path keeps its case
        EXPECT_TRUE(Enabled(IDC_DOWNLOAD));
        EXPECT_TRUE(frame->IsShown());
    }
}

// A path longer than the File Name box: the name stays whole and in sight, the
// folders give way in their middle, the tooltip keeps the whole path, and every
// letter is a capital, the non-ASCII ones too.
TEST_F(MainWindow, ALongPathKeepsItsFileNameInSight)
{
    OpenWindow();
    ChooseModel("RVK40");
    std::string folder = "Prüfstand";
    // Adds ten folders of 31 characters and two of 32, slash included: 374 characters, while each
    // single name stays short enough for the file system.
    for (int i = 0; i < 12; ++i)
        folder += "/Unterordner_" + std::to_string(i) + "_mit_langem_Namen";
    const std::string path = scratch.Write(folder + "/RV40D-3.00-release.mot", MotFile("RVK40"));
    const std::string near = scratch.Write("Prüfstand/fw.mot", MotFile("RVK40"));
    const struct
    {
        std::string path, ends;
        bool cut;
    } cases[] = {
        {path, "/RV40D-3.00-RELEASE.MOT", true},
        {near, Upper(scratch.Path("")) + "PRÜFSTAND/FW.MOT", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        Open(c.path, "Firmware (*.mot)|*.mot");
        ASSERT_EQ(Text(IDC_STATUS), "Ready to download!");
        auto* box = dynamic_cast<wxTextCtrl*>(frame->GetItem(IDC_FILENAME));
        const std::string shown = Text(IDC_FILENAME);
        // The length is compared first: the sizes are unsigned, and with a shorter text the
        // subtraction would wrap round to a huge position.
        EXPECT_TRUE(shown.size() >= c.ends.size() && shown.compare(shown.size() - c.ends.size(), c.ends.size(), c.ends) == 0)
            << shown;
        // This folder is the first one below the scratch folder, so finding it in the shortened
        // text shows that the cut falls further in and the beginning survives.
        EXPECT_NE(shown.find("PRÜFSTAND"), std::string::npos) << shown;
        // The three bytes are the UTF-8 form of the ellipsis character. It has to be present in
        // the long path and absent from the short one.
        EXPECT_EQ(shown.find("\xE2\x80\xA6") != std::string::npos, c.cut) << shown;
        EXPECT_EQ(box->GetToolTipText().utf8_string(), c.path);
        // The box's last character is drawn inside it, on a line it shows whole.
        FlushEvents();
        // GetLastPosition is the place after the last character, hence the minus one. The
        // coordinates are pixels of the client area, so a negative y would mean that the line is
        // scrolled out above.
        const wxPoint last = box->PositionToCoords(box->GetLastPosition() - 1);
        ASSERT_NE(last, wxDefaultPosition);
        EXPECT_GE(last.y, 0);
        EXPECT_LE(last.y + box->GetCharHeight(), box->GetClientSize().y) << box->GetValue().utf8_string();
        EXPECT_LT(last.x, box->GetClientSize().x);
    }
}

TEST_F(MainWindow, RefusedHeaderShowsItsBoxBeforeInvalidFirmware)
{
    OpenWindow();
    ChooseModel("RVK40");
    const std::string path = scratch.Write("zen.mot", MotFile("ZEN300 V2"));
    // Starts with a text the window does not show, so the later comparison with "" also proves
    // that the box handler ran.
    std::string statusWhileBoxShown = "unset";
    CExpectDialog<wxFileDialog> file([&](wxFileDialog* d) {
        d->SetPath(wxString::FromUTF8(path));
        return wxID_OK;
    });
    CExpectDialog<wxMessageDialogBase> box([&](wxMessageDialogBase* b) {
        EXPECT_EQ(b->GetMessage().utf8_string(),
                  "ATENTION: \t\t\t\t\t\t\t\t\nThis file is a firmware of \"ZEN300 V2\" \t\t\t\t\t\t\t\t\nand the "
                  "equipment is configurated to \"RVK40\". \t\t\t\t\t\t\t\t\n\nDownload of this firmware is not "
                  "allowed!");
        EXPECT_EQ(b->GetTitle(), "Brisel");
        EXPECT_TRUE(b->GetMessageDialogStyle() & wxICON_ERROR);
        EXPECT_TRUE(BoxIcon(b).IsOk()) << "the refusal shows no error icon";
        statusWhileBoxShown = Text(IDC_STATUS);
        return wxID_OK;
    });
    // The expectations are met in the order given: first the file dialog, then the refusal. A box
    // that came earlier would fail the case.
    wxTEST_DIALOG(Command(ID_FILE_OPEN), file, box);
    EXPECT_EQ(statusWhileBoxShown, "");
    EXPECT_EQ(Text(IDC_STATUS), "Invalid firmware!");
    EXPECT_EQ(Text(IDC_LOADED), "");
    EXPECT_EQ(Text(IDC_FILENAME), "");
    EXPECT_FALSE(Enabled(IDC_DOWNLOAD));
}

TEST_F(MainWindow, CancelledFileDialogKeepsWhatWasLoaded)
{
    OpenWindow();
    ChooseModel("RVK40");
    const std::string path = scratch.Write("a.mot", MotFile("RVK40"));
    Open(path, "Firmware (*.mot)|*.mot");
    // Expects the program's own dialog class because the initial file is read from it. The case
    // returns Cancel without setting a path, so the firmware loaded before must stay.
    CExpectDialog<CFirmwareFileDialog> cancel([&](CFirmwareFileDialog* d) {
        EXPECT_EQ(d->GetInitialFile().utf8_string(), path);  // the last path is the initial file
        return wxID_CANCEL;
    });
    wxTEST_DIALOG(Command(ID_FILE_OPEN), cancel);
    EXPECT_EQ(Text(IDC_STATUS), "Ready to download!");
    EXPECT_TRUE(Enabled(IDC_DOWNLOAD));
}

// The dialog starts in the folder of the last path; the last file is offered
// only when it is of the kind the model takes: GTK's chooser drops its filter to
// show a file it would hide, and Enter then loads the wrong kind.
TEST_F(MainWindow, FileDialogOffersTheLastFileOnlyWhenItIsOfTheModelsKind)
{
    // Two rows mark the borders of the rule: "DLE07.BIN" is offered, so case does not matter in
    // the extension, and "pkg.fw.mot" is not, so only the last extension counts.
    const struct
    {
        const char* model;
        const char* last;
        const char* wildcard;
        bool nameOffered;
    } cases[] = {
        {"DLE07", "old/rvk40.mot", "Firmware (*.bin)|*.bin", false},
        {"DLE07", "old/DLE07.BIN", "Firmware (*.bin)|*.bin", true},
        {"RVK40", "old/dle07.bin", "Firmware (*.mot)|*.mot", false},
        {"RVK40", "old/rvk40.mot", "Firmware (*.mot)|*.mot", true},
        {"RVK200", "old/rvk40.mot", "Firmware (*.fw)|*.fw", false},
        {"RVK200", "old/pkg.fw", "Firmware (*.fw)|*.fw", true},
        {"RVK200", "old/pkg.fw.mot", "Firmware (*.fw)|*.fw", false},
    };
    OpenWindow();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.model) + " " + c.last);
        ChooseModel(c.model);
        const std::string last = scratch.Write(c.last, "x");
        // Sets the last path directly instead of loading the file. Its contents are just "x",
        // which does not matter because each dialog is cancelled.
        theApp().m_strLastPath = last;
        CExpectDialog<wxFileDialog> look([&](wxFileDialog* d) {
            EXPECT_EQ(d->GetWildcard().utf8_string(), c.wildcard);
            EXPECT_EQ(d->GetDirectory().utf8_string(), scratch.Path("old"));
            // The folder is expected in every row, the name only where the kind fits; otherwise
            // the name field must be empty.
            EXPECT_EQ(d->GetFilename().utf8_string(), c.nameOffered ? fs::path(last).filename().string() : "");
            return wxID_CANCEL;
        });
        wxTEST_DIALOG(Command(ID_FILE_OPEN), look);
    }
}

TEST_F(MainWindow, MenuCommandsFollowTheBusyStateAndIgnoreAcceleratorsMeanwhile)
{
    OpenWindow();
    const UINT busyCommands[] = {ID_FILE_OPEN, ID_FILE_CLOSE, ID_COMM_DOWNLOAD, ID_COMM_SETTINGS};
    for (UINT id : busyCommands)
        EXPECT_TRUE(frame->IsCommandEnabled(id)) << id;

    // What the transfer stage does: buttons off, then busy.
    frame->Logic().EnableButtons(FALSE);
    frame->Logic().m_bBusy = TRUE;
    desktop.WaitMessage(1);  // the transfer's first wait, with or without events
    desktop.DispatchMessage();
    for (UINT id : busyCommands)
        EXPECT_FALSE(frame->IsCommandEnabled(id)) << id;
    // Leaving the program and the About box stay available during a transfer, unlike the four
    // commands above.
    EXPECT_TRUE(frame->IsCommandEnabled(ID_APP_EXIT));
    EXPECT_TRUE(frame->IsCommandEnabled(ID_APP_ABOUT));
    EXPECT_FALSE(Enabled(IDC_OPEN));
    EXPECT_FALSE(Enabled(IDC_DOWNLOAD));

    // Ctrl+O reaches the handler as a menu event: no file dialog may open (the
    // hook fails the case on any dialog).
    {
        // A hook without expectations reports any modal dialog as a failure. The braces end its
        // life before the commands are enabled again.
        CGuiTestHook noDialogs(__FILE__, __LINE__, "");
        Command(ID_FILE_OPEN);
        Command(ID_COMM_SETTINGS);
        Command(ID_COMM_DOWNLOAD);
    }

    frame->Logic().m_bBusy = FALSE;
    frame->Logic().EnableButtons(TRUE);
    for (UINT id : busyCommands)
        EXPECT_TRUE(frame->IsCommandEnabled(id)) << id;
}

TEST_F(MainWindow, CloseDuringACommandIsRememberedAndCarriedOutAfterIt)
{
    OpenWindow();
    ChooseModel("RVK40");
    const std::string path = scratch.Write("a.mot", MotFile("RVK40"));
    bool stillOpenInside = false;
    CExpectDialog<wxFileDialog> answer([&](wxFileDialog* d) {
        // The window manager's close while the command runs.
        EXPECT_FALSE(frame->Close());
        FlushEvents();
        // The reference is tested before use: if the close had gone through, it would be null by
        // now.
        stillOpenInside = frame && frame->IsShown();
        EXPECT_EQ(desktop.PeekMessage(), PendingMessage::Close);
        EXPECT_EQ(desktop.PeekMessage(), PendingMessage::Close);  // seen, not consumed
        d->SetPath(wxString::FromUTF8(path));
        return wxID_OK;
    });
    // The handler still answers OK with a path, so the command finishes its load in spite of the
    // pending close. The LastPath found in the profile below comes from that.
    wxTEST_DIALOG(Command(ID_FILE_OPEN), answer);
    EXPECT_TRUE(stillOpenInside);
    FlushEvents();
    EXPECT_FALSE(frame);  // closed once the command returned
    EXPECT_FALSE(desktop.IsClosePending());
    const std::string profile = scratch.ReadProfile();
    EXPECT_NE(profile.find("LastPath=" + path), std::string::npos) << profile;
    // No workspace of this instance outlives the window.
    if (fs::is_directory(scratch.Path("cache/brisel"))) {
        // rfind with position 0 looks at the beginning of the name only, so 0 means that the name
        // starts with TEMP.
        for (const auto& entry : fs::directory_iterator(scratch.Path("cache/brisel")))
            EXPECT_NE(entry.path().filename().string().rfind("TEMP", 0), 0u) << entry.path();
    }
}

TEST_F(MainWindow, ProfileIsWrittenAtCloseWithMinusOneWhenNothingIsSelected)
{
    // The catalogue ends at row 10, so 11 is just past it, and -1 is the stored form of no
    // selection. Both must show an empty choice and be written back as -1.
    for (const char* stored : {"11", "-1"}) {
        SCOPED_TRACE(stored);
        scratch.WriteProfile(std::string("[Settings]\nEquipament=") + stored + "\nBaudrate=19200\n");
        OpenWindow();
        EXPECT_EQ(dynamic_cast<wxChoice*>(frame->GetItem(IDC_EQUIPMENT))->GetSelection(), wxNOT_FOUND);
        Command(ID_APP_EXIT);
        FlushEvents();
        EXPECT_FALSE(frame);
        const std::string profile = scratch.ReadProfile();
        EXPECT_NE(profile.find("Equipament=-1\n"), std::string::npos) << profile;
        EXPECT_NE(profile.find("Baudrate=19200\n"), std::string::npos) << profile;
        // The profile written above has no StopBits entry, so the close also writes settings it
        // was not given, with the value in force.
        EXPECT_NE(profile.find("StopBits=0\n"), std::string::npos) << profile;
    }
}

// `brisel-cli config` run while the window is open, with the exit status it gave;
// what it says goes to the file out.
int RunConfig(std::vector<std::string> args, const std::string& out)
{
    // posix_spawn searches no PATH and takes argv[0] as the file to run, so the full path of the
    // program goes first.
    args.insert(args.begin(), {BRISEL_BINARY_DIR "/src/cli/brisel-cli", "config"});
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    // Only standard output is redirected, so error messages still appear in the test's own output.
    posix_spawn_file_actions_addopen(&quiet, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    // Passing environ gives the child the scratch folder's XDG_CONFIG_HOME; with another
    // environment it would work on a different profile.
    const int started = posix_spawn(&pid, argv[0], &quiet, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&quiet);
    int status = 0;
    // -1 covers a failed start, a failed wait and an end by signal. An exit status lies between 0
    // and 255, so the two cannot be confused.
    if (started != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// The window changes only what it changed itself: a COM mapping and a USB id that
// `config` set while it was open stay when it closes, and its own model choice is
// written beside them.
TEST_F(MainWindow, ClosingKeepsWhatConfigSetMeanwhile)
{
    // The window reads this mapping of COM1 when it opens. It is out of date once the commands
    // below have run, and must not be written back.
    scratch.WriteProfile("[Settings]\nEquipament=8\n[Ports]\nCOM1=" + scratch.Path("ttyUSB0") + "\n");
    OpenWindow();
    ChooseModel("MXT40");
    const std::string moved = scratch.Path("ttyUSB3"), said = scratch.Path("config.out");
    ASSERT_EQ(RunConfig({"port", "COM1", moved}, said), 0);
    ASSERT_EQ(RunConfig({"port", "COM2", moved}, said), 0);
    ASSERT_EQ(RunConfig({"usb", "add", "3333:4444"}, said), 0);
    Command(ID_APP_EXIT);
    FlushEvents();
    EXPECT_FALSE(frame);

    const std::string profile = scratch.ReadProfile();
    EXPECT_NE(profile.find("Equipament=1\n"), std::string::npos) << profile;
    EXPECT_NE(profile.find("COM1=" + moved + "\n"), std::string::npos) << profile;
    // The old device name must be gone from the whole profile, not merely followed by a second
    // COM1 entry.
    EXPECT_EQ(profile.find("ttyUSB0"), std::string::npos) << profile;
    EXPECT_NE(profile.find("COM2=" + moved + "\n"), std::string::npos) << "not the default the window saw:\n"
                                                                        << profile;
    EXPECT_NE(profile.find("COM3=/dev/ttyS2\n"), std::string::npos) << "where none is named, the one in force\n"
                                                                     << profile;
    EXPECT_NE(profile.find("[USB]\nDevices=3333:4444\n"), std::string::npos) << profile;
}

// What of the profile cannot be used is said in a warning box once the window is up;
// a profile that is no file is left as it is at close.
TEST_F(MainWindow, AProfileItCannotUseIsToldAtStart)
{
    // mkfifo does not create missing folders, so the profile's folder has to exist first.
    CreateFolders(GetConfigFolder());
    ASSERT_EQ(::mkfifo(GetProfilePath().c_str(), 0600), 0);
    // The box is raised while the window opens, so OpenWindow itself is the action under test,
    // events flushed at its end included.
    wxTEST_DIALOG(OpenWindow(), CExpectBox("The profile " + GetProfilePath() +
                                           " is a FIFO, not a file: the default settings are used, and it is left "
                                           "as it is."));
    Command(ID_APP_EXIT);
    FlushEvents();
    EXPECT_FALSE(frame);
    EXPECT_TRUE(fs::is_fifo(GetProfilePath()));
    // The FIFO must go before the next profile is written: opening a FIFO for writing normally
    // blocks until somebody reads it.
    fs::remove(GetProfilePath());

    scratch.WriteProfile("[USB]\nDevices=12:34;56:78\n");
    wxTEST_DIALOG(OpenWindow(), CExpectBox("The profile's list of USB drives (section [USB], key Devices) cannot be "
                                           "used: USB device id \"12:34;56:78\" is not of the form VVVV:PPPP "
                                           "(hexadecimal). No USB device is opened."));
}

TEST_F(MainWindow, AboutFromTheHelpMenu)
{
    OpenWindow();
    CExpectDialog<wxDialog> about([](wxDialog* d) {
        EXPECT_EQ(d->GetTitle(), "About Brisel");
        return wxID_OK;
    });
    wxTEST_DIALOG(Command(ID_APP_ABOUT), about);
}

// A pseudo-terminal: a serial device that exists and opens.
struct Pty
{
    int master = -1;
    std::string path;
    Pty()
    {
        // O_NOCTTY keeps the terminal from becoming the controlling terminal of the test process.
        // The other side can be opened only after grantpt and unlockpt.
        master = posix_openpt(O_RDWR | O_NOCTTY);
        grantpt(master);
        unlockpt(master);
        // ptsname returns a buffer that its next call may overwrite, so the name is copied into
        // the string at once. It stays usable as long as master is open.
        path = ptsname(master);
    }
    ~Pty() { close(master); }
};

struct SettingsDialog : MainWindow
{
    // Built with the fixture, before SetUp runs, so its path is known when the profile is written.
    Pty pty;
    void SetUp() override
    {
        MainWindow::SetUp();
        // Port 9 is the USB entry. COM2 names a device that does not exist and COM3 the
        // pseudo-terminal, which gives the cases one port that fails and one that opens.
        scratch.WriteProfile("[Settings]\nPort=9\nBaudrate=3\nParity=1\nDataBits=7\nStopBits=2\n[Ports]\nCOM2=" +
                             scratch.Path("no-such-tty") + "\nCOM3=" + pty.path + "\n");
        OpenWindow();
    }
    static bool Shown(wxDialog* d, int id) { return d->FindWindow(id)->IsShown(); }
    // The label's box is tall enough for every line of its text.
    static bool HoldsText(wxDialog* d, int id)
    {
        const auto* label = dynamic_cast<wxControl*>(d->FindWindow(id));
        // Counts explicit line breaks: a text with one "\n" needs a label at least two character
        // heights tall. Lines made by wrapping are not counted.
        const int lines = 1 + static_cast<int>(label->GetLabelText().Freq('\n'));
        return label->GetSize().y >= lines * label->GetCharHeight();
    }
};

TEST_F(SettingsDialog, HidesProbesAndSelectsAsStoredThenCancelKeepsEverything)
{
    // A copy taken before the dialog opens, to compare with after Cancel.
    const CommSettings before = theApp().m_comm;
    CExpectDialog<CCommSettingsView> run([](CCommSettingsView* v) {
        EXPECT_EQ(v->GetTitle(), "Communication Settings");
        EXPECT_EQ(v->GetSelectedText(IDC_COMM_PORT), "USB");
        EXPECT_EQ(v->GetSelectedText(IDC_COMM_BAUDRATE), "38400");  // the first that begins with "3"
        EXPECT_EQ(v->GetSelectedText(IDC_COMM_PARITY), "Odd");
        EXPECT_EQ(v->GetSelectedText(IDC_COMM_DATABITS), "7");
        EXPECT_EQ(v->GetSelectedText(IDC_COMM_STOPBITS), "2");
        // With USB chosen these four controls are hidden; the same list is checked again below,
        // where a serial port has to bring them back.
        for (int id : {1015, 1019, IDC_COMM_ADDRESS, IDC_COMM_STOPBITS})
            EXPECT_FALSE(Shown(v, id)) << id;
        EXPECT_EQ(dynamic_cast<wxControl*>(v->FindWindow(IDC_COMM_STATUS))->GetLabelText(),
                  "USB port with error. No device connected.");

        v->Choose(IDC_COMM_PORT, 2);  // COM3: the pty
        for (int id : {1015, 1019, IDC_COMM_ADDRESS, IDC_COMM_STOPBITS})
            EXPECT_TRUE(Shown(v, id)) << id;
        // The stop bits were hidden until now; the stored choice has to survive that.
        EXPECT_EQ(v->GetSelectedText(IDC_COMM_STOPBITS), "2");
        EXPECT_EQ(dynamic_cast<wxControl*>(v->FindWindow(IDC_COMM_STATUS))->GetLabelText(), "Serial port ok");
        v->Choose(IDC_COMM_DATABITS, 0);  // "4": no port takes it
        EXPECT_EQ(dynamic_cast<wxControl*>(v->FindWindow(IDC_COMM_STATUS))->GetLabelText(),
                  "Serial port with error\nThe port cannot take 4 data bits");
        EXPECT_TRUE(HoldsText(v, IDC_COMM_STATUS));
        v->Choose(IDC_COMM_DATABITS, 3);
        EXPECT_EQ(dynamic_cast<wxControl*>(v->FindWindow(IDC_COMM_STATUS))->GetLabelText(), "Serial port ok");
        v->Choose(IDC_COMM_PORT, 1);  // COM2: no such device
        EXPECT_EQ(dynamic_cast<wxControl*>(v->FindWindow(IDC_COMM_STATUS))->GetLabelText(),
                  "Serial port with error\nNo such file or directory");
        EXPECT_TRUE(HoldsText(v, IDC_COMM_STATUS));
        return wxID_CANCEL;
    });
    CGuiTestHook hook(__FILE__, __LINE__, "");  // no "Status" box after Cancel
    hook.AddExpectation(run);
    Command(ID_COMM_SETTINGS);
    // Without this check the case would pass even if the dialog had never opened, as all its
    // expectations are inside the handler.
    hook.CheckUnmetExpectations();
    EXPECT_EQ(theApp().m_comm.port, before.port);
    EXPECT_EQ(theApp().m_comm.baudRate, before.baudRate);
    EXPECT_EQ(theApp().m_comm.address, 0);
}

TEST_F(SettingsDialog, OkStoresTheChoiceAndTellsWhetherThePortIsUsable)
{
    const struct
    {
        int port;  // list position
        const char* caption;
        std::string text;
    } cases[] = {
        {2, "Status Serial", "COM3 avaliable"},
        // Why, below: the device and what the system said.
        {1, "Status Serial", "COM2 not avaliable\n" + scratch.Path("no-such-tty") + ": No such file or directory"},
        {8, "Status USB", "USB not connected"},
    };
    // Each round starts from the settings the round before has stored. The unusable ports are
    // stored as well: the box informs, it does not undo the choice.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        CExpectDialog<CCommSettingsView> run([&](CCommSettingsView* v) {
            v->Choose(IDC_COMM_PORT, c.port);
            v->Choose(IDC_COMM_ADDRESS, 6);
            v->SetCurSel(IDC_COMM_BAUDRATE, 1);
            return v->PressOk();
        });
        wxTEST_DIALOG(Command(ID_COMM_SETTINGS), run, CExpectBox(c.text, wxID_OK, c.caption));
        // List positions count from 0 and ports from 1, so position 2 is COM3 and position 8 is
        // port 9, USB. The address follows the same rule: position 6 gives 7.
        EXPECT_EQ(theApp().m_comm.port, c.port + 1);
        EXPECT_EQ(theApp().m_comm.address, 7);
        EXPECT_EQ(theApp().m_comm.baudRate, 19200);
    }
}

TEST_F(SettingsDialog, StatusBarBelowTheControlsShowsTheLinkInForceAfterSettings)
{
    wxStatusBar* bar = frame->GetStatusBar();
    ASSERT_NE(bar, nullptr);
    // Compares screen coordinates: the top of the bar may not lie above the bottom edge of the
    // panel that holds the controls.
    EXPECT_GE(bar->GetScreenPosition().y, frame->GetItem(IDC_EQUIPMENT)->GetParent()->GetScreenRect().GetBottom());
    EXPECT_EQ(bar->GetStatusText(0), "USB (no device ids configured)");

    CExpectDialog<CCommSettingsView> run([&](CCommSettingsView* v) {
        v->Choose(IDC_COMM_PORT, 2);  // COM3: the pty
        v->SetCurSel(IDC_COMM_BAUDRATE, 1);
        return v->PressOk();
    });
    wxTEST_DIALOG(Command(ID_COMM_SETTINGS), run, CExpectBox("COM3 avaliable", wxID_OK, "Status Serial"));
    // "7O2" combines the profile's 7 data bits, odd parity and 2 stop bits, which the dialog left
    // alone. The port and the rate are the ones just chosen.
    EXPECT_EQ(bar->GetStatusText(0).utf8_string(), "COM3 " + pty.path + " 19200 7O2");

    // Cancel changes nothing, and the text stays.
    CExpectDialog<CCommSettingsView> cancel([&](CCommSettingsView* v) {
        // Chooses USB before cancelling, so that a bar following the dialog instead of the stored
        // settings would show it.
        v->Choose(IDC_COMM_PORT, 8);
        return wxID_CANCEL;
    });
    CGuiTestHook hook(__FILE__, __LINE__, "");
    hook.AddExpectation(cancel);
    Command(ID_COMM_SETTINGS);
    hook.CheckUnmetExpectations();
    EXPECT_EQ(bar->GetStatusText(0).utf8_string(), "COM3 " + pty.path + " 19200 7O2");
}

} // namespace
