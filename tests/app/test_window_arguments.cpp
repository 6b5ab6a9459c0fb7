// The desktop program's command line, read before any window exists.

#include "app/WindowArguments.h"

#include <gtest/gtest.h>

namespace {
using Action = WindowArguments::Action;

struct ArgumentCase
{
    std::vector<std::string> args;
    Action action;
    std::string file;
    std::string error;  // a part of the message
};

TEST(WindowArguments, EachFormGivesItsAction)
{
    const ArgumentCase cases[] = {
        {{}, Action::Run, "", ""},
        {{"fw.mot"}, Action::Run, "fw.mot", ""},
        {{"--", "--odd name.mot"}, Action::Run, "--odd name.mot", ""},
        {{"-"}, Action::Run, "-", ""},
        {{"--version"}, Action::Version, "", ""},
        {{"fw.mot", "--help"}, Action::Help, "", ""},
        {{"-h"}, Action::Help, "", ""},
        {{"--", "--help"}, Action::Run, "--help", ""},
        {{"--bogus"}, Action::UsageError, "", "unknown option --bogus"},
        {{"-x", "--version"}, Action::UsageError, "", "unknown option -x"},
        {{"a.mot", "b.mot"}, Action::UsageError, "", "a.mot and b.mot"},
        {{""}, Action::UsageError, "", "empty file name"},
    };
    for (const ArgumentCase& c : cases) {
        std::string shown;
        for (const std::string& a : c.args)
            shown += "[" + a + "]";
        SCOPED_TRACE(shown);
        const WindowArguments parsed = ParseWindowArguments(c.args);
        EXPECT_EQ(parsed.action, c.action);
        EXPECT_EQ(parsed.file, c.file);
        if (c.error.empty())
            EXPECT_TRUE(parsed.error.empty()) << parsed.error;
        else
            EXPECT_NE(parsed.error.find(c.error), std::string::npos) << parsed.error;
    }
}

TEST(WindowArguments, TheStationTakesItsModelPortsAndFile)
{
    const WindowArguments parsed =
        ParseWindowArguments({"--station", "--model=rvk40", "--port", "COM2", "--port=/dev/ttyUSB0", "fw.mot"});
    EXPECT_EQ(parsed.action, Action::Run);
    EXPECT_TRUE(parsed.bStation);
    EXPECT_EQ(parsed.model, std::optional<std::string>("RVK40")) << "the catalogue's spelling";
    EXPECT_EQ(parsed.ports, (std::vector<std::string>{"COM2", "/dev/ttyUSB0"}));
    EXPECT_EQ(parsed.file, "fw.mot");

    const ArgumentCase refused[] = {
        {{"--station", "--model"}, Action::UsageError, "", "--model needs a value"},
        {{"--station", "--model="}, Action::UsageError, "", "--model needs a value"},
        {{"--station", "--model", "RVK99"}, Action::UsageError, "", "--model RVK99 is no model"},
        {{"--station", "--port"}, Action::UsageError, "", "--port needs a value"},
        {{"--port", "COM1"}, Action::UsageError, "", "--model and --port go with --station"},
        {{"--model", "RVK40", "fw.mot"}, Action::UsageError, "", "--model and --port go with --station"},
        {{"--station", "--port", "COM1", "--help"}, Action::Help, "", ""},
    };
    for (const ArgumentCase& c : refused) {
        const WindowArguments answer = ParseWindowArguments(c.args);
        SCOPED_TRACE(c.error);
        EXPECT_EQ(answer.action, c.action);
        EXPECT_NE(answer.error.find(c.error), std::string::npos) << answer.error;
        EXPECT_FALSE(answer.bStation) << "an answer that is no window carries nothing else";
        EXPECT_TRUE(answer.ports.empty());
    }
}

TEST(WindowArguments, HelpNamesEveryOption)
{
    const std::string help = WindowUsageText();
    for (const char* option : {"--help", "--version", "FILE", "--station", "--model", "--port"})
        EXPECT_NE(help.find(option), std::string::npos) << option;
    EXPECT_EQ(help.back(), '\n');
}
} // namespace
