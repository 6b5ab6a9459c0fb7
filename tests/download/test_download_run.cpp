// The multi-port download run without a front end: the real Open, Download and
// record on threads of their own, the simulated drives on pseudo-terminals, and an
// observer that keeps what it is told.

#include "app/CDownloadRun.h"
#include "common/JsonValue.h"
#include "firmware/BinaryImage.h"
#include "platform/StopRequest.h"
#include "serial/PortDevices.h"
#include "sim/CDriveModel.h"
#include "sim/CRtuSlave.h"
#include "support/CHeadlessDesktop.h"
#include "common/TestFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {
const std::string kSample = BRISEL_SOURCE_DIR "/samples/RVK40-demo.mot";
constexpr long long kSampleImageSize = 6144;

// Everything told about one port, and the threads it was told on.
struct PortLog
{
    std::vector<PortState> states;
    std::vector<DesktopEvent> events;
    std::vector<std::string> messages;
    std::vector<std::string> questions;
    std::vector<PortRunResult> finished;
    std::vector<std::thread::id> threads;
};

class CRecordingObserver final : public IDownloadRunObserver
{
public:
    std::map<std::size_t, QuestionAnswer> answers;  // by port; none: No

    void OnPortState(std::size_t port, const PortState& state) override
    {
        const std::lock_guard hold(m_lock);
        Note(port).states.push_back(state);
    }
    void OnPortEvent(std::size_t port, const DesktopEvent& event) override
    {
        const std::lock_guard hold(m_lock);
        Note(port).events.push_back(event);
    }
    void OnPortMessage(std::size_t port, const std::string& text) override
    {
        const std::lock_guard hold(m_lock);
        Note(port).messages.push_back(text);
    }
    QuestionAnswer AskPort(std::size_t port, const std::string& question) override
    {
        const std::lock_guard hold(m_lock);
        Note(port).questions.push_back(question);
        const auto it = answers.find(port);
        return it == answers.end() ? QuestionAnswer::No : it->second;
    }
    void OnPortFinished(std::size_t port, const PortRunResult& run) override
    {
        const std::lock_guard hold(m_lock);
        Note(port).finished.push_back(run);
    }

    PortLog Log(std::size_t port)
    {
        const std::lock_guard hold(m_lock);
        return m_logs[port];
    }

private:
    // With m_lock held: ports report at once, each from its own thread.
    PortLog& Note(std::size_t port)
    {
        PortLog& log = m_logs[port];
        log.threads.push_back(std::this_thread::get_id());
        return log;
    }

    std::mutex m_lock;
    std::map<std::size_t, PortLog> m_logs;
};

// The phases a port went through, each once however often it was told.
std::vector<PortPhase> Phases(const PortLog& log)
{
    std::vector<PortPhase> phases;
    for (const PortState& state : log.states)
        if (phases.empty() || phases.back() != state.phase)
            phases.push_back(state.phase);
    return phases;
}

// The last state told of a phase; a default one when it was never told.
PortState LastOf(const PortLog& log, PortPhase phase)
{
    PortState last;
    for (const PortState& state : log.states)
        if (state.phase == phase)
            last = state;
    return last;
}

class DownloadRunTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SetDesktop(&m_desktop);
        ClearStopRequest();
        m_folder = MakeTestFolder("brisel-run");
    }
    void TearDown() override
    {
        m_slaves.clear();
        m_models.clear();
        SetDesktop(nullptr);
        RemoveTestFolder(m_folder);
    }

    // A drive on a pseudo-terminal; its device path comes back.
    std::string StartDrive(DriveOptions options)
    {
        m_models.push_back(std::make_unique<CDriveModel>(std::move(options)));
        m_slaves.push_back(std::make_unique<CRtuSlave>(*m_models.back(), RtuOptions{}));
        std::string path;
        EXPECT_TRUE(m_slaves.back()->OpenPty(path));
        m_slaves.back()->Start();
        return path;
    }

    static DriveOptions Rvk40()
    {
        DriveOptions options;
        options.object1 = "RVK40";
        options.object2AfterRun = "V3.00";
        return options;
    }

    DownloadRunSettings Settings(const std::vector<std::string>& devices)
    {
        DownloadRunSettings settings;
        settings.row = FindEquipmentRowNoCase("RVK40");
        settings.file = kSample;
        settings.comm.baudRate = 38400;
        settings.comm.parity = 2;
        settings.comm.dataBits = 8;
        for (const std::string& device : devices) {
            DownloadPort port;
            port.label = device;
            std::string error;
            EXPECT_TRUE(ResolvePortName(device, 3, port.choice, error)) << error;
            settings.ports.push_back(port);
        }
        return settings;
    }

    CHeadlessDesktop m_desktop;
    std::filesystem::path m_folder;
    std::vector<std::unique_ptr<CDriveModel>> m_models;
    std::vector<std::unique_ptr<CRtuSlave>> m_slaves;
};

TEST_F(DownloadRunTest, EachPortEndsOnItsOwnAndTellsTheObserverOnItsOwnThread)
{
    DriveOptions failing = Rvk40();
    failing.faults.push_back({DriveFault::RefuseBlock, -1, 3, 0});
    const std::string good = StartDrive(Rvk40());
    const std::string bad = StartDrive(failing);
    const std::string missing = (m_folder / "no-such-tty").string();
    DownloadRunSettings settings = Settings({good, bad, missing});
    settings.recordPath = (m_folder / "record.jsonl").string();
    CRecordingObserver observer;
    observer.answers[0] = QuestionAnswer::Yes;

    const DownloadRunResult run = CDownloadRun(settings, observer).Run();

    ASSERT_TRUE(run.opened.IsLoaded()) << run.opened.StatusLine();
    ASSERT_EQ(run.ports.size(), 3u);
    EXPECT_FALSE(run.IsSuccess());
    EXPECT_EQ(run.Status(), "Fail on download!") << "the first port that failed";
    EXPECT_FALSE(run.stopText);
    const struct
    {
        const std::string& device;
        DownloadOutcome outcome;
        const char* status;
        RunModeState runMode;
        bool transferReached;
        std::vector<PortPhase> phases;
    } expected[] = {
        {good, DownloadOutcome::Success, "Success on download!", RunModeState::Sent, true,
         {PortPhase::Identifying, PortPhase::Writing, PortPhase::Confirming, PortPhase::Finished}},
        {bad, DownloadOutcome::Failed, "Fail on download!", RunModeState::NotReached, true,
         {PortPhase::Identifying, PortPhase::Writing, PortPhase::Finished}},
        {missing, DownloadOutcome::PortFailed, "Fail on communication port!", RunModeState::NotReached, false,
         {PortPhase::Identifying, PortPhase::Finished}},
    };
    std::vector<std::thread::id> threads;
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(expected[i].device);
        const PortRunResult& port = run.ports[i];
        EXPECT_EQ(port.label, expected[i].device);
        EXPECT_EQ(port.device, expected[i].device) << "bound in the port's own COM table";
        EXPECT_EQ(port.Outcome(), expected[i].outcome);
        EXPECT_EQ(port.result.status, expected[i].status);
        EXPECT_EQ(port.RunMode(), expected[i].runMode);
        EXPECT_EQ(port.result.bTransferReached, expected[i].transferReached);
        EXPECT_TRUE(port.bRecordWritten) << port.recordError;

        const PortLog log = observer.Log(i);
        EXPECT_EQ(Phases(log), expected[i].phases);
        ASSERT_EQ(log.finished.size(), 1u);
        EXPECT_EQ(log.finished[0].Outcome(), port.Outcome());
        EXPECT_EQ(LastOf(log, PortPhase::Finished).outcome, port.Outcome());
        // Every call about a port on one thread, the port's own.
        ASSERT_FALSE(log.threads.empty());
        for (const std::thread::id id : log.threads)
            EXPECT_EQ(id, log.threads[0]);
        EXPECT_NE(log.threads[0], std::this_thread::get_id());
        threads.push_back(log.threads[0]);
    }
    EXPECT_NE(threads[0], threads[1]);
    EXPECT_NE(threads[1], threads[2]);

    const PortLog goodLog = observer.Log(0), badLog = observer.Log(1), missingLog = observer.Log(2);
    EXPECT_EQ(goodLog.questions, std::vector<std::string>{"Start Drive Operation?"});
    EXPECT_TRUE(badLog.questions.empty() && missingLog.questions.empty());
    EXPECT_EQ(run.ports[0].result.confirmation.Text(), "Drive now reports: RVK40 V3.00");
    const PortState written = LastOf(goodLog, PortPhase::Writing);
    EXPECT_EQ(written.bytesTotal, kSampleImageSize);
    EXPECT_EQ(written.bytesDone, kSampleImageSize);
    const PortState cut = LastOf(badLog, PortPhase::Writing);
    EXPECT_EQ(cut.bytesTotal, kSampleImageSize);
    EXPECT_LT(cut.bytesDone, kSampleImageSize);
    // Byte counts come as the bar moves, not once per block.
    EXPECT_LT(goodLog.states.size(), 1200u);
    EXPECT_GT(goodLog.states.size(), 3u);
    EXPECT_EQ(goodLog.messages, std::vector<std::string>{});
    EXPECT_EQ(missingLog.messages, std::vector<std::string>{missing + ": No such file or directory"});
    EXPECT_FALSE(goodLog.events.empty());

    EXPECT_TRUE(m_models[0]->Memory() == run.opened.image);
    EXPECT_FALSE(m_models[1]->Memory() == run.opened.image);
    EXPECT_EQ(m_models[1]->RunModeCount(), 0u);
    EXPECT_FALSE(IsPortDeviceBound(3)) << "the calling thread's COM table is untouched";

    std::ifstream in(settings.recordPath);
    std::stringstream text;
    text << in.rdbuf();
    const std::optional<std::vector<jsontest::Value>> lines = jsontest::ParseLines(text.str());
    ASSERT_TRUE(lines) << text.str();
    ASSERT_EQ(lines->size(), 3u);
    std::map<std::string, std::string> outcomes;  // device → outcome, in whatever order they finished
    for (const jsontest::Value& line : *lines)
        outcomes[line.Find("device")->text] = line.Find("outcome")->text;
    EXPECT_EQ(outcomes, (std::map<std::string, std::string>{{good, "success"}, {bad, "failed"}, {missing, "port-failed"}}));
}

TEST_F(DownloadRunTest, AFileThatDoesNotLoadStartsNoPort)
{
    const std::string device = StartDrive(Rvk40());
    DownloadRunSettings settings = Settings({device});
    settings.file = (m_folder / "absent.mot").string();
    CRecordingObserver observer;
    const DownloadRunResult run = CDownloadRun(settings, observer).Run();
    EXPECT_FALSE(run.opened.IsLoaded());
    EXPECT_TRUE(run.ports.empty());
    EXPECT_FALSE(run.IsSuccess());
    EXPECT_EQ(run.Status(), run.opened.StatusLine());
    EXPECT_NE(run.Status().find("absent.mot"), std::string::npos) << run.Status();
    EXPECT_TRUE(observer.Log(0).states.empty());
    EXPECT_EQ(m_models[0]->RequestCount(), 0u);
}

// Object 160 read as its bytes came, low byte first: a revision whose low byte is 0
// is not taken for revision 0 (which every rule lets pass).
TEST_F(DownloadRunTest, TheRevisionIsReadFromTheBytesTheDriveSent)
{
    const struct
    {
        std::string object160;
        unsigned revision;
        bool passes;  // below 4, as the row's rule wants
    } cases[] = {
        {std::string("\x03\x00", 2), 3, true},
        {std::string("\x00\x01", 2), 256, false},
        {std::string("\x04", 1), 4, false},
        {std::string(), 0, true},
    };
    const std::vector<BYTE> image(256, 0x5A);
    const std::string name = "TLM4100";
    const std::vector<std::string> noFiles;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.revision);
        DriveOptions drive;
        drive.object1 = "TLM4100";
        drive.object160 = c.object160;
        const std::string device = StartDrive(drive);
        const CThreadPortTable table;
        SetPortDevice(3, device);
        DownloadSettings settings;
        settings.row = FindEquipmentRowNoCase("TLM4100");
        settings.comm = Settings({}).comm;
        settings.comm.port = 3;
        settings.answer = AnswerPolicy::No;
        m_desktop.ClearEvents();
        const DownloadResult result = CDownloadCommand(settings, FirmwareRef{image, name, 0, noFiles}).Run();
        EXPECT_EQ(result.drive.revision, std::optional<unsigned>(c.revision));
        EXPECT_EQ(result.IsSuccess(), c.passes) << result.status;
        EXPECT_EQ(result.bTransferReached, c.passes);
        const std::vector<std::string> boxes = m_desktop.BoxTexts();
        const bool warned = std::any_of(boxes.begin(), boxes.end(), [](const std::string& box) {
            return box.find("not compatible with this") != std::string::npos;
        });
        EXPECT_EQ(warned, !c.passes);
    }
}

// A stop that cuts one of the drive's checks short is no silence of the drive: no
// refusal box, no further request, and the command ends as failed, which the run
// records as stopped (a refusal would stay a refusal).
TEST_F(DownloadRunTest, AStopDuringTheDrivesChecksIsNoRefusal)
{
    const struct
    {
        const char* name;
        const char* function;  // of the read the stop cuts short, as the drive's trace shows it
        unsigned nth;          // which of that function's requests
    } cases[] = {
        {"version register 24", "03", 1},
        {"revision object 160", "2B", 2},
    };
    std::vector<BYTE> image(3000, 0x5A);
    std::copy_n("DL72", 4, image.begin() + 4);
    const std::string name = "DLE07";
    const std::vector<std::string> noFiles;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DriveOptions drive;
        drive.object1 = "DLE07";
        drive.register24 = 2100;
        drive.faults.push_back({DriveFault::NoAnswer, std::stoi(c.function, nullptr, 16), c.nth, 0});
        const std::string device = StartDrive(drive);
        CDriveModel& model = *m_models.back();
        const CThreadPortTable table;
        SetPortDevice(3, device);
        DownloadSettings settings;
        settings.row = FindEquipmentRowNoCase("DLE07");
        settings.comm = Settings({}).comm;
        settings.comm.port = 3;
        m_desktop.ClearEvents();
        std::size_t requestsAtStop = 0;
        std::thread stopper([&] {
            const std::string prefix = c.function;
            for (int waited = 0; waited < 10000; ++waited) {
                const std::vector<std::string> trace = model.Trace();
                if (static_cast<unsigned>(std::count_if(trace.begin(), trace.end(), [&](const std::string& l) {
                        return l.rfind(prefix, 0) == 0;
                    })) >= c.nth) {
                    requestsAtStop = trace.size();
                    RequestStop(SIGTERM);
                    m_desktop.Wake();
                    return;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        const DownloadResult result =
            CDownloadCommand(settings, FirmwareRef{image, name, PackImageMagic(image.data() + 4), noFiles}).Run();
        stopper.join();
        ClearStopRequest();

        EXPECT_EQ(result.outcome, DownloadOutcome::Failed) << result.status;
        EXPECT_FALSE(result.bTransferReached);
        EXPECT_EQ(m_desktop.BoxTexts(), std::vector<std::string>{});
        EXPECT_NE(requestsAtStop, 0u);
        EXPECT_EQ(model.Trace().size(), requestsAtStop) << model.Trace().back();
    }
}

// How a run that met a stop ends, from what came of its ports: which drives stay in
// their bootloader, which were already started.
TEST(DownloadRunStop, TheVerdictSaysWhereTheDrivesAre)
{
    const auto Port = [](const char* label, DownloadOutcome outcome, bool transferReached,
                         RunModeState runMode = RunModeState::NotReached, bool questionStopped = false) {
        PortRunResult port;
        port.label = label;
        port.result.outcome = outcome;
        port.result.bTransferReached = transferReached;
        port.result.runMode = runMode;
        port.bQuestionStopped = questionStopped;
        return port;
    };
    const PortRunResult started = Port("A", DownloadOutcome::Success, true, RunModeState::Sent);
    const PortRunResult declined = Port("B", DownloadOutcome::Success, true, RunModeState::Declined);
    const PortRunResult cutInTransfer = Port("C", DownloadOutcome::Stopped, true);
    const PortRunResult cutBefore = Port("D", DownloadOutcome::Stopped, false);
    const PortRunResult questionCut = Port("E", DownloadOutcome::Stopped, true, RunModeState::NotReached, true);
    const PortRunResult cutToo = Port("F", DownloadOutcome::Stopped, true);
    const PortRunResult package = Port("G", DownloadOutcome::Success, true);
    const struct
    {
        const char* name;
        std::vector<PortRunResult> ports;
        bool stop;
        std::optional<std::string> verdict;
    } cases[] = {
        {"no stop", {cutInTransfer}, false, std::nullopt},
        {"stop before any port", {}, true, "Interrupted."},
        {"stop after all was done", {started, started}, true, std::nullopt},
        {"stop after a No changed nothing", {declined}, true, std::nullopt},
        {"one drive cut in its transfer", {cutInTransfer}, true, "Interrupted: the drive stays in its bootloader."},
        {"one started, one cut", {started, cutInTransfer}, true,
         "Interrupted: the drive on C stays in its bootloader; the drive on A was already switched to run mode."},
        {"a No stays in the bootloader too", {declined, cutInTransfer, started}, true,
         "Interrupted: the drives on B, C stay in their bootloader; the drive on A was already switched to run mode."},
        {"cut before the transfer", {cutBefore, package}, true, "Interrupted."},
        {"cut before, and one started", {cutBefore, started}, true,
         "Interrupted: the drive on A was already switched to run mode."},
        {"the question cut short", {questionCut}, true, "Interrupted: the drive stays in its bootloader."},
        {"two cut", {cutInTransfer, questionCut, cutToo}, true,
         "Interrupted: the drives on C, E, F stay in their bootloader."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CDownloadRun::StopVerdict(c.ports, c.stop), c.verdict) << c.name;
}
}  // namespace
