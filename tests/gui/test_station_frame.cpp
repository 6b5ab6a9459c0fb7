// The station window on the test's X server, driven from the keyboard through the
// X server as an operator drives it, against simulated drives on pseudo-terminals:
// four at once (one refusing a block, one of another model, one that comes two
// seconds late, one good), Start failed, Stop, the record lines, the colours of a
// failed row, and a window that answers keys while eight downloads run.

#include "GuiFixtures.h"
#include "GuiTest.h"

#include "app/CDownloaderApp.h"
#include "app/WindowArguments.h"
#include "gui/CStationFrame.h"
#include "gui/CWxDesktop.h"
#include "gui/StationColours.h"
#include "platform/StopRequest.h"
#include "sim/CDriveModel.h"
#include "sim/CRtuSlave.h"

#include <wx/app.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/gauge.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/uiaction.h>
#include <wx/weakref.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {
// Runs a real CStationFrame in the test process, sends it key presses and reads the result back
// from its widgets, its logic object, the record file and the simulated drives. A test plugs its
// drives, writes the profile and opens the window through Open, then pumps events until a state
// shows up or a time limit passes. The window finds each drive through a link in the scratch
// folder, so a row can name a port before a drive stands behind it. The drives must outlive the
// window, and TearDown takes things down in that order.
const std::string kSample = BRISEL_SOURCE_DIR "/samples/RVK40-demo.mot";

// A drive that works without faults. The id decides whether a row accepts it: Open sets the
// station's model to RVK40, so a drive made with "RVK200" ends as a failed row.
DriveOptions Drive(const char* id)
{
    DriveOptions options;
    options.object1 = id;
    options.object2AfterRun = "V3.00";
    return options;
}

struct StationWindow : testing::Test
{
    CGuiScratch scratch;
    CWxDesktop desktop;
    // Turns null when the window is destroyed, so the tests use !frame to see that a close went
    // through.
    wxWeakRef<CStationFrame> frame;
    std::vector<std::unique_ptr<CDriveModel>> models;
    std::vector<std::unique_ptr<CRtuSlave>> slaves;

    void SetUp() override
    {
        SetDesktop(&desktop);
        // Cleared both before and after a test, so that a stop requested in one test does not
        // reach the next.
        ClearStopRequest();
        theApp() = CDownloaderApp{};
    }
    void TearDown() override
    {
        // A forced close cannot be vetoed, so the window goes even when a test ended early with
        // rows still running.
        if (frame)
            frame->Close(true);
        // wxWidgets deletes a closed top-level window later, from the event loop; this lets that
        // happen while the drives and the desktop still exist.
        FlushEvents();
        // Each slave was built on a reference to its model, so the slaves go first.
        slaves.clear();
        models.clear();
        ClearStopRequest();
        // The desktop is a member of this fixture and dies with it; the global pointer must not
        // outlast it.
        SetDesktop(nullptr);
    }

    std::string Port(const std::string& name) const { return scratch.Path(name); }
    std::string Record() const { return scratch.Path("record.jsonl"); }

    // Puts a simulated drive behind a pseudo-terminal and links the scratch name to it. It may be
    // called while the window is already waiting on that name. Each name can be used once per
    // test, since create_symlink throws if the link exists. The returned reference stays valid
    // when more drives are plugged, because the vector holds pointers and the model itself does
    // not move.
    CDriveModel& Plug(const std::string& name, DriveOptions options, RtuOptions line = {})
    {
        models.push_back(std::make_unique<CDriveModel>(std::move(options)));
        slaves.push_back(std::make_unique<CRtuSlave>(*models.back(), line));
        std::string pty;
        // EXPECT rather than ASSERT: GoogleTest's ASSERT macros return without a value, which a
        // function returning a reference cannot do.
        EXPECT_TRUE(slaves.back()->OpenPty(pty));
        slaves.back()->Start();
        fs::create_symlink(pty, Port(name));
        return *models.back();
    }

    // The window as the program opens it, its rows and settings from the profile.
    void Open(const std::vector<std::string>& ports, bool wait, const std::string& extra = "")
    {
        // The ports are joined with commas and no trailing one: "a" and "b" become
        // "<scratch>/a,<scratch>/b".
        std::string list;
        for (const std::string& port : ports)
            list += (list.empty() ? "" : ",") + Port(port);
        // Written before the window is made, because the empty WindowArguments below leave the
        // profile as the source of the rows. The extra text follows the [Station] keys and so
        // belongs to that section unless it starts another.
        scratch.WriteProfile("[Settings]\nPort=3\nBaudrate=38400\n[Station]\nPorts=" + list +
                             "\nModel=RVK40\nFile=" + kSample + "\nRecord=" + Record() +
                             "\nStartWhenAnswers=" + (wait ? "1" : "0") + "\n" + extra);
        frame = OpenStationWindow(desktop, WindowArguments{});
        frame->Raise();
        ASSERT_TRUE(PumpUntil([this] { return frame->IsShownOnScreen(); }));
        FlushEvents();
    }

    // Keys go to the window under the pointer: no window manager gives focus here.
    void PointAtWindow(wxUIActionSimulator& sim)
    {
        const wxRect r = frame->GetScreenRect();
        sim.MouseMove(r.x + r.width / 2, r.y + 10);
        FlushEvents();
    }

    // Read from the label on screen, not from the logic, so a test also notices a row that was not
    // redrawn.
    std::string StateText(std::size_t row) const
    {
        return frame->GetRowControls()[row].state->GetLabelText().utf8_string();
    }
    std::vector<std::string> States() const
    {
        std::vector<std::string> states;
        for (std::size_t i = 0; i < frame->GetRowControls().size(); ++i)
            states.push_back(StateText(i));
        return states;
    }
    std::string Counters() const { return frame->GetCounters()->GetLabelText().utf8_string(); }

    // One line is one recorded download. A record file that does not exist yet counts as 0, since
    // the first getline already fails.
    std::size_t RecordLines() const
    {
        std::ifstream in(Record());
        std::size_t lines = 0;
        for (std::string line; std::getline(in, line);)
            ++lines;
        return lines;
    }
};

// Two rounds over the same four rows. The first ends with two failed and two passed; then the
// failing drives are put right and Alt+F must run those two alone. The counters and the record add
// up over both rounds, while the state labels show only the latest result.
TEST_F(StationWindow, FourDrivesFromTheKeyboardAloneThenOnlyTheFailedOnesAgain)
{
    DriveOptions refusing = Drive("RVK40");
    refusing.faults.push_back({DriveFault::RefuseBlock, -1, 2, 0});
    CDriveModel& bad = Plug("refusing", refusing);
    CDriveModel& wrong = Plug("wrong", Drive("RVK200"));
    CDriveModel& good = Plug("good", Drive("RVK40"));
    Open({"refusing", "wrong", "late", "good"}, true);
    ASSERT_EQ(frame->GetRowControls().size(), 4u);
    EXPECT_TRUE(frame->GetStartDrives()->GetValue()) << "on by default";
    EXPECT_TRUE(frame->GetStartWhenAnswers()->GetValue());
    EXPECT_EQ(frame->GetRecordText()->GetValue().utf8_string(), Record());

    wxUIActionSimulator sim;
    PointAtWindow(sim);
    sim.Char('s', wxMOD_ALT);
    ASSERT_TRUE(PumpUntil([&] { return frame->Logic().IsRunning(); }, 30000)) << "Alt+S did not start the rows";
    ASSERT_TRUE(PumpUntil([&] { return StateText(2) == "waiting for a drive"; }));
    // A condition that is never true makes this a plain two-second wait with events still served.
    // The row must still be waiting afterwards: a port that is not there yet is no failure.
    PumpUntil([] { return false; }, 2000);
    EXPECT_EQ(StateText(2), "waiting for a drive");
    CDriveModel& late = Plug("late", Drive("RVK40"));
    // Waits for the four results, not for the end of the run, which Alt+T brings about below.
    ASSERT_TRUE(PumpUntil([&] { return Counters() == "Passed: 2   Failed: 2"; }, 60000)) << Counters();

    sim.Char('t', wxMOD_ALT);
    ASSERT_TRUE(PumpUntil([&] { return !frame->Logic().IsRunning(); }, 30000)) << "Alt+T did not stop";
    EXPECT_EQ(States(), (std::vector<std::string>{"failed", "failed", "passed", "passed"}));
    EXPECT_EQ(RecordLines(), 4u);
    const CStationFrame::RowControls& failed = frame->GetRowControls()[0];
    EXPECT_EQ(failed.status->GetLabelText().utf8_string(), "Fail on download! The drive stays in its bootloader.");
    // The label is judged against its parent's background as the running theme sets it, so the
    // expected colour is computed instead of fixed.
    const wxColour background = failed.state->GetParent()->GetBackgroundColour();
    EXPECT_EQ(failed.state->GetForegroundColour(), FailedTextColour(background));
    EXPECT_GE(ContrastRatio(failed.state->GetForegroundColour(), background), 4.5);
    EXPECT_NE(frame->GetRowControls()[3].state->GetForegroundColour(), FailedTextColour(background))
        << "a passed row is not drawn as failed";
    EXPECT_EQ(frame->GetRowControls()[3].bar->GetValue(), 1000);

    // The simulated drives stay on their ports; only their behaviour changes, to no fault and the
    // right model.
    bad.SetOptions(Drive("RVK40"));
    wrong.SetOptions(Drive("RVK40"));
    frame->GetStartWhenAnswers()->SetValue(false);
    // SetValue changes the box without sending an event, so the click's event is sent by hand for
    // the window to take notice.
    wxCommandEvent untick(wxEVT_CHECKBOX, frame->GetStartWhenAnswers()->GetId());
    untick.SetEventObject(frame->GetStartWhenAnswers());
    frame->GetStartWhenAnswers()->ProcessWindowEvent(untick);
    sim.Char('f', wxMOD_ALT);
    // Its end, not its start: two quick rows may be over between two looks.
    ASSERT_TRUE(PumpUntil([&] { return !frame->Logic().IsRunning() && States() == std::vector<std::string>(4, "passed"); },
                          60000))
        << "Alt+F did not re-run the failed rows";
    // The two drives that passed in the first round still have a count of one, so Alt+F left them
    // alone.
    EXPECT_EQ(good.RunModeCount(), 1u);
    EXPECT_EQ(late.RunModeCount(), 1u);
    EXPECT_EQ(bad.RunModeCount(), 1u);
    EXPECT_EQ(wrong.RunModeCount(), 1u);
    // Two passes from each round make 4; the 2 failures of the first round stay counted. The
    // record grows likewise from 4 lines to 6.
    EXPECT_EQ(Counters(), "Passed: 4   Failed: 2");
    EXPECT_EQ(RecordLines(), 6u);
    EXPECT_FALSE(frame->GetStartFailed()->IsEnabled());
}

// Takes two measurements while eight downloads run: how long each typed key takes to appear, and
// the longest gap between two ticks of a timer on the window's thread. The second also catches a
// stall that falls between key presses.
TEST_F(StationWindow, KeysAreAnsweredAtOnceWhileEightDrivesAreWritten)
{
    RtuOptions slow;
    // Paces the simulated lines so that the downloads outlast the typing; the check after the keys
    // confirms that they did.
    slow.paceBaud = 9600;
    std::vector<std::string> ports;
    for (int i = 0; i < 8; ++i) {
        ports.push_back("drive" + std::to_string(i));
        Plug(ports.back(), Drive("RVK40"), slow);
    }
    Open(ports, false);
    // The longest the window's thread went without serving its timer.
    auto last = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration longest{};
    bool measuring = false;
    wxTimer timer;
    // Ticks are due every 10 ms, so a blocked thread shows as a long gap: ticks at 0, 10 and 130
    // ms give a longest of 120 ms, over the limit of 100.
    timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        const auto now = std::chrono::steady_clock::now();
        if (measuring)
            longest = std::max(longest, now - last);
        last = now;
    });
    timer.Start(10);

    wxUIActionSimulator sim;
    PointAtWindow(sim);
    sim.Char('s', wxMOD_ALT);
    ASSERT_TRUE(PumpUntil([&] { return States() == std::vector<std::string>(8, "writing"); }, 60000))
        << "not all eight were written at once";
    measuring = true;
    // Restarts the first gap here, so time spent before the measurement is not counted in it.
    last = std::chrono::steady_clock::now();
    wxTextCtrl* label = frame->GetRowControls()[0].label;
    label->SetFocus();
    FlushEvents();
    std::chrono::steady_clock::duration slowest{};
    for (const char key : std::string("line7")) {
        // The next key is sent only after this one has lengthened the text, so each time belongs
        // to a single key.
        const std::size_t before = label->GetValue().size();
        const auto pressed = std::chrono::steady_clock::now();
        sim.Char(key);
        ASSERT_TRUE(PumpUntil([&] { return label->GetValue().size() > before; }, 2000)) << "key " << key;
        slowest = std::max(slowest, std::chrono::steady_clock::now() - pressed);
    }
    // If a download had already finished, the times above would not have been taken under full
    // load.
    EXPECT_EQ(States(), std::vector<std::string>(8, "writing")) << "the keys came after the downloads";
    measuring = false;
    timer.Stop();
    EXPECT_EQ(label->GetValue(), "line7");
    EXPECT_LT(slowest, 100ms);
    EXPECT_LT(longest, 100ms) << "the window's thread was held up";
    EXPECT_EQ(frame->Logic().Rows()[0].label, "line7");
    sim.Char('t', wxMOD_ALT);
    ASSERT_TRUE(PumpUntil([&] { return !frame->Logic().IsRunning(); }, 30000));
    EXPECT_EQ(States(), std::vector<std::string>(8, "stopped"));
    for (const CStationFrame::RowControls& row : frame->GetRowControls())
        EXPECT_NE(row.status->GetLabelText().Find("The drive stays in its bootloader."), wxNOT_FOUND);
}

// No drive is plugged: the labels can be filled in without one. The carriage return stands for the
// Enter that a scanner sends after a code.
TEST_F(StationWindow, EnterInALabelTakesTheScanToTheNextRow)
{
    Open({"a", "b", "c"}, false);
    wxUIActionSimulator sim;
    PointAtWindow(sim);
    frame->GetRowControls()[0].label->SetFocus();
    FlushEvents();
    sim.Text("SN-0042\r");
    ASSERT_TRUE(PumpUntil([&] { return frame->GetRowControls()[1].label->HasFocus(); }, 10000));
    sim.Text("SN-0043\r");
    ASSERT_TRUE(PumpUntil([&] { return frame->GetRowControls()[2].label->HasFocus(); }, 10000));
    EXPECT_EQ(frame->Logic().Rows()[0].label, "SN-0042");
    EXPECT_EQ(frame->Logic().Rows()[1].label, "SN-0043");

    // Kept in the profile when the window closes.
    frame->Close();
    ASSERT_TRUE(PumpUntil([&] { return !frame; }));
    const std::string profile = scratch.ReadProfile();
    // Three rows give three entries; the third label is empty, hence the trailing comma.
    EXPECT_NE(profile.find("Labels=SN-0042,SN-0043,\n"), std::string::npos) << profile;
    EXPECT_NE(profile.find("StartDrives=1\n"), std::string::npos) << profile;
    EXPECT_NE(profile.find("Baudrate=38400\n"), std::string::npos) << "another section was changed:\n" << profile;
}

// The same close is tried twice during a download, answered No and then Yes. CExpectDialog answers
// in place of the user, and its function can inspect the box first.
TEST_F(StationWindow, ACloseWhileDrivesAreWrittenAsksDefaultsToNoAndYesStopsFirst)
{
    RtuOptions slow;
    slow.paceBaud = 9600;
    Plug("slow", Drive("RVK40"), slow);
    Open({"slow"}, false);
    frame->Logic().StartAll();
    ASSERT_TRUE(PumpUntil([&] { return StateText(0) == "writing"; }, 30000));
    int asked = 0;
    bool noByDefault = false;
    CExpectDialog<wxMessageDialogBase> no([&](wxMessageDialogBase* box) {
        ++asked;
        noByDefault = (box->GetMessageDialogStyle() & wxNO_DEFAULT) != 0;
        return wxID_NO;
    });
    wxTEST_DIALOG(frame->Close(), no);
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(noByDefault);
    FlushEvents();
    ASSERT_TRUE(frame);
    EXPECT_TRUE(frame->Logic().IsRunning()) << "No stopped the download";

    CExpectDialog<wxMessageDialogBase> yes([](wxMessageDialogBase*) { return wxID_YES; });
    wxTEST_DIALOG(frame->Close(), yes);
    // Yes has to stop the download before the window can go, so the window is given time to
    // disappear.
    ASSERT_TRUE(PumpUntil([&] { return !frame; }, 30000)) << "the window stayed after Yes";
    EXPECT_EQ(RecordLines(), 1u) << "the stopped download was recorded";
}

// The system asks the application whether the session may end (a shutdown, a log-off).
bool EndOfSessionRefused()
{
    wxCloseEvent query(wxEVT_QUERY_END_SESSION, wxID_ANY);
    query.SetEventObject(wxTheApp);
    // Without this the event could not be vetoed, and there would be no refusal to read back.
    query.SetCanVeto(true);
    wxTheApp->SafelyProcessEvent(query);
    return query.GetVeto();
}

// Asks before, during and after a run, so the refusal is shown to depend on the running download
// and not on the window being open.
TEST_F(StationWindow, TheEndOfTheSessionIsRefusedWhileDrivesAreWrittenWithoutAQuestion)
{
    RtuOptions slow;
    slow.paceBaud = 9600;
    Plug("slow", Drive("RVK40"), slow);
    Open({"slow"}, false);
    EXPECT_FALSE(EndOfSessionRefused()) << "refused before anything ran";
    frame->Logic().StartAll();
    ASSERT_TRUE(PumpUntil([&] { return StateText(0) == "writing"; }, 30000));
    {
        CGuiTestHook noBox(__FILE__, __LINE__, "");  // no close question at a shutdown
        EXPECT_TRUE(EndOfSessionRefused());
        noBox.CheckUnmetExpectations();
    }
    // StartWhenAnswers is off here, so the run ends by itself once its only row is done.
    ASSERT_TRUE(PumpUntil([&] { return !frame->Logic().IsRunning(); }, 60000));
    EXPECT_FALSE(EndOfSessionRefused()) << "refused once the run had ended";
    ASSERT_TRUE(frame);
}

TEST(StationColours, AFailedRowIsReadableOnLightAndDarkBackgrounds)
{
    const wxColour backgrounds[] = {*wxWHITE, wxColour(0xF6, 0xF5, 0xF4), wxColour(0xEF, 0xEF, 0xEF),
                                    wxColour(0x35, 0x35, 0x35), wxColour(0x24, 0x24, 0x24), *wxBLACK};
    for (const wxColour& background : backgrounds) {
        SCOPED_TRACE(background.GetAsString(wxC2S_HTML_SYNTAX).utf8_string());
        EXPECT_GE(ContrastRatio(FailedTextColour(background), background), 4.5);
    }
    // Checks the ratio itself, on which the limits above rest: with luminances 1 and 0 it is (1 +
    // 0.05) / (0 + 0.05) = 21.
    EXPECT_NEAR(ContrastRatio(*wxWHITE, *wxBLACK), 21.0, 0.01);
}
} // namespace
