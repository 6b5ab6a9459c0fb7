// brisel-cli and brisel-drive-sim as the tools beside them behave: a usage error is
// "PROGRAM: message" on stderr with exit status 2, --version prints the program's
// version, --help exits 0.
#include "common/CliProcessTest.h"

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
    // A subcommand's help too.
    const Result r = RunProgram(clitest::kCli, {"download", "--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("--port"), std::string::npos);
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
} // namespace
