// A download holds logind's inhibitor of sleep and shutdown from its start to its
// end, whatever the end: the window's Download command and a run of several ports
// into simulated drives, against a system bus and logind of the test's own. Without
// a bus the download runs as before; a logind that hangs delays it by the bound.

#include "DownloadFixture.h"

#include "app/CDownloadRun.h"
#include "common/FakeLogind.h"
#include "platform/StopRequest.h"

#include <chrono>
#include <csignal>
#include <mutex>
#include <optional>
#include <unistd.h>

namespace {
using std::chrono::milliseconds;
using std::chrono::steady_clock;

// Each way to download, the window's OnDownload and a CDownloadRun over several ports, is taken
// through the same table of endings. A fake logind logs the Inhibit calls and knows which are
// still held; a callback samples it from inside the download, and WaitReleased checks it after the
// end. The stop request belongs to no object, so it is cleared between cases and around tests.
// Each fake logind is built before its download and outlives it, so its call list starts empty and
// index 0 is that download's call.
const std::string kSample = BRISEL_SOURCE_DIR "/samples/RVK40-demo.mot";

// What the program waits for logind at most, with room for a loaded machine.
constexpr milliseconds kBound(500);
// Added to kBound this gives the silent logind 1200 ms. The case without a bus has its own limit
// of 300 ms, which lies below kBound, so waiting out the bound there would fail the test.
constexpr milliseconds kSlack(700);

// Compares the four arguments exactly and returns an AssertionResult instead of a bool, so that a
// mismatch prints the arguments that logind really got.
testing::AssertionResult AskedAsADownload(const CFakeLogind::Call& call)
{
    if (call.what == "sleep:shutdown" && call.who == "Brisel" && call.why == "A firmware download is in progress" &&
        call.mode == "block")
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << "Inhibit(\"" << call.what << "\", \"" << call.who << "\", \"" << call.why
                                       << "\", \"" << call.mode << "\")";
}

// Each test turns the value into its own trigger: Failure adds a drive fault, Stop calls
// RequestStop from a callback, and Success adds nothing.
enum class Ending
{
    Success,
    Failure,
    Stop,
};

struct EndingCase
{
    const char* name;
    Ending ending;
    // A refused block and a stop share one text, so the status alone cannot tell them apart; the
    // run's test checks stopText as well.
    const char* status;
};

const EndingCase kEndings[] = {
    {"success", Ending::Success, "Success on download!"},
    {"a block refused", Ending::Failure, "Fail on download!"},
    {"a stop request", Ending::Stop, "Fail on download!"},
};

class WindowDownloadAwakeTest : public DownloadTest
{
protected:
    // A request left standing would reach the next test, so it is withdrawn before the base
    // fixture takes its own things down.
    void TearDown() override
    {
        ClearStopRequest();
        DownloadTest::TearDown();
    }
};

TEST_F(WindowDownloadAwakeTest, HoldsTheInhibitorWhileItWritesAndLetsGoWhateverTheEnd)
{
    for (const EndingCase& c : kEndings) {
        SCOPED_TRACE(c.name);
        CFakeLogind logind;
        ASSERT_EQ(logind.Problem(), "");
        DriveOptions drive = Drive("RVK40");
        // Only the failing case gets a fault here, so a stopped download fails because of the
        // request and not because of the drive.
        if (c.ending == Ending::Failure)
            drive.faults.push_back({DriveFault::RefuseBlock, -1, 3, 0});
        StartDrive(drive);
        Load(Equipment::RVK40, "RVK40", PatternImage(10000));
        // Every box, window, text and bar of the command sees it held.
        int seen = 0, seenHeld = 0;
        m_desktop.onEvent = [&](const DesktopEvent& event) {
            ++seen;
            // The size is tested first, so IsHeld(0) is asked only when there is a call 0. A
            // second Inhibit call also counts as not held: of 40 events with one such, seenHeld
            // ends at 39 and the comparison below fails.
            seenHeld += logind.Calls().size() == 1 && logind.IsHeld(0);
            // Waiting for a progress text puts the stop in the middle of the transfer, not before
            // it.
            if (c.ending == Ending::Stop && event.kind == DesktopEvent::Text &&
                event.text.find(" bytes transferred") != std::string::npos)
                RequestStop(SIGTERM);
        };

        m_dlg->OnDownload();
        // The handler refers to locals of this pass of the loop, so it must be gone before they
        // are; the next pass already loads a file on the same desktop.
        m_desktop.onEvent = nullptr;
        ClearStopRequest();

        EXPECT_EQ(Status(), c.status);
        // Without this, a download that ended before it wrote anything could pass the checks of
        // the inhibitor.
        EXPECT_TRUE(m_dlg->m_bTransferReached);
        // With no events at all the next comparison would be 0 == 0 and prove nothing.
        ASSERT_GT(seen, 0);
        EXPECT_EQ(seenHeld, seen) << "not held through the whole command";
        const auto calls = logind.Calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_TRUE(AskedAsADownload(calls[0]));
        EXPECT_TRUE(logind.WaitReleased(0)) << "still held after the download";
    }
}

// The drive is there and answers; only the firmware is missing. So this pins that the inhibitor is
// not asked for ahead of that check.
TEST_F(WindowDownloadAwakeTest, NothingLoadedAsksForNothing)
{
    CFakeLogind logind;
    ASSERT_EQ(logind.Problem(), "");
    StartDrive(Drive("RVK40"));
    m_dlg->OnDownload();
    EXPECT_TRUE(logind.Calls().empty());
}

// Everything a run tells of its ports that this suite looks at.
class CAwakeObserver final : public IDownloadRunObserver
{
public:
    // The pointer may be null, for a run without a logind to sample; the held and call counters
    // then stay 0.
    explicit CAwakeObserver(CFakeLogind* logind) : m_pLogind(logind) {}

    bool bStopAtWriting = false;
    std::optional<steady_clock::time_point> firstPortBegan;
    int nWriting = 0;
    int nWritingHeld = 0;
    // The highest number of calls seen as a port began to write, not a sum: one inhibitor for
    // three ports leaves it at 1.
    std::size_t nCallsWhileWriting = 0;

    // The counters are plain values, so the lock keeps reports from different threads apart.
    void OnPortState(std::size_t, const PortState& state) override
    {
        const std::lock_guard hold(m_lock);
        if (state.phase == PortPhase::Identifying && !firstPortBegan)
            firstPortBegan = steady_clock::now();
        // A port counts only while its total is still 0; later reports that carry a total are
        // passed over, so three ports give nWriting 3.
        if (state.phase != PortPhase::Writing || state.bytesTotal != 0)
            return;
        ++nWriting;
        if (m_pLogind) {
            nCallsWhileWriting = std::max(nCallsWhileWriting, m_pLogind->Calls().size());
            nWritingHeld += m_pLogind->IsHeld(0);
        }
        if (bStopAtWriting)
            RequestStop(SIGTERM);
    }
    QuestionAnswer AskPort(std::size_t, const std::string&) override { return QuestionAnswer::Yes; }

private:
    CFakeLogind* m_pLogind;
    std::mutex m_lock;
};

class RunAwakeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SetDesktop(&m_desktop);
        ClearStopRequest();
    }
    // The slaves were given their models by reference, so they go first; the desktop is unset
    // last.
    void TearDown() override
    {
        m_slaves.clear();
        m_models.clear();
        ClearStopRequest();
        SetDesktop(nullptr);
    }

    DownloadPort StartDrive(std::vector<DriveFaultRule> faults = {})
    {
        DriveOptions options;
        options.object1 = "RVK40";
        options.faults = std::move(faults);
        m_models.push_back(std::make_unique<CDriveModel>(options));
        m_slaves.push_back(std::make_unique<CRtuSlave>(*m_models.back(), RtuOptions{}));
        DownloadPort port;
        // OpenPty fills in the label that ResolvePortName reads below. These are EXPECTs because a
        // fatal ASSERT cannot be used in a function that returns a value.
        EXPECT_TRUE(m_slaves.back()->OpenPty(port.label));
        m_slaves.back()->Start();
        std::string error;
        EXPECT_TRUE(ResolvePortName(port.label, 3, port.choice, error)) << error;
        return port;
    }

    static DownloadRunSettings Settings(std::vector<DownloadPort> ports)
    {
        DownloadRunSettings settings;
        settings.row = FindEquipmentRowNoCase("RVK40");
        settings.file = kSample;
        settings.comm.baudRate = 38400;
        settings.comm.parity = 2;
        settings.comm.dataBits = 8;
        settings.ports = std::move(ports);
        return settings;
    }

    CHeadlessDesktop m_desktop;
    std::vector<std::unique_ptr<CDriveModel>> m_models;
    std::vector<std::unique_ptr<CRtuSlave>> m_slaves;
};

TEST_F(RunAwakeTest, OneInhibitorForTheWholeRunLetGoWhateverTheEnd)
{
    for (const EndingCase& c : kEndings) {
        SCOPED_TRACE(c.name);
        CFakeLogind logind;
        ASSERT_EQ(logind.Problem(), "");
        std::vector<DownloadPort> ports{StartDrive(), StartDrive()};
        if (c.ending == Ending::Failure)
            ports.push_back(StartDrive({{DriveFault::RefuseBlock, -1, 3, 0}}));
        // Taken now because the vector is moved into the settings before the result is checked.
        const std::size_t nPorts = ports.size();
        CAwakeObserver observer(&logind);
        observer.bStopAtWriting = c.ending == Ending::Stop;

        // The run is a temporary and is destroyed at the end of this statement, so the release
        // checked below may come from Run or from the destructor.
        const DownloadRunResult run = CDownloadRun(Settings(std::move(ports)), observer).Run();
        ClearStopRequest();

        ASSERT_EQ(run.ports.size(), nPorts) << run.Status();
        // A stop ends the other port wherever it stands.
        if (c.ending != Ending::Stop) {
            EXPECT_EQ(run.Status(), c.status);
        }
        EXPECT_EQ(run.stopText.has_value(), c.ending == Ending::Stop);
        // A stop at the first port's transfer may come before another's.
        if (c.ending == Ending::Stop) {
            EXPECT_GE(observer.nWriting, 1);
        } else {
            EXPECT_EQ(observer.nWriting, static_cast<int>(nPorts));
        }
        EXPECT_EQ(observer.nWritingHeld, observer.nWriting) << "not held while every port wrote";
        EXPECT_EQ(observer.nCallsWhileWriting, 1u) << "one for the run, not one per port";
        const auto calls = logind.Calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_TRUE(AskedAsADownload(calls[0]));
        EXPECT_TRUE(logind.WaitReleased(0)) << "still held after the run";
        m_slaves.clear();
        m_models.clear();
    }
}

// As the station window runs it: started, and let go only when the run object ends.
TEST_F(RunAwakeTest, AStartedRunThatIsNeverWaitedForLetsGoWhenItEnds)
{
    CFakeLogind logind;
    ASSERT_EQ(logind.Problem(), "");
    CAwakeObserver observer(&logind);
    auto run = std::make_unique<CDownloadRun>(Settings({StartDrive(), StartDrive()}), observer);
    EXPECT_TRUE(logind.Calls().empty()) << "asked before the ports start";
    ASSERT_TRUE(run->Open());
    run->Start();
    // By the time Start returns, the inhibitor has been asked for and granted, with no waiting
    // here.
    ASSERT_EQ(logind.Calls().size(), 1u);
    EXPECT_TRUE(logind.IsHeld(0));
    // Destroying the run must see its ports through: both have reached writing once this returns.
    // The observer is declared earlier, so it outlives the run that reports to it.
    run.reset();
    EXPECT_EQ(observer.nWriting, 2);
    EXPECT_EQ(observer.nWritingHeld, observer.nWriting);
    EXPECT_EQ(logind.Calls().size(), 1u);
    EXPECT_TRUE(logind.WaitReleased(0));
}

// The delay before the first port begins is what the inhibitor costs (the sample
// opens in a moment).
TEST_F(RunAwakeTest, WithoutLogindTheRunGoesOnWithinTheBound)
{
    const struct
    {
        const char* name;
        bool bus;
        milliseconds limit;
    } cases[] = {
        {"no system bus", false, milliseconds(300)},
        {"a logind that never answers", true, kBound + kSlack},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Only one of the two is filled per case, and it stays in place until the run is over.
        std::optional<CFakeLogind> logind;
        std::optional<CSystemBusAddress> missing;
        if (c.bus) {
            logind.emplace();
            ASSERT_EQ(logind->Problem(), "");
            logind->SetAnswer(CFakeLogind::Answer::Silent);
        } else {
            missing.emplace("unix:path=/nonexistent/brisel-no-bus-" + std::to_string(::getpid()));
        }
        CAwakeObserver observer(nullptr);
        const auto start = steady_clock::now();
        const DownloadRunResult run = CDownloadRun(Settings({StartDrive()}), observer).Run();

        EXPECT_TRUE(run.IsSuccess()) << run.Status();
        ASSERT_TRUE(observer.firstPortBegan);
        EXPECT_LT(*observer.firstPortBegan - start, c.limit);
        // One call shows that the silent logind was really asked, and not asked again after the
        // bound.
        if (logind) {
            EXPECT_EQ(logind->Calls().size(), 1u);
        }
        m_slaves.clear();
        m_models.clear();
    }
}
}  // namespace
