// A run that waits for its drives: each port asks every second until a drive
// answers, a drive that comes late is downloaded, one that never comes ends at the
// limit, a stop ends the wait at once, and a port started again waits for the next
// drive rather than writing the same one twice.

#include "app/CDownloadRun.h"
#include "platform/StopRequest.h"
#include "sim/CDriveModel.h"
#include "sim/CRtuSlave.h"
#include "support/CHeadlessDesktop.h"
#include "common/TestFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {
const std::string kSample = BRISEL_SOURCE_DIR "/samples/RVK40-demo.mot";

// The test thread reads this log while the run is still reporting to it, so each access takes the
// lock and the getters hand out copies, not references.
class CLog final : public IDownloadRunObserver
{
public:
    void OnPortState(std::size_t, const PortState& state) override
    {
        const std::lock_guard hold(m_lock);
        // Only a change of phase is kept. Reports of AwaitingDrive, AwaitingDrive, Identifying
        // leave two entries, so a test can check the order without knowing how often a port
        // reported.
        if (m_phases.empty() || m_phases.back() != state.phase)
            m_phases.push_back(state.phase);
    }
    void OnPortMessage(std::size_t, const std::string& text) override
    {
        const std::lock_guard hold(m_lock);
        m_messages.push_back(text);
    }
    void OnPortFinished(std::size_t, const PortRunResult& run) override
    {
        const std::lock_guard hold(m_lock);
        m_finished.push_back(run);
    }
    std::vector<PortPhase> Phases()
    {
        const std::lock_guard hold(m_lock);
        return m_phases;
    }
    std::vector<std::string> Messages()
    {
        const std::lock_guard hold(m_lock);
        return m_messages;
    }
    std::size_t Finished()
    {
        const std::lock_guard hold(m_lock);
        return m_finished.size();
    }

private:
    std::mutex m_lock;
    std::vector<PortPhase> m_phases;
    std::vector<std::string> m_messages;
    std::vector<PortRunResult> m_finished;
};

// Asks before it looks at the clock, so a condition that already holds passes whatever the limit.
// After that it asks about every 10 ms and gives up once the limit has passed.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

class DownloadWaitTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SetDesktop(&m_desktop);
        // The stop request lives outside the fixture: one left by an earlier test would end this
        // test's wait.
        ClearStopRequest();
        m_folder = MakeTestFolder("brisel-wait");
        m_link = (m_folder / "drive").string();
    }
    void TearDown() override
    {
        // The slaves go before the models they were built on, and the folder goes last because the
        // drive's link and the record lie in it.
        m_slaves.clear();
        m_models.clear();
        ClearStopRequest();
        SetDesktop(nullptr);
        RemoveTestFolder(m_folder);
    }

    // A drive comes to the port: its pty, under the name the run was given.
    CDriveModel& PlugDrive()
    {
        DriveOptions options;
        options.object1 = "RVK40";
        // Held by pointer, so the reference returned for a first drive stays valid when a second
        // one makes the vector grow.
        m_models.push_back(std::make_unique<CDriveModel>(options));
        m_slaves.push_back(std::make_unique<CRtuSlave>(*m_models.back(), RtuOptions{}));
        std::string pty;
        EXPECT_TRUE(m_slaves.back()->OpenPty(pty));
        m_slaves.back()->Start();
        std::error_code ec;
        // create_symlink throws if the name is taken. On the first call there is no link yet,
        // which this remove accepts.
        fs::remove(m_link, ec);
        fs::create_symlink(pty, m_link);
        return *m_models.back();
    }
    // The drive goes, and its port with it.
    void UnplugDrive()
    {
        fs::remove(m_link);
        // Only the slave is destroyed. The model stays in its vector, so a test can still read the
        // counts of a drive that is gone. A drive must have been plugged before, as back() needs
        // an entry.
        m_slaves.back().reset();
    }

    DownloadRunSettings Settings(std::chrono::milliseconds wait)
    {
        DownloadRunSettings settings;
        settings.row = FindEquipmentRowNoCase("RVK40");
        settings.file = kSample;
        settings.comm.baudRate = 38400;
        settings.comm.parity = 2;
        settings.comm.dataBits = 8;
        settings.answer = AnswerPolicy::Yes;
        settings.driveWait = wait;
        settings.recordPath = (m_folder / "record.jsonl").string();
        DownloadPort port;
        port.label = m_link;
        std::string error;
        // The name is resolved while the link may not exist yet: a run has to accept a port whose
        // drive is still to come.
        EXPECT_TRUE(ResolvePortName(m_link, 3, port.choice, error)) << error;
        settings.ports.push_back(port);
        return settings;
    }

    std::size_t RecordLines() const
    {
        // Without a record file the stream does not open and the count is 0, which is what the
        // stop test relies on.
        std::ifstream in(m_folder / "record.jsonl");
        std::size_t lines = 0;
        for (std::string line; std::getline(in, line);)
            ++lines;
        return lines;
    }

    CHeadlessDesktop m_desktop;
    fs::path m_folder;
    std::string m_link;
    std::vector<std::unique_ptr<CDriveModel>> m_models;
    std::vector<std::unique_ptr<CRtuSlave>> m_slaves;
};

TEST_F(DownloadWaitTest, ADriveThatComesLateIsDownloaded)
{
    CLog log;
    CDownloadRun run(Settings(10s), log);
    ASSERT_TRUE(run.Open());
    run.Start();
    // Longer than the one second between requests, so at least one has gone unanswered before the
    // drive comes.
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(log.Finished(), 0u) << "the port gave up before its drive came";
    CDriveModel& drive = PlugDrive();
    const DownloadRunResult result = run.Wait();

    ASSERT_EQ(result.ports.size(), 1u);
    EXPECT_TRUE(result.ports[0].IsSuccess()) << result.ports[0].result.status;
    EXPECT_EQ(drive.RunModeCount(), 1u);
    const std::vector<PortPhase> phases = log.Phases();
    ASSERT_GE(phases.size(), 2u);
    EXPECT_EQ(phases[0], PortPhase::AwaitingDrive);
    EXPECT_EQ(phases[1], PortPhase::Identifying);
    // Why the port could not be used while it waited, once, not once a second.
    EXPECT_EQ(log.Messages(), std::vector<std::string>{m_link + ": No such file or directory"});
    EXPECT_EQ(RecordLines(), 1u);
}

TEST_F(DownloadWaitTest, NoDriveWithinTheLimitEndsTheWaitAndTheDownloadSaysWhy)
{
    CLog log;
    const auto start = std::chrono::steady_clock::now();
    const DownloadRunResult result = CDownloadRun(Settings(1500ms), log).Run();
    const auto took = std::chrono::steady_clock::now() - start;

    // The lower bound shows the whole limit was used; the upper one leaves 2.5 s for the download
    // attempt that follows the wait.
    EXPECT_GE(took, 1500ms);
    EXPECT_LT(took, 4s);
    ASSERT_EQ(result.ports.size(), 1u);
    EXPECT_EQ(result.ports[0].Outcome(), DownloadOutcome::PortFailed);
    EXPECT_FALSE(result.ports[0].bWaitStopped);
    const std::vector<std::string> messages = log.Messages();
    EXPECT_NE(std::find(messages.begin(), messages.end(), "No drive answered within 1.5 s."), messages.end());
    EXPECT_EQ(RecordLines(), 1u) << "the download was tried, and recorded";
}

TEST_F(DownloadWaitTest, AStopEndsTheWaitAtOnceWithoutARecord)
{
    CLog log;
    CDownloadRun run(Settings(kWaitForever), log);
    ASSERT_TRUE(run.Open());
    run.Start();
    // A first phase shows that the port is at work. The further 300 ms put the stop between two
    // requests: the next is then some 700 ms away, so ending within 500 ms proves the wait was cut
    // short.
    ASSERT_TRUE(WaitUntil([&] { return !log.Phases().empty(); }, 2s));
    std::this_thread::sleep_for(300ms);
    const auto stop = std::chrono::steady_clock::now();
    // The request is set before the ports are woken, so that a woken port finds it.
    RequestStop(1);
    run.WakePorts();
    const DownloadRunResult result = run.Wait();

    EXPECT_LT(std::chrono::steady_clock::now() - stop, 500ms) << "the stop waited for the next request";
    ASSERT_EQ(result.ports.size(), 1u);
    EXPECT_TRUE(result.ports[0].bWaitStopped);
    EXPECT_EQ(result.ports[0].Outcome(), DownloadOutcome::Stopped) << "a stop is no failing drive";
    EXPECT_FALSE(result.ports[0].bRecordWritten);
    EXPECT_EQ(result.stopText, std::optional<std::string>("Interrupted."));
    EXPECT_EQ(RecordLines(), 0u);
    EXPECT_FALSE(run.StartPort(0)) << "no port begins again after a stop";
}

TEST_F(DownloadWaitTest, APortStartedAgainTakesTheNextDriveNotTheSameOneTwice)
{
    CDriveModel& first = PlugDrive();
    CLog log;
    CDownloadRun run(Settings(kWaitForever), log);
    ASSERT_TRUE(run.Open());
    run.Start();
    ASSERT_TRUE(WaitUntil([&] { return log.Finished() == 1; }, 10s));
    EXPECT_FALSE(run.StartPort(1)) << "no such port";
    ASSERT_TRUE(run.StartPort(0));
    EXPECT_FALSE(run.StartPort(0)) << "it runs already";

    // The drive just written still answers: it is not the next one.
    std::this_thread::sleep_for(2500ms);
    EXPECT_EQ(log.Finished(), 1u);
    EXPECT_EQ(first.RunModeCount(), 1u);
    UnplugDrive();
    // The gap is longer than the time between requests, so the port meets an absent drive before
    // the second one answers under the same name.
    std::this_thread::sleep_for(1500ms);
    CDriveModel& second = PlugDrive();
    ASSERT_TRUE(WaitUntil([&] { return log.Finished() == 2; }, 10s));
    EXPECT_EQ(second.RunModeCount(), 1u);
    // The first model outlives its slave, so its count can still show that the second download did
    // not touch it.
    EXPECT_EQ(first.RunModeCount(), 1u);
    // The stop comes after the second download has finished, so the result must still be that
    // download's success.
    RequestStop(1);
    run.WakePorts();
    const DownloadRunResult result = run.Wait();
    ASSERT_EQ(result.ports.size(), 1u);
    EXPECT_TRUE(result.ports[0].IsSuccess()) << "the last download's result";
    EXPECT_EQ(RecordLines(), 2u);
}
} // namespace
