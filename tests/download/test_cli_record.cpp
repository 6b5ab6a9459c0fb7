// brisel-cli download as a production line runs it: what the drive reports once
// run mode has started its new firmware, and the record line each download
// appends, against brisel-drive-sim processes (several at once).

#include "common/CliProcessTest.h"
#include "common/JsonValue.h"

#include <chrono>
#include <sys/stat.h>
#include <filesystem>
#include <string>

namespace {
using clitest::Result;
using clitest::Slurp;

const std::string kSamples = BRISEL_SOURCE_DIR "/samples/";
// Built from kSamples, which must stay above it: within one file such constants are initialised in
// the order they are defined.
const std::string kMot = kSamples + "RVK40-demo.mot";

class CliRecordTest : public clitest::CCliProcessTest
{
protected:
    // Text that does not parse fails the test and shows the raw content, then yields an empty
    // list, so a caller must check the size before it indexes.
    std::vector<jsontest::Value> Records(const std::string& path)
    {
        const std::optional<std::vector<jsontest::Value>> lines = jsontest::ParseLines(Slurp(path));
        EXPECT_TRUE(lines) << Slurp(path);
        return lines.value_or(std::vector<jsontest::Value>{});
    }
};

TEST_F(CliRecordTest, TheDriveIsAskedAfterRunModeUntilItAnswersWithinTheBound)
{
    struct Case
    {
        const char* name;
        std::vector<std::string> sim;
        const char* answer;
        std::string out;
        // Bounds on the whole command, transfer included, not just on the wait for the drive.
        double minSeconds, maxSeconds;
        const char* state;
    };
    // The first drive needs 1.5 seconds to come back, so an earlier answer could not be real. The
    // second stays away far longer than the bound, so the command has to give up between 15 and 22
    // seconds and still counts the download as a success. With No there is nothing to wait for,
    // hence the short limit.
    const Case cases[] = {
        {"answers after its restart", {"--run-restart-delay", "1500"}, "--yes",
         "Drive now reports: RVK40 V3.00\nSuccess on download!\n", 1.5, 10, "answered"},
        {"never answers", {"--run-restart-delay", "600000"}, "--yes",
         "Drive did not answer after run mode\nSuccess on download!\n", 15, 22, "no answer"},
        {"No", {}, "--no", "Success on download!\n", 0, 5, "not asked"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> sim = {"--model", "RVK40", "--version-after-run", "V3.00"};
        sim.insert(sim.end(), c.sim.begin(), c.sim.end());
        StartSim(sim);
        const std::string record = m_root + "/record.jsonl";
        // Downloads append to the record, so a line left by the previous case would break the
        // count of one below. Removing a file that is not there, as in the first case, is no
        // error.
        std::filesystem::remove(record);
        // A steady clock, since a change of the system time during a wait of many seconds would
        // spoil the measurement.
        const auto start = std::chrono::steady_clock::now();
        const Result r = Run({"download", "--model", "RVK40", "--port", m_device, c.answer, "--record", record, kMot});
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, c.out) << r.err;
        EXPECT_GE(took, c.minSeconds);
        EXPECT_LE(took, c.maxSeconds);
        const std::vector<jsontest::Value> lines = Records(record);
        // Fatal, because lines[0] is read next.
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].Str("confirmation.state"), c.state);
        // Turning one side into std::string compares the text; two const char pointers would
        // compare addresses. A drive that never answers still counts as sent, because run mode did
        // go out.
        EXPECT_EQ(lines[0].Str("run_mode"), c.answer == std::string("--yes") ? "sent" : "declined");
        StopSim();
        // The next case starts a drive of its own, so the old device name must not linger.
        m_device.clear();
    }
}

TEST_F(CliRecordTest, TheRecordFileComesFromTheOptionOrTheProfile)
{
    const std::string fromProfile = m_root + "/profile.jsonl", fromOption = m_root + "/option.jsonl";
    std::filesystem::create_directories(m_root + "/brisel");
    // The stream is a temporary, so the profile is written and closed before the first download
    // reads it.
    std::ofstream(m_root + "/brisel/Brisel.INI") << "[Record]\nFile=" << fromProfile << "\n";
    StartSim({"--model", "RVK40"});
    // Three runs: no option, an option with a path, and an option with an empty value. The first
    // vector is spelled out because the braced elements after it give the loop no type to deduce.
    for (const std::vector<std::string>& extra :
         {std::vector<std::string>{}, {"--record", fromOption}, {"--record", ""}}) {
        std::vector<std::string> args = {"download", "--model", "RVK40", "--port", m_device, "--no"};
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(kMot);
        const Result r = Run(args);
        EXPECT_EQ(r.status, 0) << r.err;
    }
    // Three successful downloads leave one line in each file. The run with a path therefore did
    // not also write to the profile's file, and the run with an empty value wrote to neither.
    EXPECT_EQ(Records(fromProfile).size(), 1u);
    EXPECT_EQ(Records(fromOption).size(), 1u);
    EXPECT_EQ(Slurp(m_root + "/brisel/Brisel.INI"), "[Record]\nFile=" + fromProfile + "\n") << "never written";
}

// A package has no question and sends no run mode after it: nothing to confirm.
TEST_F(CliRecordTest, APackageRecordListsItsFilesAndHasNoConfirmation)
{
    StartSim({"--model", "RVK200"});
    const std::string record = m_root + "/record.jsonl";
    // Passes --yes on purpose: even then the output below holds no drive report and the record
    // says the drive was not asked.
    const Result r = Run({"download", "--model", "RVK200", "--port", m_device, "--yes", "--record", record,
                          kSamples + "RVK200-demo.fw"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Success on download!\n") << r.err;
    const std::vector<jsontest::Value> lines = Records(record);
    ASSERT_EQ(lines.size(), 1u);
    const jsontest::Value& v = lines[0];
    EXPECT_EQ(v.Str("firmware.kind"), "package");
    const jsontest::Value* files = v.Find("firmware.files");
    // Fatal, as the loop follows the pointer and reads it as an array.
    ASSERT_TRUE(files && files->kind == jsontest::Value::Kind::Array);
    std::vector<std::string> numbers;
    for (const jsontest::Value& f : files->items) {
        // The cast gives plain whole numbers as text, "12" and not a form with decimals.
        numbers.push_back(std::to_string(static_cast<int>(f.Num("number"))));
        EXPECT_GT(f.Num("size"), 0) << f.Str("name");
    }
    // In the order they were sent: the converted image last.
    EXPECT_EQ(numbers, (std::vector<std::string>{"12", "3", "125"}));
    // Agrees with the three numbers listed above: the converted image counts as a file sent, like
    // the other two.
    EXPECT_EQ(v.Num("transfer.files_sent"), 3);
    EXPECT_GT(v.Num("transfer.blocks"), 0);
    EXPECT_EQ(v.Str("confirmation.state"), "not asked");
    EXPECT_EQ(v.Str("status"), "Success on download!");
}

// The drive's download stands; the record it was to leave is lost, and that fails the run.
TEST_F(CliRecordTest, ARecordThatCannotBeWrittenIsSaidAndFailsTheRun)
{
    StartSim({"--model", "RVK40"});
    // The folder does not exist, so the file cannot be created, and the system's own reason is
    // expected in the message.
    const std::string record = m_root + "/missing/record.jsonl";
    const Result r = Run({"download", "--model", "RVK40", "--port", m_device, "--no", "--record", record, kMot});
    // Exit status and output part ways here: the download is reported as a success on stdout,
    // while the status tells the line that its record is missing.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Success on download!\n");
    EXPECT_NE(r.err.find("The download record could not be written to \"" + record + "\": No such file or directory\n"),
              std::string::npos)
        << r.err;
}

// A record file or trace that is no regular file would hold its open (a FIFO has
// no reader) or send the lines elsewhere: refused before the drive is asked
// anything, a usage error with its reason, from the option or the profile.
TEST_F(CliRecordTest, ARecordOrTraceThatIsNoRegularFileIsRefusedBeforeTheDriveIsAsked)
{
    // One drive serves all the cases, and its memory file is looked at once, after the last of
    // them.
    const std::string memory = m_root + "/memory.bin";
    StartSim({"--model", "RVK40", "--memory-out", memory});
    const std::string fifo = m_root + "/records.fifo";
    // Fatal, because without the FIFO the cases built on it would test an ordinary missing file.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string deviceLink = m_root + "/drive-link";
    // The link leads to the very device the download uses, so record lines written through it
    // would land on the drive's port.
    std::filesystem::create_symlink(m_device, deviceLink);
    std::filesystem::create_directories(m_root + "/brisel");
    struct Case
    {
        std::vector<std::string> args;
        std::string profileRecord;
        std::string err;
    };
    const std::string refused = "brisel-cli: The download record cannot be written to \"";
    // Covers a FIFO, a folder and a link to a device given as an option, then the FIFO again
    // through the profile and as the trace file. The trace has a wording of its own.
    const Case cases[] = {
        {{"--record", fifo}, "", refused + fifo + "\": it is a FIFO, not a regular file\n"},
        {{"--record", m_root}, "", refused + m_root + "\": it is a folder, not a regular file\n"},
        {{"--record", deviceLink}, "", refused + deviceLink + "\": it is a link to a device, not a regular file\n"},
        {{}, fifo, refused + fifo + "\": it is a FIFO, not a regular file\n"},
        {{"--trace-file", fifo}, "", "brisel-cli: Cannot write the trace to " + fifo + ": it is a FIFO, not a regular file\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.err);
        // Opening the stream truncates the profile, so no case sees the record path of the one
        // before.
        std::ofstream(m_root + "/brisel/Brisel.INI") << "[Record]\nFile=" << c.profileRecord << "\n";
        std::vector<std::string> args = {"download", "--model", "RVK40", "--port", m_device, "--yes"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back(kMot);
        const auto start = std::chrono::steady_clock::now();
        const Result r = Run(args);
        // Opening a FIFO for writing normally blocks until a reader comes, and none does here. A
        // check made only after the open would show up as lost time.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << "no open waits";
        EXPECT_EQ(r.status, 2);
        // The whole of stderr is compared, so the refusal must be the only thing said: no question
        // and no progress.
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
    StopSim();
    // Read after the drive is stopped, and it covers all five runs together: a single block from
    // one of them would fail it.
    EXPECT_EQ(Slurp(memory), "") << "the drive received nothing";
}

// Downloads into several drives at once, each its own program, share one record
// file: one whole line each.
TEST_F(CliRecordTest, ParallelDownloadsAppendWholeLinesToOneRecord)
{
    constexpr int kDrives = 4;
    std::vector<pid_t> sims, clis;
    std::vector<std::string> devices;
    for (int i = 0; i < kDrives; ++i) {
        const std::string out = m_root + "/sim" + std::to_string(i) + ".out";
        // Every drive reports a different version, V3.00 to V3.03, so a record line can later be
        // traced to the drive it came from.
        sims.push_back(clitest::Spawn({clitest::kSim, "--model", "RVK40", "--version-after-run", "V3.0" +
                                       std::to_string(i)}, {.out = out}));
        devices.push_back(clitest::WaitReady(out));
        // Fatal, since a drive that never became ready has no port to give to a download.
        ASSERT_FALSE(devices.back().empty());
    }
    const std::string record = m_root + "/record.jsonl";
    for (int i = 0; i < kDrives; ++i) {
        const std::string n = std::to_string(i);
        // All the downloads are started before any is waited for, which is what lets their writes
        // to the record overlap. Each has its own output and error files, so only the record is
        // shared.
        clis.push_back(clitest::Spawn({clitest::kCli, "download", "--model", "RVK40", "--port", devices[i], "--yes",
                                       "--record", record, kMot},
                                      {.out = m_root + "/cli" + n + ".out", .err = m_root + "/cli" + n + ".err"},
                                      true));
    }
    for (int i = 0; i < kDrives; ++i) {
        EXPECT_EQ(clitest::WaitExit(clis[i]), 0) << Slurp(m_root + "/cli" + std::to_string(i) + ".err");
        // Drive i must answer with its own version, so a download that reached another drive's
        // port would fail here.
        EXPECT_EQ(Slurp(m_root + "/cli" + std::to_string(i) + ".out"),
                  "Drive now reports: RVK40 V3.0" + std::to_string(i) + "\nSuccess on download!\n");
    }
    for (const pid_t sim : sims) {
        ::kill(sim, SIGTERM);
        // Waits for each simulator after its signal, so none is left behind when the test ends.
        clitest::WaitExit(sim);
    }
    const std::vector<jsontest::Value> lines = Records(record);
    // A lost line changes the count, and lines run into each other would not parse in Records.
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kDrives));
    std::vector<std::string> seen;
    for (const jsontest::Value& v : lines) {
        const std::string device = v.Str("device");
        const auto at = std::find(devices.begin(), devices.end(), device);
        ASSERT_NE(at, devices.end()) << device;
        // The position of the device in devices is the number its simulator was started with: the
        // device at index 2 must have reported V3.02. The order of lines in the file does not
        // matter.
        EXPECT_EQ(v.Str("confirmation.object2"), "V3.0" + std::to_string(at - devices.begin()));
        seen.push_back(device);
    }
    // unique finds only neighbouring duplicates, hence the sort. Four lines, all with known and
    // different devices, mean one line for each drive.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(std::unique(seen.begin(), seen.end()), seen.end()) << "one line per download";
}

}
