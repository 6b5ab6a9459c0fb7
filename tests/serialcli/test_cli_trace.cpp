// brisel-cli --trace, --trace-file and --quiet against brisel-drive-sim, and its bars
// on a terminal: the programs as a user runs them, the drive on a pty, brisel-cli's
// stderr on another pty where the bar is the point.

#include "common/CliProcessTest.h"
#include "common/TerminalScreen.h"

#include <cerrno>
#include <regex>
#include <string>
#include <vector>

namespace {
using clitest::LastLine;
using clitest::Result;
using clitest::Slurp;
using CliTest = clitest::CCliProcessTest;

// BRISEL_SOURCE_DIR is joined to the literal at compile time, so the path does not depend on the
// folder the tests are started in.
const std::string kSample = BRISEL_SOURCE_DIR "/samples/RVK40-demo.mot";

// Splits at each newline and drops the newline itself. Text after the last newline is not
// returned: "a\nb" gives only "a", and an empty text gives no lines.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t at = 0;
    for (std::size_t nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
        lines.push_back(text.substr(at, nl - at));
    return lines;
}

// The trace lines of a text, without their time stamp.
std::vector<std::string> TraceLines(const std::string& text)
{
    // Group 1 is the line from TX or RX on, so "[  0.125] TX 7 bytes: ..." yields "TX 7 bytes:
    // ...". A line without such a stamp is left out of the result, which lets callers compare
    // sizes with Lines() to prove a text holds nothing but trace lines.
    static const std::regex stamp(R"(^\[ *[0-9]+\.[0-9]{3}\] ((TX|RX) .*)$)");
    std::vector<std::string> frames;
    std::smatch m;
    for (const std::string& line : Lines(text))
        if (std::regex_match(line, m, stamp))
            frames.push_back(m[1]);
    return frames;
}

// Counts the lines that begin with the prefix. rfind with position 0 can match only at the start,
// so the same bytes further along a line do not count.
int Count(const std::vector<std::string>& lines, const std::string& prefix)
{
    int n = 0;
    for (const std::string& line : lines)
        n += line.rfind(prefix, 0) == 0;
    return n;
}

TEST_F(CliTest, IdentifyTraceShowsEveryRequestWithItsReplyAndTheCrcVerdict)
{
    StartSim({"--model", "RVK40", "--revision", "3"});
    // The run without a trace is the yardstick: its stdout must come out byte for byte the same in
    // both traced runs.
    const Result plain = Run({"identify", "--port", m_device});
    ASSERT_EQ(plain.status, 0) << plain.err;
    // Before the subcommand's name or after it, alike.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"identify", "--port", m_device, "--trace"},
                                                 std::vector<std::string>{"--trace", "identify", "--port", m_device}}) {
        const Result r = Run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, plain.out) << "the trace goes to stderr only";
        const std::vector<std::string> frames = TraceLines(r.err);
        // Equal counts mean that every complete line on stderr is a frame with a stamp.
        EXPECT_EQ(frames.size(), Lines(r.err).size()) << r.err;
        // An ASSERT, because frames[0] and frames[1] are indexed below; ten lines are five
        // requests with their replies.
        ASSERT_GE(frames.size(), 10u) << r.err;
        // One reply after every request, in turn.
        for (std::size_t i = 0; i < frames.size(); ++i)
            EXPECT_EQ(frames[i].substr(0, 3), i % 2 ? "RX " : "TX ") << frames[i];
        // Five bytes of request and two of CRC make the 7. Modbus sends the CRC low byte first, so
        // B2 E7 is the value 0xE7B2.
        EXPECT_EQ(frames[0], "TX 7 bytes: 01 2B 0E 04 01 B2 E7");
        // The 17 adds up as 8 bytes of header, object number 01, length 05, the five characters 52
        // 56 4B 34 30 ("RVK40") and two bytes of CRC.
        EXPECT_NE(frames[1].find(", expected 17, CRC ok: 01 2B 0E 04 81 00 00 01 01 05 52 56 4B 34 30 FF 34"),
                  std::string::npos)
            << frames[1];
        // Function 03 from address 0x0018, which is 24, for one register. The count of exactly 1
        // also fails if the register is asked for twice.
        EXPECT_EQ(Count(frames, "TX 8 bytes: 01 03 00 18 00 01 04 0D"), 1) << "register 24";
        for (const std::string& frame : frames) {
            if (frame.rfind("RX ", 0) == 0) {
                EXPECT_NE(frame.find("CRC ok"), std::string::npos) << frame;
            }
        }
    }
}

TEST_F(CliTest, TraceShowsABadCrcAndASilentDrive)
{
    // Only the first reply is spoiled: frames[1] must be bad, while frames[3], the reply to the
    // second request, must be good again. So one bad answer must not end the run.
    StartSim({"--model", "RVK40", "--fault", "bad-crc@1"});
    Result r = Run({"identify", "--port", m_device, "--trace"});
    EXPECT_NE(r.out.find("object 1 (identification): answer with a wrong CRC\n"), std::string::npos) << r.out;
    std::vector<std::string> frames = TraceLines(r.err);
    ASSERT_GE(frames.size(), 4u) << r.err;
    EXPECT_NE(frames[1].find(", expected 17, CRC bad: 01 2B 0E 04 81"), std::string::npos) << frames[1];
    EXPECT_NE(frames[3].find(", CRC ok: "), std::string::npos) << frames[3];
    StopSim();

    // Nobody at address 1: every wait runs out, and says what the rule could not tell.
    StartSim({"--model", "RVK40", "--address", "7"});
    r = Run({"identify", "--port", m_device, "--trace"});
    EXPECT_EQ(r.status, 1);
    frames = TraceLines(r.err);
    ASSERT_GE(frames.size(), 2u) << r.err;
    static const std::regex silent(R"(^RX 0 bytes after ([0-9]+)\.[0-9] ms, expected \?, nothing \(no answer\)$)");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(frames[1], m, silent)) << frames[1];
    // The group holds the whole milliseconds only, so 99.9 ms reads as 99 and fails, while 100.0
    // passes.
    EXPECT_GE(std::stoi(m[1]), 100) << "the reply timeout of identify";
}

TEST_F(CliTest, TraceFileTakesTheTraceAndABadOneIsAUsageError)
{
    StartSim({"--model", "RVK40"});
    const std::string file = m_root + "/trace.log";
    // The temporary stream is closed at the end of this statement, so the old text is on disk
    // before brisel-cli starts.
    std::ofstream(file) << "old\n";
    Result r = Run({"--trace-file", file, "identify", "--port", m_device});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::string trace = Slurp(file);
    EXPECT_EQ(trace.find("old"), std::string::npos) << "the file is replaced";
    EXPECT_EQ(TraceLines(trace).size(), Lines(trace).size()) << trace;
    // at() throws on an empty trace, which gtest reports as a failure, where [] would read past
    // the end.
    EXPECT_EQ(TraceLines(trace).at(0), "TX 7 bytes: 01 2B 0E 04 01 B2 E7");

    // A folder cannot take it: nothing runs.
    r = Run({"identify", "--port", m_device, "--trace-file", m_root});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "brisel-cli: Cannot write the trace to " + m_root + ": Is a directory\n");
    // The two trace options exclude each other, even with a file that can be written.
    r = Run({"identify", "--port", m_device, "--trace", "--trace-file", file});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
}

TEST_F(CliTest, DownloadTraceShowsTheBootloaderFrames)
{
    StartSim({"--model", "RVK40"});
    const Result r = Run({"download", "--model", "RVK40", "--port", m_device, "--no", "--trace", kSample});
    EXPECT_EQ(LastLine(r.out), "Success on download!") << r.err;
    const std::vector<std::string> frames = TraceLines(r.err);
    // The first page announced (0x47, 4096 bytes), then 6144 bytes in blocks of 32.
    EXPECT_EQ(Count(frames, "TX 15 bytes: 01 47 00 01 01 00 00 00 00 00 00 10 00"), 1) << r.err;
    // Each block frame is 4 bytes of header, 32 of data (0x0020) and 2 of CRC, 38 in all; 6144 /
    // 32 makes 192 of them.
    EXPECT_EQ(Count(frames, "TX 38 bytes: 01 42 00 20 "), 6144 / 32);
    EXPECT_EQ(Count(frames, "RX "), Count(frames, "TX "));
    // The Status-window texts stay, between the frames.
    EXPECT_NE(r.err.find("\nDownloading firmware ...\n"), std::string::npos);
}

TEST_F(CliTest, QuietLeavesTheStatusLineAndTheBoxes)
{
    StartSim({"--model", "RVK40"});
    Result r = Run({"download", "--quiet", "--model", "RVK40", "--port", m_device, "--yes", kSample});
    EXPECT_EQ(r.status, 0);
    // Compared whole, so the "Drive now reports" line that the same download prints without
    // --quiet must be absent here.
    EXPECT_EQ(r.out, "Success on download!\n");
    EXPECT_EQ(r.err, "Start Drive Operation? Yes\n");
    StopSim();

    // The image is for an RVK40 but the drive is a TLM4100: the refusal has to reach stderr in
    // full, tabs included, in spite of --quiet.
    StartSim({"--model", "TLM4100"});
    r = Run({"--quiet", "download", "--model", "RVK40", "--port", m_device, "--yes", kSample});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Invalid firmware\n");
    EXPECT_EQ(r.err, "ATENTION: \t\t\t\t\t\t\t\nThis file is a firmware of \"RVK40\" \t\t\t\t\t\t\t\n"
                     "and the equipment connected is \"TLM4100\". \t\t\t\t\t\t\t\n"
                     "Download of this firmware is not allowed!\n");

    r = Run({"identify", "--quiet", "--port", m_device});
    EXPECT_EQ(r.out, "Drive answered on COM1 (" + m_device + ")\n");
    EXPECT_EQ(r.err, "");
}

// brisel-cli with its stderr on a terminal of its own (not its controlling one):
// what that terminal received, and the exit status.
struct TerminalRun
{
    // Stays -1 when no terminal could be set up, so a caller that expects 0 fails instead of
    // passing on empty output.
    int status = -1;
    std::string out;
    // The raw bytes, with every redraw of the bar still in them; termtest::Screen turns them into
    // the lines left standing.
    std::string terminal;
};

// Starts brisel-cli with stderr on the slave side of a new pty and stdout in a file under root,
// collects the master side until the program has let go of it, then takes the exit status and the
// file.
TerminalRun RunOnTerminal(const std::string& root, std::vector<std::string> args)
{
    TerminalRun run;
    // O_NOCTTY keeps the pty from becoming the test process's own controlling terminal. The slave
    // can be opened only after grantpt and unlockpt.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0)
        return run;
    const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
    if (slave < 0)
        return run;
    // The program's name goes in before any pointer is taken: an insert may move the strings and
    // leave argv dangling.
    args.insert(args.begin(), clitest::kCli);
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string out = root + "/terminal.out";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, slave, STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // A new session has no controlling terminal, so the child knows the pty only as its stderr.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    pid_t pid = -1;
    // posix_spawn returns its error number and may leave pid undefined on failure, hence the
    // reset.
    if (posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    ::close(slave);
    // Read while it runs, or a full terminal would hold it up; the end of the last
    // writer shows as EIO.
    char buf[4096];
    for (;;) {
        // This ends only because the parent's slave was closed above; left open, it would keep the
        // terminal alive and the read would block after the child's exit.
        const ssize_t n = ::read(master, buf, sizeof buf);
        if (n > 0)
            run.terminal.append(buf, static_cast<std::size_t>(n));
        else if (n < 0 && errno == EINTR)
            continue;
        else
            break;
    }
    ::close(master);
    run.status = clitest::WaitExit(pid);
    run.out = Slurp(out);
    return run;
}

TEST_F(CliTest, BarsOnATerminalShowRateAndTimeLeftAndNoEmptyBarStays)
{
    StartSim({"--model", "RVK40", "--pace", "38400", "--memory-out", m_root + "/received.bin", "--exit-after-run"});
    const TerminalRun r = RunOnTerminal(m_root, {"download", "--model", "RVK40", "--port", m_device, "--yes", kSample});
    EXPECT_EQ(r.status, 0) << r.terminal;
    EXPECT_EQ(r.out, "Drive now reports: RVK40 V2.10\nSuccess on download!\n");
    EXPECT_EQ(WaitSim(), 0);
    // While it ran: the percentage, the rate and the time left.
    static const std::regex moving(R"(\] +[0-9]+%  [0-9]+ of 6144 bytes  [0-9.]+ [kM]?B/s  [0-9]+:[0-9]{2} left)");
    // Searched in the raw bytes, since a bar in motion is overwritten and no longer on the final
    // screen.
    EXPECT_TRUE(std::regex_search(r.terminal, moving)) << r.terminal;

    const std::vector<std::string> screen = termtest::Screen(r.terminal);
    std::string shown;
    for (const std::string& line : screen)
        shown += line + "\n";
    for (const std::string& line : screen)
        EXPECT_FALSE(termtest::IsEmptyBar(line)) << shown;
    // What stays: the texts, and each bar of work as it ended, on a line of its own.
    int byteBars = 0;
    for (const std::string& line : screen) {
        // Only lines that start with a bracket are bars; the texts between them are skipped.
        if (line.find('[') != 0)
            continue;
        EXPECT_EQ(line.rfind("[##############################] 100%", 0), 0u) << shown;
        byteBars += line.find(" 100%  6144 of 6144 bytes  ") != std::string::npos;
    }
    EXPECT_EQ(byteBars, 1) << shown;
    EXPECT_NE(shown.find("Downloading firmware ...\n"), std::string::npos) << shown;
    EXPECT_NE(shown.find("Start Drive Operation? Yes\n"), std::string::npos) << shown;
}
} // namespace

namespace {
TEST_F(CliTest, TraceOnATerminalGoesAboveTheBar)
{
    StartSim({"--model", "RVK40"});
    const TerminalRun r =
        RunOnTerminal(m_root, {"download", "--model", "RVK40", "--port", m_device, "--no", "--trace", kSample});
    EXPECT_EQ(r.status, 0) << r.terminal;
    const std::vector<std::string> screen = termtest::Screen(r.terminal);
    std::string shown;
    for (const std::string& line : screen)
        shown += line + "\n";
    int frames = 0, bars = 0;
    for (const std::string& line : screen) {
        // Frames and bars both start with a bracket. A stamp's closing bracket followed by TX or
        // RX marks a frame, and "[#" marks a bar with at least one filled cell.
        const bool frame = line.find("] TX ") != std::string::npos || line.find("] RX ") != std::string::npos;
        frames += frame;
        bars += line.rfind("[#", 0) == 0;
        // A frame never lands on the bar's line, nor a bar on a frame's.
        EXPECT_FALSE(frame && line.find('%') != std::string::npos) << line;
        EXPECT_FALSE(termtest::IsEmptyBar(line)) << line;
    }
    // A loose floor: 192 block requests and their replies alone make 384 frames.
    EXPECT_GT(frames, 6144 / 32) << shown;
    EXPECT_GE(bars, 1) << shown;
}
} // namespace
