// Getting a drive back: brisel-cli start sends run mode to a drive left in its
// bootloader, after the download's question, and a download whose ending leaves
// a drive there says so and how to start it; against brisel-drive-sim processes.

#include "common/CliProcessTest.h"
#include "common/JsonValue.h"

#include <string>
#include <vector>

namespace {
using clitest::Result;
using clitest::Slurp;

const std::string kSamples = BRISEL_SOURCE_DIR "/samples/";
const std::string kMot = kSamples + "RVK40-demo.mot";
constexpr const char* kRunModeFrame = "TX 4 bytes: 01 43 ";

class CliStartTest : public clitest::CCliProcessTest
{
protected:
    // The words of the start command a line of advice names, up to " starts" or " once".
    static std::vector<std::string> AdvisedCommand(const std::string& err)
    {
        const std::size_t at = err.find("brisel-cli start ");
        if (at == std::string::npos)
            return {};
        std::size_t end = err.find(" starts its new firmware", at);
        end = std::min(end, err.find(" once a download has completed", at));
        std::vector<std::string> words;
        std::string rest = err.substr(at + 11, end - at - 11);
        for (std::size_t from = 0; from < rest.size();) {
            const std::size_t space = rest.find(' ', from);
            words.push_back(rest.substr(from, space - from));
            from = space == std::string::npos ? rest.size() : space + 1;
        }
        return words;
    }
};

// A drive already in its bootloader (the simulated drive's default) answers the
// question's Yes with its new firmware; No, or no answer without a terminal, sends
// nothing; a drive that refuses or does not answer run mode fails.
TEST_F(CliStartTest, RunModeGoesOutOnlyAfterYesAndTheDriveIsWaitedFor)
{
    struct Case
    {
        const char* name;
        std::vector<std::string> sim, answer;
        int status;
        std::string out;
        bool runModeSent;
    };
    const Case cases[] = {
        {"yes", {}, {"--yes"}, 0, "Drive now reports: RVK40 V3.00\nDrive started\n", true},
        {"no", {}, {"--no"}, 1, "Drive not started (answered No)\n", false},
        {"no terminal to ask on", {}, {}, 1, "Drive not started (answered No)\n", false},
        {"refused", {"--fault", "exception/0x43@1"}, {"--yes"}, 1, "Fail on start!\n", true},
        {"silent", {"--fault", "no-answer/0x43@1:5"}, {"--yes"}, 1, "Fail on start!\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> sim = {"--model", "RVK40", "--version-after-run", "V3.00"};
        sim.insert(sim.end(), c.sim.begin(), c.sim.end());
        StartSim(sim);
        std::vector<std::string> args = {"--trace", "start", "--model", "rvk40", "--port", m_device};
        args.insert(args.end(), c.answer.begin(), c.answer.end());
        const Result r = Run(args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.out, c.out) << r.err;
        EXPECT_EQ(r.err.find(kRunModeFrame) != std::string::npos, c.runModeSent) << r.err;
        const bool yes = !c.answer.empty() && c.answer[0] == "--yes";
        EXPECT_NE(r.err.find(std::string("Start Drive Operation? ") + (yes ? "Yes" : "No")), std::string::npos) << r.err;
        StopSim();
    }
}

TEST_F(CliStartTest, APortThatFailsOrAPackageModelEndsWithoutAQuestion)
{
    const std::string missing = m_root + "/no-such-device";
    Result r = Run({"start", "--model", "RVK40", "--port", missing, "--yes"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Fail on communication port!\n");
    EXPECT_NE(r.err.find(missing + ": No such file or directory"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Start Drive Operation?"), std::string::npos) << r.err;

    // A package's download starts the drive itself, with no run mode of its own to repeat.
    r = Run({"start", "--model", "RVK200", "--port", missing, "--yes"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("RVK200 takes its firmware as a package"), std::string::npos) << r.err;

    r = Run({"start", "--model", "RVK40", "--port", missing, "--yes", "--no"});
    EXPECT_EQ(r.status, 2);
}

TEST_F(CliStartTest, JsonAnswerSaysWhatCameOfTheStart)
{
    StartSim({"--model", "RVK40", "--version-after-run", "V3.00"});
    for (const char* answer : {"--no", "--yes"}) {
        SCOPED_TRACE(answer);
        const Result r = Run({"start", "--model", "RVK40", "--port", m_device, answer, "--json"});
        const std::optional<jsontest::Value> v = jsontest::Parse(r.out);
        ASSERT_TRUE(v) << r.out;
        const bool yes = answer == std::string("--yes");
        EXPECT_EQ(v->Str("command"), "start");
        EXPECT_EQ(v->Str("port"), m_device);
        EXPECT_EQ(v->Str("outcome"), yes ? "started" : "declined");
        EXPECT_EQ(v->Str("status"), yes ? "Drive started" : "Drive not started (answered No)");
        if (yes)
            EXPECT_EQ(v->Str("confirmation"), "Drive now reports: RVK40 V3.00");
        else
            EXPECT_TRUE(v->Find("confirmation") && v->Find("confirmation")->IsNull());
        EXPECT_EQ(v->Num("exit_status"), yes ? 0 : 1);
        EXPECT_EQ(r.status, yes ? 0 : 1);
    }
}

// The way back a download names is one that works: the drive that was left in
// its bootloader by No starts with the command the download advised.
TEST_F(CliStartTest, AfterADownloadAnsweredNoTheAdvisedStartRunsTheNewFirmware)
{
    StartSim({"--model", "RVK40", "--version-after-run", "V3.00", "--exit-after-run"});
    const Result download = Run({"download", "--model", "RVK40", "--port", m_device, "--no", kMot});
    EXPECT_EQ(download.status, 0) << download.err;
    EXPECT_NE(download.err.find("The drive stays in its bootloader (answered No): brisel-cli start --model RVK40 --port " +
                                m_device + " starts its new firmware\n"),
              std::string::npos)
        << download.err;
    std::vector<std::string> start = AdvisedCommand(download.err);
    ASSERT_FALSE(start.empty()) << download.err;
    start.push_back("--yes");
    const Result r = Run(start);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Drive now reports: RVK40 V3.00\nDrive started\n") << r.err;
    EXPECT_EQ(WaitSim(), 0) << "the drive ran its new firmware and ended";
}

// Where each ending leaves the drive: nothing to say when it was not written or
// runs its new firmware; the way back when it stays in its bootloader.
TEST_F(CliStartTest, ADownloadSaysWhereItsEndingLeftEachDrive)
{
    struct Case
    {
        const char* name;
        std::vector<std::string> sim;
        std::string model, file, answer;
        std::string said;  // the stderr line; empty: none of its kind
    };
    const std::string failed = "The drive stays in its bootloader: download again, or brisel-cli start --model RVK40 "
                               "--port DEVICE once a download has completed\n";
    const Case cases[] = {
        {"started", {"--model", "RVK40"}, "RVK40", kMot, "--yes", ""},
        {"refused before the transfer", {"--model", "RVK40", "--id", "PGN300"}, "RVK40", kMot, "--yes", ""},
        {"a block refused", {"--model", "RVK40", "--fault", "refuse-block@20"}, "RVK40", kMot, "--yes", failed},
        {"run mode refused", {"--model", "RVK40", "--fault", "exception/0x43@1"}, "RVK40", kMot, "--yes", failed},
        {"a package cut short", {"--model", "RVK200", "--fault", "refuse-block@5:10"}, "RVK200",
         kSamples + "RVK200-demo.fw", "--yes", "The drive stays in its bootloader: download the package again\n"},
        {"a package", {"--model", "RVK200"}, "RVK200", kSamples + "RVK200-demo.fw", "--yes", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartSim(c.sim);
        const Result r = Run({"download", "--model", c.model, "--port", m_device, c.answer, c.file});
        std::string said = c.said;
        if (const std::size_t at = said.find("DEVICE"); at != std::string::npos)
            said.replace(at, 6, m_device);
        if (said.empty())
            EXPECT_EQ(r.err.find("The drive stays in its bootloader"), std::string::npos) << r.err;
        else
            EXPECT_NE(r.err.find(said), std::string::npos) << r.err;
        StopSim();
    }
}

// Several drives: each line names its port, and only the drives left behind.
TEST_F(CliStartTest, SeveralDrivesEachSayWhereTheyWereLeft)
{
    const std::string good = m_root + "/good.out", bad = m_root + "/bad.out";
    const pid_t a = clitest::Spawn({clitest::kSim, "--model", "RVK40"}, {.out = good});
    const pid_t b = clitest::Spawn({clitest::kSim, "--model", "RVK40", "--fault", "refuse-block@20"}, {.out = bad});
    const std::string first = clitest::WaitReady(good), second = clitest::WaitReady(bad);
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    const Result r = Run({"download", "--model", "RVK40", "--port", first, "--port", second, "--yes", kMot});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.find("[" + first + "] The drive stays"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("[" + second + "] The drive stays in its bootloader: download again, or brisel-cli start "
                         "--model RVK40 --port " + second + " once a download has completed\n"),
              std::string::npos)
        << r.err;
    for (const pid_t pid : {a, b}) {
        ::kill(pid, SIGTERM);
        clitest::WaitExit(pid);
    }
}
}  // namespace
