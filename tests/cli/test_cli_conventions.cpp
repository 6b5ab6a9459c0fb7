// brisel-cli and brisel-drive-sim as the tools beside them behave: a usage error is
// "PROGRAM: message" on stderr with exit status 2, --version prints the program's
// version, --help exits 0.
#include "common/CliProcessTest.h"

#include "common/JsonValue.h"
#include "common/TerminalScreen.h"

#include <cerrno>
#include <map>
#include <regex>

namespace {
using clitest::CCliProcessTest;
using clitest::Result;

class Conventions : public CCliProcessTest
{
protected:
    Result RunProgram(const std::string& program, std::vector<std::string> args)
    {
        const std::string out = m_root + "/p.out", err = m_root + "/p.err";
        args.insert(args.begin(), program);
        Result r;
        r.status = clitest::WaitExit(clitest::Spawn(args, {.in = "/dev/null", .out = out, .err = err}, true));
        r.out = clitest::Slurp(out);
        r.err = clitest::Slurp(err);
        return r;
    }
};

// brisel-cli with its stderr on a terminal of its own (a pty, not its controlling
// terminal) and env before the inherited environment: what that terminal received.
struct TerminalRun
{
    int status = -1;
    std::string out;
    std::string terminal;
};

TerminalRun RunOnTerminal(const std::string& root, std::vector<std::string> args, const std::vector<std::string>& env)
{
    TerminalRun run;
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0)
        return run;
    const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
    if (slave < 0)
        return run;
    args.insert(args.begin(), clitest::kCli);
    const std::string out = root + "/terminal.out";
    // stdout to the file, then stderr to the terminal.
    const pid_t pid = clitest::Spawn(args, {.in = "/dev/null", .out = out, .outAndErr = slave}, true, env);
    ::close(slave);
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(master, buf, sizeof buf);
        if (n > 0)
            run.terminal.append(buf, static_cast<std::size_t>(n));
        else if (n < 0 && errno == EINTR)
            continue;
        else
            break;  // EIO once the last writer has gone
    }
    ::close(master);
    run.status = clitest::WaitExit(pid);
    run.out = clitest::Slurp(out);
    return run;
}

std::string Shown(const std::vector<std::string>& screen)
{
    std::string shown;
    for (const std::string& line : screen)
        shown += line + "\n";
    return shown;
}

int Count(const std::string& text, const std::string& part)
{
    int n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

std::string FirstLine(const std::string& text)
{
    return text.substr(0, text.find('\n'));
}

TEST_F(Conventions, EveryUsageErrorIsProgramColonMessageWithStatusTwo)
{
    const std::string fw = BRISEL_SOURCE_DIR "/samples/RVK40-demo.mot";
    struct Case
    {
        std::string program;
        std::vector<std::string> args;
        std::string says;  // a part of the first line
    };
    const Case cases[] = {
        {clitest::kCli, {"--bogus"}, "--bogus"},
        {clitest::kCli, {}, "A subcommand is required"},
        {clitest::kCli, {"--quiet"}, "A subcommand is required"},
        {clitest::kCli, {"models", "--bogus"}, "--bogus"},
        {clitest::kCli, {"frobnicate"}, "frobnicate"},
        {clitest::kCli, {"open", "--model", "NOPE", fw}, "unknown model \"NOPE\""},
        {clitest::kCli, {"download", "--model", "RVK40", "--port", "COM9", "--no", fw}, "COM9"},
        {clitest::kCli, {"download", "--model", "RVK40", "--port", "COM1", "--port", "com1", "--no", fw}, "same port"},
        {clitest::kCli, {"download", "--model", "RVK40", "--data-bits", "5", "--stop-bits", "2", "--no", fw}, "5 data bits"},
        {clitest::kCli, {"open", "--model", "RVK40", fw, "--image", "-", "--json"}, "--image -"},
        {clitest::kCli, {"config", "port", "COM1"}, "give a device path or --default"},
        {clitest::kCli, {"start", "--model", "RVK200", "--port", "COM1", "--no"}, "takes its firmware as a package"},
        {clitest::kCli, {"config", "port", "COM1", "relative/path"}, "not an absolute device path"},
        {clitest::kCli, {"--trace-file", m_root, "identify"}, "Cannot write the trace to " + m_root},
        {clitest::kSim, {"--bogus"}, "--bogus"},
        {clitest::kSim, {"--mode", "sideways"}, "sideways"},
        {clitest::kSim, {"--model", "NOPE"}, "unknown model \"NOPE\""},
        {clitest::kSim, {"--fault", "sparks@1"}, "sparks@1"},
        {clitest::kSim, {"--version", "V1", "--firmware-version", "V2"}, "--firmware-version"},
    };
    for (const Case& c : cases) {
        std::string shown = c.program.substr(c.program.rfind('/') + 1);
        for (const std::string& a : c.args)
            shown += " " + a;
        SCOPED_TRACE(shown);
        const Result r = RunProgram(c.program, c.args);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_EQ(r.out, "");
        const std::string name = c.program.substr(c.program.rfind('/') + 1);
        const std::string first = FirstLine(r.err);
        EXPECT_EQ(first.rfind(name + ": ", 0), 0u) << r.err;
        EXPECT_NE(first.find(c.says), std::string::npos) << r.err;
        // A misspelt option is that, not a missing subcommand.
        if (c.says == "--bogus") {
            EXPECT_EQ(r.err.find("subcommand is required"), std::string::npos) << r.err;
        }
        // One prefix, never two.
        EXPECT_EQ(first.find(name + ": ", 1), std::string::npos) << r.err;
    }
}

TEST_F(Conventions, VersionAndHelpAnswerWithStatusZero)
{
    for (const std::string& program : {clitest::kCli, clitest::kSim}) {
        const std::string name = program.substr(program.rfind('/') + 1);
        SCOPED_TRACE(name);
        Result r = RunProgram(program, {"--version"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(std::regex_match(r.out, std::regex(name + " [0-9]+\\.[0-9]+\n"))) << r.out;
        EXPECT_EQ(r.err, "");
        r = RunProgram(program, {"--help"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("Usage: " + name), std::string::npos) << r.out;
        EXPECT_EQ(r.err, "");
    }
    // A subcommand's help too, naming every form of a port.
    const Result r = RunProgram(clitest::kCli, {"download", "--help"});
    EXPECT_EQ(r.status, 0);
    for (const char* form : {"--port", "USB:SERIAL", "USB@BUS-PORTS", "COM1 ... COM8"})
        EXPECT_NE(r.out.find(form), std::string::npos) << form << "\n" << r.out;
}

// A new profile's port is USB, which knows no drive yet: the message says both ways out.
TEST_F(Conventions, AFreshProfileSaysWhyUsbFindsNothingAndWhatToDo)
{
    const Result r = Run({"probe"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(clitest::LastLine(r.out), "USB port with error. No device connected.");
    for (const char* part : {"No USB device ids are configured", "brisel-cli config usb add VVVV:PPPP", "--port COMn"})
        EXPECT_NE(r.err.find(part), std::string::npos) << part << "\n" << r.err;
}

// The simulated firmware version has a name of its own; the old spelling with a
// value still sets it.
TEST_F(Conventions, TheDrivesFirmwareVersionTakesBothSpellings)
{
    for (const std::vector<std::string>& option :
         {std::vector<std::string>{"--firmware-version", "V4.01"}, std::vector<std::string>{"--version", "V4.02"},
          std::vector<std::string>{"--version=V4.03"}}) {
        std::vector<std::string> args{"--model", "RVK40"};
        args.insert(args.end(), option.begin(), option.end());
        StartSim(args);
        const std::string want = option.size() == 2 ? option[1] : option[0].substr(10);
        const Result r = Run({"identify", "--port", m_device});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("object 2 (firmware version): " + want + "\n"), std::string::npos) << r.out;
        StopSim();
    }
}
// A terminal that takes no escape sequences still gets a bar, redrawn with carriage
// returns and blanks; one that takes them gets the line controls. Several ports too.
TEST_F(Conventions, NoEscapeSequenceWithTermDumbOrNoColor)
{
    const std::string fw = BRISEL_SOURCE_DIR "/samples/RVK40-demo.mot";
    // What a bar line may hold once the screen shows it: nothing left of a longer one.
    static const std::regex bar(R"(\[[# ]{30}\] +[0-9]+%(  [0-9]+ of [0-9]+ bytes(  [0-9.]+ [kM]?B/s)?)?(  [0-9:]+ left)? *)");
    struct Case
    {
        std::vector<std::string> env;
        bool escapes;
    };
    const Case cases[] = {
        {{"TERM=dumb"}, false},
        {{"TERM=xterm", "NO_COLOR=1"}, false},
        {{"TERM=xterm", "NO_COLOR="}, true},  // an empty NO_COLOR counts for nothing
        {{"TERM=xterm"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.env.back());
        StartSim({"--model", "RVK40", "--pace", "115200"});
        TerminalRun r = RunOnTerminal(m_root, {"download", "--model", "RVK40", "--port", m_device, "--no", fw}, c.env);
        EXPECT_EQ(r.status, 0) << r.terminal;
        EXPECT_EQ(r.terminal.find('\033') != std::string::npos, c.escapes) << r.terminal;
        const std::vector<std::string> screen = termtest::Screen(r.terminal);
        int bars = 0;
        for (const std::string& line : screen) {
            if (line.rfind("[#", 0) != 0)
                continue;
            ++bars;
            EXPECT_TRUE(std::regex_match(line, bar)) << Shown(screen);
        }
        EXPECT_GE(bars, 1) << Shown(screen);
        EXPECT_NE(r.terminal.find('\r'), std::string::npos) << "the bar is drawn in place";
        StopSim();

        // Several ports: in place with the line controls, as lines without them.
        std::vector<std::string> args{"download", "--model", "RVK40", "--no"};
        std::vector<pid_t> sims;
        for (int i = 0; i < 2; ++i) {
            const std::string out = m_root + "/sim" + std::to_string(i) + ".out";
            sims.push_back(clitest::Spawn({clitest::kSim, "--model", "RVK40"}, {.out = out}));
            args.insert(args.end(), {"--port", clitest::WaitReady(out)});
        }
        args.push_back(fw);
        r = RunOnTerminal(m_root, args, c.env);
        EXPECT_EQ(r.status, 0) << r.terminal;
        EXPECT_EQ(r.terminal.find('\033') != std::string::npos, c.escapes) << r.terminal;
        EXPECT_NE(r.terminal.find("Downloading firmware ..."), std::string::npos) << r.terminal;
        for (const pid_t sim : sims) {
            ::kill(sim, SIGTERM);
            clitest::WaitExit(sim);
        }
    }
}

// --quiet leaves the boxes on stderr and nothing of the Status windows, with one
// port as with several.
TEST_F(Conventions, QuietHoldsForEveryNumberOfPorts)
{
    const std::string fw = BRISEL_SOURCE_DIR "/samples/RVK40-demo.mot";
    for (const int drives : {1, 2, 3}) {
        SCOPED_TRACE(drives);
        std::vector<std::string> args{"--quiet", "download", "--model", "RVK40", "--yes"};
        std::vector<pid_t> sims;
        for (int i = 0; i < drives; ++i) {
            const std::string out = m_root + "/sim" + std::to_string(i) + ".out";
            sims.push_back(clitest::Spawn({clitest::kSim, "--model", "RVK40"}, {.out = out}));
            args.insert(args.end(), {"--port", clitest::WaitReady(out)});
        }
        args.push_back(fw);
        const Result r = Run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        for (const char* text : {"Wait!", "bytes transferred", "Sending run mode", "Downloading firmware",
                                 "Loading firmware"})
            EXPECT_EQ(r.err.find(text), std::string::npos) << text << "\n" << r.err;
        // The question is a box: it stays, once per drive.
        EXPECT_EQ(Count(r.err, "Start Drive Operation? Yes"), drives) << r.err;
        EXPECT_EQ(Count(r.out, "Success on download!"), drives) << r.out;
        for (const pid_t sim : sims) {
            ::kill(sim, SIGTERM);
            clitest::WaitExit(sim);
        }
    }
}
// Every subcommand the program lists answers --json with one object naming it,
// ending with its status and exit status.
TEST_F(Conventions, EverySubcommandAnswersJson)
{
    StartSim({"--model", "RVK40"});
    const std::string fw = BRISEL_SOURCE_DIR "/samples/RVK40-demo.mot";
    const std::map<std::string, std::vector<std::string>> runs{
        {"models", {}},
        {"open", {"--model", "RVK40", fw}},
        {"probe", {"--port", m_device}},
        {"identify", {"--port", m_device}},
        {"download", {"--model", "RVK40", "--port", m_device, "--no", fw}},
        {"info", {fw}},
        {"ports", {}},
        {"config", {}},
        // Run mode for a drive left in its bootloader, answered No: nothing is sent.
        {"start", {"--model", "RVK40", "--port", m_device, "--no"}},
    };
    // The subcommands as --help lists them: a new one without a case here fails.
    const Result help = RunProgram(clitest::kCli, {"--help"});
    const std::string listed = help.out.substr(help.out.find("Subcommands:"));
    std::size_t commands = 0;
    for (std::size_t at = listed.find("\n  "); at != std::string::npos; at = listed.find("\n  ", at + 1)) {
        const std::string name = listed.substr(at + 3, listed.find_first_of(" \n", at + 3) - at - 3);
        SCOPED_TRACE(name);
        ++commands;
        const auto run = runs.find(name);
        ASSERT_NE(run, runs.end()) << "no case for " << name;
        std::vector<std::string> args{name};
        args.insert(args.end(), run->second.begin(), run->second.end());
        args.push_back("--json");
        const Result r = Run(args);
        // start answered No leaves the drive where it is: its failure, not a usage error.
        const int want = name == "start" ? 1 : 0;
        EXPECT_EQ(r.status, want) << r.err;
        const std::optional<jsontest::Value> answer = jsontest::Parse(r.out);
        ASSERT_TRUE(answer) << r.out;
        ASSERT_NE(answer->Find("command"), nullptr);
        EXPECT_EQ(answer->Find("command")->text, name);
        ASSERT_NE(answer->Find("exit_status"), nullptr);
        EXPECT_EQ(answer->Find("exit_status")->number, want);
        EXPECT_NE(answer->Find("status"), nullptr);
    }
    EXPECT_GE(commands, 8u) << listed;
}

// A path is shown as it is: UTF-8 as UTF-8, a backslash as itself; only a control
// character is escaped, in the text and in the JSON alike.
TEST_F(Conventions, InfoShowsPathsAsTheyAre)
{
    const std::string folder = m_root + "/Pr\u00fcfung\\fw";
    std::filesystem::create_directories(folder);
    const std::string path = folder + "/RVK40 \u00e9.mot";
    std::filesystem::copy_file(BRISEL_SOURCE_DIR "/samples/RVK40-demo.mot", path);
    Result r = Run({"info", path});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("file: \"" + path + "\"\n"), std::string::npos) << r.out;
    r = Run({"info", "--json", path});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::optional<jsontest::Value> answer = jsontest::Parse(r.out);
    ASSERT_TRUE(answer) << r.out;
    EXPECT_EQ(answer->Find("file")->text, path);
    EXPECT_NE(r.out.find("Pr\u00fcfung\\\\fw"), std::string::npos) << "raw UTF-8 in the JSON text: " << r.out;

    const std::string odd = m_root + "/tab\there.mot";
    std::filesystem::copy_file(BRISEL_SOURCE_DIR "/samples/RVK40-demo.mot", odd);
    r = Run({"info", odd});
    EXPECT_NE(r.out.find("file: \"" + m_root + "/tab\\x09here.mot\"\n"), std::string::npos) << r.out;
}
} // namespace
