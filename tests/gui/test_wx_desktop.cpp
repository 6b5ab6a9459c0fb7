// The wx desktop against the contract the core relies on (the headless desktop's
// semantics): boxes, boxes from other threads, "Status" windows, the pump.

#include "GuiTest.h"

#include "platform/CTransferDlg.h"
#include "app/Resources.h"
#include "gui/CWxDesktop.h"
#include "gui/CWxDialogWindow.h"
#include "gui/TemplateControls.h"

#include <wx/app.h>
#include <wx/artprov.h>
#include <wx/dialog.h>
#include <wx/display.h>
#include <wx/frame.h>
#include <wx/gauge.h>
#include <wx/settings.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <ctime>
#include <thread>

namespace {

// Drives the wx implementation of the desktop inside the GUI test process: expectation objects
// answer the modal boxes, the real wx widgets behind the dialog windows are inspected, and the
// message calls are fed with events queued by CallAfter or by a second thread. The WxDesktop
// fixture makes its own desktop the global one for the length of a test. Tests flush events
// wherever deferred work, such as the deletion of a closed window, has to finish before the next
// check. The About box test at the end works without the fixture.
const DialogTemplate kStatus{
    130, "Status", 300, 44, false, false,
    {
        {DialogControl::CenteredLabel, 1008, 7, 6, 286, 12, "Loading file ..."},
        {DialogControl::ProgressBar, 1007, 7, 22, 286, 15, ""},
    },
};

// Both a wx top-level window and a CWnd, so one object can be passed as the parent argument and
// then be compared with the parent the wx dialog reports.
class CParentFrame : public wxFrame, public CWnd
{
public:
    CParentFrame() : wxFrame(nullptr, wxID_ANY, "owner") {}
};

struct WxDesktop : testing::Test
{
    CWxDesktop desktop;
    void SetUp() override { SetDesktop(&desktop); }
    // Runs before the desktop member is destroyed, so the global pointer is cleared while it still
    // points to a live object. The flush then lets windows with a pending deletion go before the
    // next test starts.
    void TearDown() override
    {
        SetDesktop(nullptr);
        FlushEvents();
    }
};

TEST_F(WxDesktop, BoxesCarryTheApplicationNameUnlessTheyHaveACaption)
{
    int plain = 0, own = 0, question = 0;
    // The comma expression opens three boxes one after the other, and the expectations answer them
    // in the same order. The wx answers wxID_OK and wxID_NO must come back as IDOK and IDNO.
    wxTEST_DIALOG((plain = desktop.MessageBox("File not loaded!", "", MB_OK),
                   own = desktop.MessageBox("COM3 avaliable", "Status Serial", MB_OK),
                   question = desktop.MessageBox("Start Drive Operation?", "", MB_YESNO | MB_ICONQUESTION)),
                  CExpectBox("File not loaded!"), CExpectBox("COM3 avaliable", wxID_OK, "Status Serial"),
                  CExpectBox("Start Drive Operation?", wxID_NO));
    EXPECT_EQ(plain, IDOK);
    EXPECT_EQ(own, IDOK);
    EXPECT_EQ(question, IDNO);
}

// GTK 3's own message dialog draws no icon whatever it is told: the box must
// show the picture of its kind itself.
TEST_F(WxDesktop, BoxesShowTheIconOfTheirKind)
{
    const struct
    {
        UINT type;
        long icon;  // 0: none
    } cases[] = {
        {MB_OK | MB_ICONERROR, wxICON_ERROR},
        {MB_OK | MB_ICONSTOP, wxICON_ERROR},
        {MB_OK | MB_ICONEXCLAMATION, wxICON_WARNING},
        {MB_OK | MB_ICONINFORMATION, wxICON_INFORMATION},
        {MB_YESNO | MB_ICONQUESTION, wxICON_QUESTION},
        {MB_OK, 0},
        {MB_YESNO, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        CExpectDialog<wxMessageDialogBase> look([&](wxMessageDialogBase* box) {
            // wxICON_NONE is taken out of the mask, so a box that says "no icon" explicitly and
            // one that says nothing both compare equal to 0.
            EXPECT_EQ(box->GetMessageDialogStyle() & (wxICON_MASK & ~wxICON_NONE), c.icon);
            const wxBitmap shown = BoxIcon(box);
            if (c.icon == 0) {
                EXPECT_FALSE(shown.IsOk());
            } else {
                const wxBitmap expected = wxArtProvider::GetMessageBoxIcon(c.icon);
                EXPECT_TRUE(shown.IsOk()) << "no icon shown";
                if (shown.IsOk() && expected.IsOk()) {
                    const wxImage a = shown.ConvertToImage(), b = expected.ConvertToImage();
                    EXPECT_EQ(a.GetSize(), b.GetSize());
                    // The sizes are tested again because EXPECT_EQ does not stop the test, and
                    // std::equal would read past the smaller buffer if they differed. A wxImage
                    // holds three bytes per pixel, so a 48 by 48 icon compares 6912 bytes;
                    // transparency is not part of them.
                    EXPECT_TRUE(a.GetSize() == b.GetSize() &&
                                std::equal(a.GetData(), a.GetData() + a.GetWidth() * a.GetHeight() * 3, b.GetData()))
                        << "another kind's icon";
                }
            }
            // The answer has to be a button the box really has: a yes/no box is left with No, the
            // others with OK.
            return box->HasFlag(wxYES_NO) ? wxID_NO : wxID_OK;
        });
        wxTEST_DIALOG(desktop.MessageBox("text", "", c.type), look);
    }
}

TEST_F(WxDesktop, TabsAndLineBreaksReachTheBoxUnchanged)
{
    const std::string text = "WARNING: \t\t\t\t\t\t\t\nThis file is not compatible with this \t\t\t\t\t\t\t\nhardware "
                             "revision. Please, choose another MOT to download.";
    wxTEST_DIALOG(desktop.MessageBox(text, "", MB_OK | MB_ICONERROR), CExpectBox(text));
}

TEST_F(WxDesktop, BoxPostedFromAnotherThreadIsShownByTheUserInterfaceThread)
{
    std::atomic<bool> shownOnUiThread{false};
    // The hook is set up by hand because the box appears later, while PumpUntil runs, and not
    // inside the posting call. It has to stay alive until then.
    CGuiTestHook hook(__FILE__, __LINE__, "");
    CExpectDialog<wxMessageDialogBase> expect([&](wxMessageDialogBase* box) {
        EXPECT_EQ(box->GetMessage(), "Error opening port");
        EXPECT_EQ(box->GetTitle(), "Application Error");
        shownOnUiThread = wxIsMainThread();
        return wxID_OK;
    });
    hook.AddExpectation(expect);
    // Joining here proves that posting does not wait for an answer: this is the user interface
    // thread, so a post that waited for its box would never return and the join would hang.
    std::thread([&] { desktop.PostMessageBox("Error opening port", "Application Error", MB_OK); }).join();
    EXPECT_EQ(desktop.PeekMessage(), PendingMessage::Other);
    EXPECT_TRUE(PumpUntil([&] { return shownOnUiThread.load(); }));
    hook.CheckUnmetExpectations();
}

TEST_F(WxDesktop, StatusWindowIsCentredParentedAndCannotBeClosedByTheUser)
{
    CParentFrame* owner = new CParentFrame;
    owner->Show();
    // Once with an owner and once without. The window made in one round is destroyed at the end of
    // that round, so the owner outlives its dialog.
    for (CWnd* parent : {static_cast<CWnd*>(owner), static_cast<CWnd*>(nullptr)}) {
        auto window = desktop.CreateDialogWindow(kStatus, parent);
        auto* wx = dynamic_cast<CWxDialogWindow*>(window.get());
        ASSERT_NE(wx, nullptr);
        wxDialog* dialog = wx->GetDialog();
        FlushEvents();
        EXPECT_TRUE(dialog->IsShown());
        EXPECT_EQ(dialog->GetTitle(), "Status");
        EXPECT_EQ(dialog->GetParent(), parent ? owner : nullptr);
        EXPECT_FALSE(dialog->HasFlag(wxSYSTEM_MENU));
        EXPECT_FALSE(dialog->HasFlag(wxCLOSE_BOX));
        // The template's 300 by 44 are dialog units, which depend on the font, so the expected
        // pixels come from the dialog's own conversion.
        EXPECT_EQ(dialog->GetClientSize(), dialog->ConvertDialogToPixels(wxSize(300, 44)));

        const wxRect screen = wxDisplay(dialog).GetClientArea();
        const wxRect frame = dialog->GetRect();
        // Centres are compared within 2 pixels to allow for the halves lost in integer division.
        // The reference is the usable area of the display, even when there is an owner.
        EXPECT_NEAR(frame.x + frame.width / 2, screen.x + screen.width / 2, 2);
        EXPECT_NEAR(frame.y + frame.height / 2, screen.y + screen.height / 2, 2);

        // Close without force returns false when the close event is vetoed.
        EXPECT_FALSE(dialog->Close());  // what the window manager's close asks
        FlushEvents();
        EXPECT_TRUE(dialog->IsShown());
        EXPECT_EQ(window->GetItemText(1008), "Loading file ...");
    }
    owner->Destroy();
}

TEST_F(WxDesktop, StatusWindowTextsAndBarsFollowTheirMessages)
{
    auto window = desktop.CreateDialogWindow(kStatus, nullptr);
    auto* wx = dynamic_cast<CWxDialogWindow*>(window.get());
    wxDialog* dialog = wx->GetDialog();
    auto* gauge = dynamic_cast<wxGauge*>(dialog->FindWindow(1007));
    ASSERT_NE(gauge, nullptr);

    // wx labels treat a single ampersand as a mnemonic mark, so the text must be escaped on the
    // way in and come back as it was given.
    window->SetItemText(1008, "Loading firmware & more ...");
    EXPECT_EQ(window->GetItemText(1008), "Loading firmware & more ...");
    window->ShowItem(1007, false);
    EXPECT_FALSE(gauge->IsShown());
    window->ShowItem(1007, true);
    EXPECT_TRUE(gauge->IsShown());

    // The gauge may use another range than the message does, so its value is checked as a share of
    // its own range: 250 of 1000 is a quarter.
    window->SendItemMessage(1007, PBM_SETRANGE32, 0, 1000);
    EXPECT_EQ(gauge->GetValue(), 0);
    window->SendItemMessage(1007, PBM_DELTAPOS, 250, 0);
    EXPECT_EQ(gauge->GetValue(), gauge->GetRange() / 4);
    // 5000 is beyond the range of 1000, so the position is held at 1000 and the bar is full.
    EXPECT_EQ(window->SendItemMessage(1007, PBM_SETPOS, 5000, 0), 250);  // the old position
    EXPECT_EQ(gauge->GetValue(), gauge->GetRange());
    EXPECT_EQ(wx->GetBarState(1007).nPos, 1000);

    window->SendItemMessage(1007, PBM_SETRANGE32, 0, 0);  // an empty file
    EXPECT_EQ(gauge->GetValue(), 0);
}

// What the user sees of a package transfer: whenever the waits let the window
// paint, each bar is drawn where its text says: the files bar at the files done
// (none yet at "file 1 of 4"), full once the last has gone.
TEST_F(WxDesktop, TransferWindowDrawsEachBarWhereItsTextSays)
{
    const std::vector<std::string> files{"/a/1.BIN", "/a/2.BIN", "/a/3.BIN", "/a/$FILE125.BIN"};
    CTransferDlg transfer(&files, nullptr);
    wxWindow* dialog = nullptr;
    for (wxWindow* top : wxTopLevelWindows)
        if (top->FindWindow(IDC_FILE_PROGRESS))
            dialog = top;
    ASSERT_NE(dialog, nullptr);
    wxWindow* fileBar = dialog->FindWindow(IDC_FILE_PROGRESS);
    wxWindow* byteBar = dialog->FindWindow(IDC_BYTE_PROGRESS);
    PumpUntil([] { return false; }, 200);

    std::vector<std::string> wrong;
    const auto waitAndLook = [&](int filesDone, int done, int size) {
        // A request's wait: the toolkit paints meanwhile.
        PumpUntil([] { return false; }, 60);
        const double files = DrawnBarFill(fileBar), bytes = DrawnBarFill(byteBar);
        const double wantFiles = filesDone / 4.0, wantBytes = size ? double(done) / size : 0.0;
        if (std::abs(files - wantFiles) > 0.03 || std::abs(bytes - wantBytes) > 0.03)
            wrong.push_back(transfer.m_fileText.GetWindowText() + " / " + transfer.m_byteText.GetWindowText() +
                            ": drawn " + std::to_string(files) + " / " + std::to_string(bytes));
    };
    for (int file = 1; file <= 4; ++file) {
        const int size = 232;
        transfer.BeginFile(size);
        transfer.SetFile(file, 4);
        waitAndLook(file - 1, 0, size);
        for (int done = 0; done < size; done += 58) {
            transfer.AddBytes(58);
            waitAndLook(file - 1, done + 58, size);
        }
        transfer.SetFilesDone(file);
        waitAndLook(file, size, size);
    }
    EXPECT_EQ(wrong, std::vector<std::string>{});
}

// An operation that blocks as soon as its Status window says what it does (run
// mode's one request) must not leave the window unpainted: its first text is on
// the screen before the call that set it returns.
TEST_F(WxDesktop, AStatusWindowIsOnTheScreenWithItsFirstTextAtOnce)
{
    FlushEvents();
    auto window = desktop.CreateDialogWindow(kStatus, nullptr);
    window->SendItemMessage(1007, PBM_SETPOS, 0, 0);
    window->SendItemMessage(1007, PBM_SETRANGE, 0, MAKELONG(0, 100));
    window->SetItemText(1008, "Sending run mode...");
    // From here no event is handled, as in a blocking send: what the screen shows
    // is what was drawn before. A painted window is the theme's light grey almost
    // all over; an unpainted one shows the X server's root pattern below it.
    wxDialog* dialog = dynamic_cast<CWxDialogWindow*>(window.get())->GetDialog();
    EXPECT_GT(LightShare(dialog->GetScreenRect()), 0.8);
}

// A bar is drawn at the height its template gives it, not as the theme's thin line.
TEST_F(WxDesktop, StatusBarsAreDrawnAtTheirTemplatesHeight)
{
    auto window = desktop.CreateDialogWindow(kStatus, nullptr);
    window->SendItemMessage(1007, PBM_SETRANGE32, 0, 100);
    window->SendItemMessage(1007, PBM_SETPOS, 100, 0);
    PumpUntil([] { return false; }, 200);
    wxWindow* gauge = dynamic_cast<CWxDialogWindow*>(window.get())->GetDialog()->FindWindow(1007);
    const int height = gauge->GetSize().y;
    ASSERT_GE(height, 15);
    EXPECT_GE(DrawnBarHeight(gauge), height * 2 / 3) << "of " << height << " px";
}

// A short text under a long caption: the box is wide enough for a title bar to
// show the whole caption beside its buttons (a window manager cut "Status Serial"
// to "Stat… rial").
TEST_F(WxDesktop, ABoxIsWideEnoughForItsCaption)
{
    for (const char* caption : {"Status Serial", "Application Error", "Brisel"}) {
        SCOPED_TRACE(caption);
        CExpectDialog<wxDialog> look([&](wxDialog* box) {
            const wxFont title = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT).Bold();
            int width = 0, height = 0;
            box->GetTextExtent(caption, &width, &height, nullptr, nullptr, &title);
            // A close, a minimise and a menu button, each about as wide as the bar is
            // high (the caption's height and a margin), and the caption's own margins.
            EXPECT_GE(box->GetSize().x, width + 3 * (height + 16) + 2 * 16);
            return wxID_OK;
        });
        wxTEST_DIALOG(desktop.MessageBox("COM1 avaliable", caption, MB_OK), look);
    }
}

TEST_F(WxDesktop, DestroyingTheObjectRemovesTheWindow)
{
    auto window = desktop.CreateDialogWindow(kStatus, nullptr);
    wxWindow* dialog = dynamic_cast<CWxDialogWindow*>(window.get())->GetDialog();
    const auto isTopLevel = [&] {
        for (wxWindow* w : wxTopLevelWindows)
            if (w == dialog)
                return true;
        return false;
    };
    EXPECT_TRUE(isTopLevel());
    window.reset();
    // The wx dialog still exists here, hidden and waiting for deletion. After the flush its
    // pointer may only be compared, not followed, which is what isTopLevel does.
    EXPECT_FALSE(dialog->IsShown());
    FlushEvents();
    EXPECT_FALSE(isTopLevel());
}

TEST_F(WxDesktop, PendingCloseIsSeenByEveryPeekAndNeverConsumed)
{
    desktop.RememberClose();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(desktop.PeekMessage(), PendingMessage::Close);
        desktop.DispatchMessage();  // other events go on; the close stays
        FlushEvents();
    }
    wxTheApp->CallAfter([] {});
    EXPECT_EQ(desktop.PeekMessage(), PendingMessage::Close);  // the close comes first
    // Taking the close is what clears it: the event queued above becomes visible to the next peek,
    // and a second TakeClose returns false.
    EXPECT_TRUE(desktop.TakeClose());
    EXPECT_EQ(desktop.PeekMessage(), PendingMessage::Other);
    EXPECT_TRUE(desktop.DispatchMessage());
    FlushEvents();
    EXPECT_FALSE(desktop.TakeClose());
}

TEST_F(WxDesktop, DispatchRunsOneQueuedEventAtATime)
{
    int ran = 0;
    wxTheApp->CallAfter([&] { ++ran; });
    // Other events may be queued ahead of this one, so dispatching goes on until the callback has
    // run.
    while (desktop.PeekMessage() != PendingMessage::None && ran == 0)
        EXPECT_TRUE(desktop.DispatchMessage());
    EXPECT_EQ(ran, 1);
    FlushEvents();
    EXPECT_EQ(ran, 1);
}

TEST_F(WxDesktop, WaitEndsWhenAnotherThreadWakesIt)
{
    // Empties the queue first; an event left over would end the wait before the other thread wakes
    // it.
    FlushEvents();
    std::thread waker([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        desktop.Wake();
    });
    const auto start = std::chrono::steady_clock::now();
    desktop.WaitMessage(20000);
    const auto waited = std::chrono::steady_clock::now() - start;
    waker.join();
    // The 10 seconds lie far from both the wake at 50 ms and the limit of 20 seconds, so a slow
    // machine does not blur the two outcomes.
    EXPECT_LT(waited, std::chrono::seconds(10));
}

TEST_F(WxDesktop, WaitWithNothingToDoBlocksUntilTheLimitWithoutSpinning)
{
    FlushEvents();
    const std::clock_t cpu = std::clock();
    const auto start = std::chrono::steady_clock::now();
    // Several short waits, as a response wait makes them; each one ends no
    // earlier than its limit unless something arrived.
    for (int i = 0; i < 10; ++i) {
        FlushEvents();
        desktop.WaitMessage(30);
    }
    const auto waited = std::chrono::steady_clock::now() - start;
    const double cpuMs = 1000.0 * double(std::clock() - cpu) / CLOCKS_PER_SEC;
    // Ten waits of 30 ms come to 300 ms; 200 ms tolerates a few that end early. std::clock counts
    // the processor time of the process, which would come close to the elapsed time if the wait
    // were a busy loop.
    EXPECT_GE(waited, std::chrono::milliseconds(200));
    const double wallMs = std::chrono::duration<double, std::milli>(waited).count();
    EXPECT_LT(cpuMs, 0.5 * wallMs);
}

TEST_F(WxDesktop, WaitReturnsAtOnceWhenAnEventIsAlreadyQueued)
{
    wxTheApp->CallAfter([] {});
    const auto start = std::chrono::steady_clock::now();
    desktop.WaitMessage(20000);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    FlushEvents();
}

TEST(AboutBox, ShowsTheVersionTheIconAndAnOkButton)
{
    CExpectDialog<wxDialog> expect([](wxDialog* box) {
        EXPECT_EQ(box->GetTitle(), "About Brisel");
        EXPECT_EQ(box->GetClientSize(), box->ConvertDialogToPixels(wxSize(235, 55)));
        bool version = false, icon = false;
        for (wxWindow* child : box->GetChildren()) {
            // The flags gather over all children, so the order of the controls does not matter.
            if (auto* label = dynamic_cast<wxStaticText*>(child))
                version |= label->GetLabel() == "Brisel Version 2.61";
            icon |= child->IsKindOf(wxCLASSINFO(wxStaticBitmap));
        }
        EXPECT_TRUE(version);
        EXPECT_TRUE(icon);
        EXPECT_NE(box->FindWindow(wxID_OK), nullptr);
        return wxID_OK;
    });
    int answer = 0;
    wxTEST_DIALOG(answer = RunTemplateDialog(GetDialogTemplate(IDD_ABOUTBOX), nullptr), expect);
    EXPECT_EQ(answer, wxID_OK);
}

} // namespace
