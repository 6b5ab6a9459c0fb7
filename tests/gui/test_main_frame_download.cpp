// Download from the window into the simulated drive on a pseudo-terminal: the
// outcome, the command states while the transfer runs, and a close meanwhile.

#include "GuiFixtures.h"
#include "GuiTest.h"

#include "app/CDownloaderApp.h"
#include "app/Resources.h"
#include "gui/CMainFrame.h"
#include "gui/CSignalCloser.h"
#include "gui/CWxDesktop.h"
#include "serial/PortDevices.h"
#include "sim/CDriveModel.h"
#include "sim/CRtuSlave.h"

#include <wx/app.h>
#include <wx/button.h>
#include <wx/choice.h>
#include <wx/filedlg.h>
#include <wx/stattext.h>
#include <wx/timer.h>
#include <wx/uiaction.h>
#include <wx/weakref.h>

#include <chrono>

#include <csignal>
#include <memory>
#include <vector>

namespace {

// The profile text in SetUp spells this number again as "Port=3" and "COM3=", so the three have to
// change together.
constexpr int kSimPort = 3;

// Compared as a whole string with what a box shows, both to choose the hook's answer and in the
// expected lists. A change of wording in the window has to be made here too, or the question gets
// the ordinary Yes/No answer.
constexpr const char* kCloseQuestion =
    "A download is in progress; closing now leaves the drive in its bootloader. Close anyway?";

// Answers every box and keeps their texts: Yes/No ones with No, unless the
// close question gets an answer of its own.
class CAnswerAllHook : public wxModalDialogHook
{
public:
    // Registered from construction until the base class destructor removes it, so the scope of the
    // object decides which boxes it answers.
    explicit CAnswerAllHook(int closeAnswer = wxID_NO) : m_nCloseAnswer(closeAnswer) { Register(); }
    std::vector<std::string> texts;

protected:
    // A result other than wxID_NONE becomes the result of ShowModal and the dialog does not
    // appear, so a case cannot hang on a box nobody answers.
    int Enter(wxDialog* dialog) override
    {
        if (auto* box = dynamic_cast<wxMessageDialogBase*>(dialog)) {
            // Recorded before the answer is chosen, so the close question appears in the list too,
            // in the order the boxes came.
            texts.push_back(box->GetMessage().utf8_string());
            if (texts.back() == kCloseQuestion)
                return m_nCloseAnswer;
            return box->HasFlag(wxYES_NO) ? wxID_NO : wxID_OK;
        }
        // A dialog that is no message box, such as a file dialog, fails the case; cancelling it
        // lets the code under test go on to its end.
        ADD_FAILURE() << "unexpected dialog " << dialog->GetTitle().utf8_string();
        return wxID_CANCEL;
    }
    void Exit(wxDialog*) override {}

private:
    int m_nCloseAnswer;
};

// Each case runs a real window against a simulated drive behind a pseudo-terminal. ClickDownload
// returns when the transfer is over, and the transfer dispatches events meanwhile, so the cases
// start a wxTimer first and look or interfere from its handler while m_bBusy is set. The weak
// reference turns null when the window is destroyed, which is how a case sees that it has closed.
// The slave is built on the drive and declared after it, so it goes first.
struct MainWindowDownload : testing::Test
{
    CGuiScratch scratch;
    CWxDesktop desktop;
    wxWeakRef<CMainFrame> frame;
    std::unique_ptr<CDriveModel> drive;
    std::unique_ptr<CRtuSlave> slave;

    // The simulated drive of the case.
    virtual DriveOptions Options() const
    {
        DriveOptions options;
        options.object1 = "RVK40";
        return options;
    }

    // The order matters: the pseudo-terminal must be open before its path can go into the profile,
    // and the profile and a fresh application object must be in place before the window is built,
    // so that nothing carries over from an earlier case.
    void SetUp() override
    {
        SetDesktop(&desktop);
        drive = std::make_unique<CDriveModel>(Options());
        slave = std::make_unique<CRtuSlave>(*drive, RtuOptions{});
        std::string pty;
        ASSERT_TRUE(slave->OpenPty(pty));
        slave->Start();
        scratch.WriteProfile("[Settings]\nEquipament=0\nPort=3\nBaudrate=38400\n[Ports]\nCOM3=" + pty + "\n");

        theApp() = CDownloaderApp{};
        frame = new CMainFrame(desktop);
        frame->Show();
        FlushEvents();
        // Shows that the profile's COM3 entry reached the port table; without it the download
        // would not talk to the simulated drive.
        ASSERT_EQ(GetPortDevice(kSimPort), pty);

        // Eight pages: long enough for a request to come while it runs.
        const std::string path = scratch.Write("rvk40.mot", MotFile("RVK40", 0, 0x8000));
        // Stands in for the user in the file dialog: it sets the path and returns OK. The firmware
        // name in the file equals the drive's object1, "RVK40".
        CExpectDialog<wxFileDialog> file([&](wxFileDialog* d) {
            d->SetPath(wxString::FromUTF8(path));
            return wxID_OK;
        });
        wxTEST_DIALOG(Command(ID_FILE_OPEN), file);
        ASSERT_EQ(frame->GetItemText(IDC_STATUS), "Ready to download!");
    }

    // The forced close cannot be vetoed, and the flush lets the deferred destruction of the window
    // happen while slave and desktop still exist. The port entry is cleared so that this case's
    // pseudo-terminal does not reach the next one.
    void TearDown() override
    {
        if (frame)
            frame->Close(true);
        FlushEvents();
        slave.reset();
        SetPortDevice(kSimPort, "");
        SetDesktop(nullptr);
    }

    // Sent straight to the frame and handled before the call returns. It does not pass through the
    // menu, so a disabled item does not hold it back and the handler itself has to ignore it.
    void Command(UINT id)
    {
        wxCommandEvent e(wxEVT_MENU, CMainFrame::CommandId(id));
        frame->ProcessWindowEvent(e);
    }

    // Like Command, this reaches the handler even when the button is disabled.
    void ClickDownload()
    {
        auto* button = dynamic_cast<wxButton*>(frame->GetItem(IDC_DOWNLOAD));
        wxCommandEvent e(wxEVT_BUTTON, IDC_DOWNLOAD);
        e.SetEventObject(button);
        button->ProcessWindowEvent(e);
    }
};

// What the window looked like whenever the UI thread dispatched during the transfer.
struct BusySnapshot
{
    // Filled by position in the probe below, so the order of these members must match the
    // initializer there.
    bool openButton, downloadButton, open, close, download, settings, exit, about;
};

TEST_F(MainWindowDownload, EndsWithSuccessWhileEveryCommandButExitAndAboutIsDisabled)
{
    std::vector<BusySnapshot> seen;
    wxTimer probe;
    probe.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        // Ticks outside the transfer are skipped, as the commands are then rightly enabled.
        if (!frame || !frame->Logic().m_bBusy)
            return;
        seen.push_back({frame->GetItem(IDC_OPEN)->IsEnabled(), frame->GetItem(IDC_DOWNLOAD)->IsEnabled(),
                        frame->IsCommandEnabled(ID_FILE_OPEN), frame->IsCommandEnabled(ID_FILE_CLOSE),
                        frame->IsCommandEnabled(ID_COMM_DOWNLOAD), frame->IsCommandEnabled(ID_COMM_SETTINGS),
                        frame->IsCommandEnabled(ID_APP_EXIT), frame->IsCommandEnabled(ID_APP_ABOUT)});
        // Ctrl+O, the Download button and another model meanwhile: ignored (a file
        // dialog would fail the expectations below).
        Command(ID_FILE_OPEN);
        ClickDownload();
        auto* list = dynamic_cast<wxChoice*>(frame->GetItem(IDC_EQUIPMENT));
        // SetStringSelection changes the list without sending an event, so the event a user's
        // choice would cause is sent by hand.
        list->SetStringSelection("MXT40");
        wxCommandEvent change(wxEVT_CHOICE, IDC_EQUIPMENT);
        change.SetEventObject(list);
        list->ProcessWindowEvent(change);
    });
    probe.Start(2);
    wxTEST_DIALOG(ClickDownload(), CExpectBox("Start Drive Operation?", wxID_YES));
    probe.Stop();

    EXPECT_EQ(frame->GetItemText(IDC_STATUS), "Success on download!");
    // Without a snapshot the loop below would check nothing and the case would pass empty.
    ASSERT_FALSE(seen.empty()) << "the transfer never dispatched an event";
    for (const BusySnapshot& s : seen) {
        EXPECT_FALSE(s.openButton);
        EXPECT_FALSE(s.downloadButton);
        EXPECT_FALSE(s.open);
        EXPECT_FALSE(s.close);
        EXPECT_FALSE(s.download);
        EXPECT_FALSE(s.settings);
        EXPECT_TRUE(s.exit);
        EXPECT_TRUE(s.about);
    }
    EXPECT_TRUE(frame->GetItem(IDC_OPEN)->IsEnabled());
    EXPECT_TRUE(frame->GetItem(IDC_DOWNLOAD)->IsEnabled());
    for (UINT id : {ID_FILE_OPEN, ID_FILE_CLOSE, ID_COMM_DOWNLOAD, ID_COMM_SETTINGS})
        EXPECT_TRUE(frame->IsCommandEnabled(id)) << id;
    EXPECT_FALSE(frame->Logic().m_FirmwareImage.empty());  // it stays loaded
    // The ignored change left the list on the model in force.
    EXPECT_EQ(dynamic_cast<wxChoice*>(frame->GetItem(IDC_EQUIPMENT))->GetStringSelection(), "RVK40");
    // Still the value of "Equipament=0" in the profile.
    EXPECT_EQ(theApp().m_nEquipment, 0);
}

TEST_F(MainWindowDownload, CloseDuringTheTransferAsksAndYesEndsTheWaitAndThenTheWindow)
{
    bool closeRefused = false;
    bool shownWhileRunning = false;
    int requests = 0;
    wxTimer probe;
    probe.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        // Once Yes has been given the desktop reports a pending close, and this condition stops
        // further ticks from asking again; that is why requests ends at 1.
        if (frame && frame->Logic().m_bBusy && !desktop.IsClosePending()) {
            ++requests;
            // Close returns false when the window vetoes it. Even after Yes the window has to
            // outlive this call, since the download is still running further up the stack.
            closeRefused = !frame->Close();  // the window manager's close
            shownWhileRunning = frame && frame->IsShown();
        }
    });
    probe.Start(2);
    std::vector<std::string> texts;
    {
        CAnswerAllHook boxes(wxID_YES);
        ClickDownload();
        // Copied out because the hook ends with this block, while the checks come after it.
        texts = boxes.texts;
    }
    probe.Stop();
    EXPECT_TRUE(closeRefused);
    EXPECT_TRUE(shownWhileRunning);
    EXPECT_EQ(requests, 1);
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.front(), kCloseQuestion);
    FlushEvents();
    EXPECT_FALSE(frame);  // closed once the download had returned
    EXPECT_FALSE(desktop.IsClosePending());
    EXPECT_NE(scratch.ReadProfile().find("Equipament=0\n"), std::string::npos);
}

// SIGTERM and SIGINT are close requests: during a transfer they bring the same
// question, and No lets the download run to its end.
TEST_F(MainWindowDownload, SignalDuringTheTransferAsksAndNoKeepsTheDownloadGoing)
{
    // Both rounds use the same window, so the second also shows that a download can be started
    // again after a refused close.
    for (int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        // Must exist before the signal is raised: the default action of SIGTERM and SIGINT would
        // end the test program.
        CSignalCloser closer([this] {
            if (frame)
                frame->Close();
        });
        bool sent = false;
        wxTimer probe;
        probe.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
            if (!sent && frame && frame->Logic().m_bBusy) {
                // Set before raising, so that a tick arriving while the question is handled does
                // not send a second signal.
                sent = true;
                std::raise(signal);
            }
        });
        probe.Start(2);
        std::vector<std::string> texts;
        {
            CAnswerAllHook boxes(wxID_NO);
            ClickDownload();
            texts = boxes.texts;
        }
        probe.Stop();
        ASSERT_TRUE(sent);
        // The order is part of the check: the close question comes during the transfer, the start
        // question after it.
        EXPECT_EQ(texts, (std::vector<std::string>{kCloseQuestion, "Start Drive Operation?"}));
        FlushEvents();
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->GetItemText(IDC_STATUS), "Success on download!");
        EXPECT_FALSE(desktop.IsClosePending());
    }
}

// The second status line as the window shows it: the whole text, or, when it is
// longer than the line, its start ending in "…" with the whole text as tooltip.
testing::AssertionResult SaysInFull(wxWindow* item, const std::string& text)
{
    auto* label = dynamic_cast<wxStaticText*>(item);
    if (!label)
        return testing::AssertionFailure() << "not a label";
    const wxString shown = label->GetLabelText(), whole = wxString::FromUTF8(text);
    // Equal text is not enough: a label narrower than its text would be clipped on screen, so the
    // width is compared as well.
    if (shown == whole && label->GetTextExtent(shown).x <= label->GetSize().x)
        return testing::AssertionSuccess();
    wxString start;
    // EndsWith puts what precedes the ending into start. For the whole text "abcdef" shown as
    // "abc…", start is "abc", which the whole text begins with. Either form of ellipsis is
    // accepted, but an ellipsis alone is not, as start would be empty.
    const bool cut = shown.EndsWith(wxString(wxUniChar(0x2026)), &start) || shown.EndsWith("...", &start);
    if (cut && whole.StartsWith(start) && !start.empty() &&
        label->GetTextExtent(shown).x <= label->GetSize().x && label->GetToolTipText() == whole)
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << "shows \"" << shown.utf8_string() << "\", tooltip \""
                                       << label->GetToolTipText().utf8_string() << "\"";
}

// Answers every box as CAnswerAllHook does, but lets the close question open for
// real and answers it from the keyboard with Enter.
class CEnterOnCloseQuestionHook : public wxModalDialogHook
{
public:
    CEnterOnCloseQuestionHook()
    {
        Register();
        // Runs inside the modal loop of the question, which is the reason for a timer: the code
        // that opened the box is blocked until it ends.
        m_press.Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
            if (!m_pShown)
                return;
            wxUIActionSimulator sim;
            const wxRect box = m_pShown->GetScreenRect();
            sim.MouseMove(box.x + box.width / 2, box.y + box.height / 4);  // focus follows the pointer
            // The condition stays false, so this pumps events up to its limit and lets the pointer
            // move take effect before the key is sent.
            PumpUntil([] { return false; }, 50);
            sim.Char(WXK_RETURN);
        });
        // Should Enter not end it, the box is ended, and the case fails.
        m_giveUp.Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
            if (m_pShown)
                m_pShown->EndModal(wxID_CANCEL);
        });
    }
    std::vector<std::string> texts;
    // Stays wxID_NONE until the close question has ended, so a box that did not come differs from
    // one answered No.
    int closeAnswer = wxID_NONE;

protected:
    int Enter(wxDialog* dialog) override
    {
        auto* box = dynamic_cast<wxMessageDialogBase*>(dialog);
        if (!box)
            return wxID_CANCEL;
        texts.push_back(box->GetMessage().utf8_string());
        if (texts.back() != kCloseQuestion)
            return box->HasFlag(wxYES_NO) ? wxID_NO : wxID_OK;
        m_pShown = dialog;
        // Enter is called before the dialog is on screen, so the key press is put off to give it
        // time to appear.
        m_press.StartOnce(300);
        m_giveUp.StartOnce(5000);
        return wxID_NONE;  // shown as it is
    }
    void Exit(wxDialog* dialog) override
    {
        // Other dialogs end here too; just the close question sets the answer and stops the
        // fallback timer.
        if (dialog != m_pShown)
            return;
        closeAnswer = dialog->GetReturnCode();
        m_pShown = nullptr;
        m_giveUp.Stop();
    }

private:
    wxDialog* m_pShown = nullptr;
    wxTimer m_press, m_giveUp;
};

TEST_F(MainWindowDownload, EnterOnTheCloseQuestionKeepsTheDownloadGoing)
{
    bool asked = false;
    wxTimer probe;
    probe.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        if (!asked && frame && frame->Logic().m_bBusy) {
            // Set before Close, which does not return while the box is open; ticks in the meantime
            // would otherwise ask again.
            asked = true;
            frame->Close();
        }
    });
    probe.Start(2);
    CEnterOnCloseQuestionHook boxes;
    ClickDownload();
    probe.Stop();
    ASSERT_TRUE(asked);
    EXPECT_EQ(boxes.texts, (std::vector<std::string>{kCloseQuestion, "Start Drive Operation?"}));
    // The fallback ends the box with wxID_CANCEL, so wxID_NO here means that the key press itself
    // chose the answer.
    EXPECT_EQ(boxes.closeAnswer, wxID_NO);
    FlushEvents();
    ASSERT_TRUE(frame) << "Enter closed the window";
    EXPECT_EQ(frame->GetItemText(IDC_STATUS), "Success on download!");
}

// The system asks the application whether the session may end (a shutdown, a
// log-off); Windows shows the window's reason beside its refusal.
bool EndOfSessionRefused()
{
    wxCloseEvent query(wxEVT_QUERY_END_SESSION, wxID_ANY);
    query.SetEventObject(wxTheApp);
    query.SetCanVeto(true);
    wxTheApp->SafelyProcessEvent(query);
    return query.GetVeto();
}

TEST_F(MainWindowDownload, TheEndOfTheSessionIsRefusedWhileItDownloadsWithoutAQuestion)
{
    int asked = 0, refused = 0;
    wxTimer probe;
    probe.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        if (!frame || !frame->Logic().m_bBusy)
            return;
        ++asked;
        // Adds 1 for a refusal and 0 otherwise, so the two counters are equal at the end only if
        // no query was let through.
        refused += EndOfSessionRefused();
    });
    probe.Start(2);
    std::vector<std::string> texts;
    {
        // Yes applies to the close question alone; the start question still gets No. A close
        // question, had one come, would show up in texts.
        CAnswerAllHook boxes(wxID_YES);
        ClickDownload();
        texts = boxes.texts;
    }
    probe.Stop();
    ASSERT_GT(asked, 0);
    EXPECT_EQ(refused, asked);
    EXPECT_EQ(texts, std::vector<std::string>{"Start Drive Operation?"}) << "no close question at a shutdown";
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->GetItemText(IDC_STATUS), "Success on download!");
    EXPECT_FALSE(EndOfSessionRefused()) << "refused once the download had ended";
    ASSERT_TRUE(frame);
}

TEST_F(MainWindowDownload, NoToStartingTheDriveSaysItStaysInItsBootloader)
{
    CAnswerAllHook boxes;  // "Start Drive Operation?": No
    ClickDownload();
    EXPECT_EQ(boxes.texts, std::vector<std::string>{"Start Drive Operation?"});
    EXPECT_EQ(frame->GetItemText(IDC_STATUS), "Success on download!");
    EXPECT_TRUE(SaysInFull(frame->GetItem(IDC_LOADED),
                           "The drive stays in its bootloader (answered No): download again to start it"));
}

TEST_F(MainWindowDownload, APortThatDoesNotOpenSaysWhyOnTheSecondLine)
{
    // Makes the second path, and so its message, longer than 120 characters, a length at which
    // SaysInFull may meet the shortened form with its tooltip.
    const std::string deep(120, 'd');
    const std::string cases[] = {scratch.Path("ttyUSB7"), scratch.Write(deep + "/plain-file", "not a tty")};
    const std::string reasons[] = {"No such file or directory", "not a serial device"};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(cases[i]);
        // Points the port elsewhere while the window is open; the expected messages carry the new
        // paths, so the device has to be looked up at the download.
        SetPortDevice(kSimPort, cases[i]);
        CGuiTestHook hook(__FILE__, __LINE__, "");  // no box
        ClickDownload();
        hook.CheckUnmetExpectations();
        EXPECT_EQ(frame->GetItemText(IDC_STATUS), "Fail on communication port!");
        EXPECT_TRUE(SaysInFull(frame->GetItem(IDC_LOADED), cases[i] + ": " + reasons[i]));
    }
}

TEST_F(MainWindowDownload, UnpluggedMidTransferTheSecondLineSaysTheDriveStaysInItsBootloader)
{
    wxTimer probe;
    probe.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        if (!slave || !frame || !frame->Logic().m_bBusy)
            return;
        // Once the blocks go out, the adapter's far side goes: the port hangs up.
        for (wxWindow* top : wxTopLevelWindows)
            if (auto* text = dynamic_cast<wxStaticText*>(top->FindWindow(IDC_PROGRESS_TEXT)))
                if (text->GetLabelText().Contains("bytes transferred"))
                    slave.reset();
    });
    probe.Start(20);
    // Kept until the end of the case, not in a block of its own, because the port's box may come
    // during the FlushEvents below and still needs an answer.
    CAnswerAllHook boxes;
    ClickDownload();
    probe.Stop();
    FlushEvents();  // the port's own box, posted by its thread
    ASSERT_FALSE(slave);
    EXPECT_EQ(frame->GetItemText(IDC_STATUS), "Fail on download!");
    EXPECT_TRUE(SaysInFull(frame->GetItem(IDC_LOADED),
                           "The cable or adapter was lost: the drive stays in its bootloader"));
    ASSERT_FALSE(boxes.texts.empty());
    EXPECT_NE(boxes.texts.front().find("Failed with the following error"), std::string::npos) << boxes.texts.front();
}

// A drive that stays silent after run mode: the window waits for it, says so, and a
// close meanwhile ends the wait without a question.
struct MainWindowDownloadSilentAfterRun : MainWindowDownload
{
    DriveOptions Options() const override
    {
        DriveOptions options = MainWindowDownload::Options();
        // 600000 ms is ten minutes, far longer than the three seconds the case allows, so the
        // drive's answer cannot be what ends the wait.
        options.runRestartMs = 600000;
        return options;
    }
};

TEST_F(MainWindowDownloadSilentAfterRun, CloseDuringTheWaitAfterRunModeAsksNothing)
{
    std::string shownWhileWaiting;
    std::chrono::steady_clock::time_point closedAt{};
    wxTimer probe;
    probe.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        // A default time_point means that no close has been made yet; after the first one the
        // probe does nothing more.
        if (!frame || closedAt != std::chrono::steady_clock::time_point{} ||
            frame->GetItemText(IDC_LOADED) != "Waiting for the drive to answer after run mode...")
            return;
        shownWhileWaiting = dynamic_cast<wxStaticText*>(frame->GetItem(IDC_LOADED))->GetLabelText().utf8_string();
        // Taken before Close, so the limit checked below covers the close itself and the end of
        // the wait.
        closedAt = std::chrono::steady_clock::now();
        frame->Close();
    });
    probe.Start(20);
    std::vector<std::string> texts;
    {
        CAnswerAllHook boxes(wxID_NO);
        // Yes is needed to get to run mode at all. This expectation is registered after the outer
        // hook and so is asked first, which leaves texts empty unless some other box gets through
        // to it.
        wxTEST_DIALOG(ClickDownload(), CExpectBox("Start Drive Operation?", wxID_YES));
        texts = boxes.texts;
    }
    probe.Stop();
    ASSERT_NE(closedAt, std::chrono::steady_clock::time_point{}) << "the wait was never shown";
    EXPECT_EQ(shownWhileWaiting, "Waiting for the drive to answer after run mode...");
    EXPECT_LT(std::chrono::steady_clock::now() - closedAt, std::chrono::seconds(3));
    EXPECT_EQ(texts, std::vector<std::string>{});  // no close question
    FlushEvents();
    EXPECT_FALSE(frame);  // closed once the wait had ended
}

} // namespace
