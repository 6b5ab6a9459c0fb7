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

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/filedlg.h>
#include <wx/timer.h>
#include <wx/weakref.h>

#include <csignal>
#include <memory>
#include <vector>

namespace {

// Runs whole downloads from the main window into a simulated drive on a pseudo-terminal, and
// disturbs them with commands, close requests and signals. SetUp starts the simulated slave, names
// its terminal as COM3 in the profile, opens the window and loads the firmware, so the cases begin
// ready to download. A click on Download returns only when the transfer has ended; because the
// transfer dispatches events meanwhile, a wxTimer on the same thread can look at the window or ask
// it to close. This constant must agree with the port in that profile.
constexpr int kSimPort = 3;

// Compared with the whole text of a box, so it has to match the window's wording exactly;
// otherwise the question is answered like any other Yes/No box.
constexpr const char* kCloseQuestion =
    "A download is in progress; closing now leaves the drive in its bootloader. Close anyway?";

// Answers every box and keeps their texts: Yes/No ones with No, unless the
// close question gets an answer of its own.
class CAnswerAllHook : public wxModalDialogHook
{
public:
    // A hook does nothing until it is registered, and its destructor removes it again, so the
    // block around it sets how long it answers.
    explicit CAnswerAllHook(int closeAnswer = wxID_NO) : m_nCloseAnswer(closeAnswer) { Register(); }
    std::vector<std::string> texts;

protected:
    // Returning an answer here makes ShowModal return it at once without showing the dialog, so no
    // box can hold up the transfer.
    int Enter(wxDialog* dialog) override
    {
        if (auto* box = dynamic_cast<wxMessageDialogBase*>(dialog)) {
            texts.push_back(box->GetMessage().utf8_string());
            if (texts.back() == kCloseQuestion)
                return m_nCloseAnswer;
            return box->HasFlag(wxYES_NO) ? wxID_NO : wxID_OK;
        }
        // A dialog that is not a message box is a failure, but it is still cancelled so that the
        // run does not hang.
        ADD_FAILURE() << "unexpected dialog " << dialog->GetTitle().utf8_string();
        return wxID_CANCEL;
    }
    void Exit(wxDialog*) override {}

private:
    int m_nCloseAnswer;
};

struct MainWindowDownload : testing::Test
{
    CGuiScratch scratch;
    CWxDesktop desktop;
    wxWeakRef<CMainFrame> frame;
    std::unique_ptr<CDriveModel> drive;
    // Built on the drive and declared after it, so it is destroyed first.
    std::unique_ptr<CRtuSlave> slave;

    void SetUp() override
    {
        SetDesktop(&desktop);
        DriveOptions options;
        options.object1 = "RVK40";
        drive = std::make_unique<CDriveModel>(options);
        slave = std::make_unique<CRtuSlave>(*drive, RtuOptions{});
        std::string pty;
        ASSERT_TRUE(slave->OpenPty(pty));
        slave->Start();
        // Written before the window opens. Equipament=0 is RVK40, the same model that the
        // simulated drive and the firmware header name.
        scratch.WriteProfile("[Settings]\nEquipament=0\nPort=3\nBaudrate=38400\n[Ports]\nCOM3=" + pty + "\n");

        theApp() = CDownloaderApp{};
        frame = new CMainFrame(desktop);
        frame->Show();
        FlushEvents();
        // Shows that opening the window took the port's device over from the profile; without it
        // the download would miss the simulator.
        ASSERT_EQ(GetPortDevice(kSimPort), pty);

        // Eight pages: long enough for a request to come while it runs.
        const std::string path = scratch.Write("rvk40.mot", MotFile("RVK40", 0, 0x8000));
        CExpectDialog<wxFileDialog> file([&](wxFileDialog* d) {
            d->SetPath(wxString::FromUTF8(path));
            return wxID_OK;
        });
        wxTEST_DIALOG(Command(ID_FILE_OPEN), file);
        ASSERT_EQ(frame->GetItemText(IDC_STATUS), "Ready to download!");
    }

    void TearDown() override
    {
        // The window goes first, while the slave still answers at the other end of its port.
        if (frame)
            frame->Close(true);
        FlushEvents();
        slave.reset();
        // The port table outlives the fixture, so the entry is cleared for later cases.
        SetPortDevice(kSimPort, "");
        SetDesktop(nullptr);
    }

    void Command(UINT id)
    {
        wxCommandEvent e(wxEVT_MENU, CMainFrame::CommandId(id));
        frame->ProcessWindowEvent(e);
    }

    // The event goes to the button directly and so reaches the handler even while the button is
    // disabled, which the timer below relies on.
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
    bool openButton, downloadButton, open, close, download, settings, exit, about;
};

TEST_F(MainWindowDownload, EndsWithSuccessWhileEveryCommandButExitAndAboutIsDisabled)
{
    std::vector<BusySnapshot> seen;
    wxTimer probe;
    probe.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        // The timer also ticks before and after the transfer; only ticks during it count.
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
        // Changes the shown selection without an event, so the change event is sent by hand. The
        // window must then put the list back to RVK40.
        list->SetStringSelection("MXT40");
        wxCommandEvent change(wxEVT_CHOICE, IDC_EQUIPMENT);
        change.SetEventObject(list);
        list->ProcessWindowEvent(change);
    });
    probe.Start(2);
    wxTEST_DIALOG(ClickDownload(), CExpectBox("Start Drive Operation?", wxID_YES));
    probe.Stop();

    EXPECT_EQ(frame->GetItemText(IDC_STATUS), "Success on download!");
    // With no snapshot the loop below would pass without checking anything.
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
    EXPECT_EQ(theApp().m_nEquipment, 0);
}

TEST_F(MainWindowDownload, CloseDuringTheTransferAsksAndYesEndsTheWaitAndThenTheWindow)
{
    bool closeRefused = false;
    bool shownWhileRunning = false;
    int requests = 0;
    wxTimer probe;
    probe.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        // Once a close is pending the timer asks no more, so requests must end at 1.
        if (frame && frame->Logic().m_bBusy && !desktop.IsClosePending()) {
            ++requests;
            // Close returns false even though the question was answered with Yes: the window stays
            // until the download has returned.
            closeRefused = !frame->Close();  // the window manager's close
            shownWhileRunning = frame && frame->IsShown();
        }
    });
    probe.Start(2);
    std::vector<std::string> texts;
    {
        CAnswerAllHook boxes(wxID_YES);
        ClickDownload();
        // Copied out because the hook and its texts end with this block.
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
    // Both signals use the same window, so the second round also shows that the first No left the
    // firmware loaded and the next download possible.
    for (int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        CSignalCloser closer([this] {
            if (frame)
                frame->Close();
        });
        bool sent = false;
        wxTimer probe;
        probe.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
            if (!sent && frame && frame->Logic().m_bBusy) {
                // Set before raising, so each round sends one signal and not one per tick.
                sent = true;
                // The closer must exist by now, since the default action of either signal would
                // end the test process.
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
        // The order matters: the close question comes during the transfer and the start question
        // after it, each exactly once.
        EXPECT_EQ(texts, (std::vector<std::string>{kCloseQuestion, "Start Drive Operation?"}));
        FlushEvents();
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->GetItemText(IDC_STATUS), "Success on download!");
        EXPECT_FALSE(desktop.IsClosePending());
    }
}

} // namespace
