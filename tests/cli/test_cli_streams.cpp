// "-" for the standard streams: the image onto standard output, the firmware file
// from standard input; and --image targets that stand for something else. Every
// link, FIFO and terminal is the test's own, in its folder.

#include "common/CliProcessTest.h"
#include "common/JsonValue.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {
using clitest::LastLine;
using clitest::Result;
using clitest::Slurp;

const std::string kSample = BRISEL_SOURCE_DIR "/samples/RVK40-demo.mot";
const std::string kPackage = BRISEL_SOURCE_DIR "/samples/RVK200-demo.fw";

class CliStreams : public clitest::CCliProcessTest
{
protected:
    int m_pty = -1;
    fs::path m_oldFolder;

    // The programs start in the test's folder: one that took "-" for a file name
    // would make it there.
    void SetUp() override
    {
        CCliProcessTest::SetUp();
        m_oldFolder = fs::current_path();
        fs::current_path(m_root);
    }
    void TearDown() override
    {
        if (m_pty >= 0)
            ::close(m_pty);
        fs::current_path(m_oldFolder);
        CCliProcessTest::TearDown();
    }

    // A pseudo-terminal of the test's own; its slave's path.
    std::string Terminal()
    {
        m_pty = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (m_pty < 0 || ::grantpt(m_pty) != 0 || ::unlockpt(m_pty) != 0)
            return {};
        return ::ptsname(m_pty);
    }

    // brisel-cli with stdin read from in.
    Result RunWithInput(std::vector<std::string> args, const std::string& in)
    {
        const std::string out = m_root + "/cli.out", err = m_root + "/cli.err";
        args.insert(args.begin(), clitest::kCli);
        Result r;
        r.status = clitest::WaitExit(clitest::Spawn(args, {.in = in, .out = out, .err = err}, true));
        r.out = Slurp(out);
        r.err = Slurp(err);
        return r;
    }

    std::string ImageOf(const std::string& file)
    {
        const std::string image = m_root + "/reference.bin";
        const Result r = Run({"open", "--model", "RVK40", file, "--image", image});
        EXPECT_EQ(r.status, 0) << r.out;
        return Slurp(image);
    }

    // The workspaces left in the cache (none once a run has ended).
    std::vector<std::string> CacheEntries() const
    {
        std::vector<std::string> names;
        std::error_code ec;
        for (fs::directory_iterator it(m_root + "/cache/brisel", ec), end; !ec && it != end; it.increment(ec))
            names.push_back(it->path().filename().string());
        return names;
    }
};

// A link to anything but a regular file is left as it is, and so is what it names.
TEST_F(CliStreams, AnImageTargetLinkedToNoRegularFileIsRefusedWithItsReason)
{
    const std::string terminal = Terminal();
    ASSERT_FALSE(terminal.empty());
    const std::string fifo = m_root + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directory(m_root + "/folder");
    const struct
    {
        const char* name;
        std::string target;
        const char* reason;
    } cases[] = {
        {"to-terminal", terminal, "is a link to a device: use - for standard output"},
        {"to-fifo", fifo, "is a link to a FIFO"},
        {"to-folder", m_root + "/folder", "is a link to a folder"},
        {"to-nothing", m_root + "/none", "is a link to nothing"},
    };
    for (const auto& c : cases) {
        const std::string link = m_root + "/" + c.name;
        fs::create_symlink(c.target, link);
        const Result r = Run({"open", "--model", "RVK40", kSample, "--image", link});
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_EQ(LastLine(r.out), "Cannot write the image to " + link + ": " + link + " " + c.reason);
        EXPECT_TRUE(fs::is_symlink(link)) << c.name;
        EXPECT_EQ(fs::read_symlink(link), c.target) << c.name;
    }
    EXPECT_TRUE(fs::is_fifo(fifo));
    EXPECT_TRUE(fs::is_empty(m_root + "/folder"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(m_root + "/none")));
    // Nothing reached the terminal.
    ::fcntl(m_pty, F_SETFL, O_NONBLOCK);
    char got[16];
    EXPECT_LE(::read(m_pty, got, sizeof got), 0);
}

TEST_F(CliStreams, ImageMinusGoesToStandardOutputAndTheStatusToStderr)
{
    const std::string expected = ImageOf(kSample);
    ASSERT_EQ(expected.size(), 6144u);
    Result r = Run({"open", "--model", "RVK40", kSample, "--image", "-"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(LastLine(r.err), "Ready to download!");

    // Standard output cannot take the image and an answer at once.
    for (const char* other : {"--json", "--list-files"}) {
        r = Run({"open", "--model", "RVK40", kSample, "--image", "-", other});
        EXPECT_EQ(r.status, 2) << other;
        EXPECT_EQ(r.out, "") << other;
    }
}

TEST_F(CliStreams, ImageMinusOntoATerminalIsRefused)
{
    const std::string terminal = Terminal();
    ASSERT_FALSE(terminal.empty());
    const std::string err = m_root + "/cli.err";
    const pid_t pid = clitest::Spawn({clitest::kCli, "open", "--model", "RVK40", kSample, "--image", "-"},
                                     {.out = terminal, .err = err}, true);
    EXPECT_EQ(clitest::WaitExit(pid), 1);
    EXPECT_EQ(LastLine(Slurp(err)), "Cannot write the image to standard output: it is a terminal: redirect it to a "
                                    "file or a pipe");
}

// The firmware read from standard input opens as the file itself does, for each
// kind, and its copy is gone when the program ends.
TEST_F(CliStreams, FirmwareMinusIsReadFromStandardInput)
{
    const std::string expected = ImageOf(kSample);
    Result r = RunWithInput({"open", "--model", "RVK40", "-", "--image", m_root + "/from-stdin.bin"}, kSample);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(LastLine(r.out), "Ready to download!");
    EXPECT_EQ(Slurp(m_root + "/from-stdin.bin"), expected);

    r = RunWithInput({"open", "--model", "RVK40", "-", "--image", "-"}, kSample);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, expected);

    r = RunWithInput({"open", "--model", "RVK200", "-", "--json"}, kPackage);
    EXPECT_EQ(r.status, 0) << r.out;
    const std::optional<jsontest::Value> answer = jsontest::Parse(r.out.substr(0, r.out.find('\n')));
    ASSERT_TRUE(answer) << r.out;
    EXPECT_EQ(answer->Str("file"), "-");
    EXPECT_EQ(answer->Str("status"), "Ready to download!");

    r = RunWithInput({"info", "--model", "RVK40", "-"}, kSample);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("fits: RVK40"), std::string::npos) << r.out;
    EXPECT_EQ(LastLine(r.out), "Ready to download!");
    EXPECT_EQ(CacheEntries(), std::vector<std::string>{});
}

TEST_F(CliStreams, FirmwareMinusFromATerminalIsRefused)
{
    const std::string terminal = Terminal();
    ASSERT_FALSE(terminal.empty());
    for (const char* command : {"open", "info", "download"}) {
        std::vector<std::string> args = {command, "-"};
        if (std::string(command) != "info")
            args.insert(args.begin() + 1, {"--model", "RVK40"});
        if (std::string(command) == "download")
            args.insert(args.end(), {"--port", m_root + "/no-such-port", "--no"});
        const Result r = RunWithInput(args, terminal);
        EXPECT_EQ(r.status, 1) << command;
        EXPECT_EQ(LastLine(r.err),
                  "Cannot read the firmware from standard input: it is a terminal: give the file through a pipe "
                  "or with <")
            << command;
    }
}

// The download record names the file as it was given, and holds the real file's
// size and digest.
TEST_F(CliStreams, DownloadFromStandardInputRecordsMinus)
{
    StartSim({"--model", "RVK40"});
    const std::string record = m_root + "/records.jsonl";
    const Result r = RunWithInput({"download", "--model", "RVK40", "--port", m_device, "--no", "--record", record, "-"},
                                  kSample);
    EXPECT_EQ(LastLine(r.out), "Success on download!") << r.err;
    const std::optional<jsontest::Value> line = jsontest::Parse(Slurp(record).substr(0, Slurp(record).find('\n')));
    ASSERT_TRUE(line) << Slurp(record);
    EXPECT_EQ(line->Str("firmware.path"), "-");
    EXPECT_EQ(line->Num("firmware.size"), static_cast<double>(fs::file_size(kSample)));
    EXPECT_EQ(CacheEntries(), std::vector<std::string>{});
}
}
