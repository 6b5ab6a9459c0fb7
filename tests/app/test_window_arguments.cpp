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

TEST(WindowArguments, HelpNamesEveryOption)
{
    const std::string help = WindowUsageText();
    for (const char* option : {"--help", "--version", "FILE"})
        EXPECT_NE(help.find(option), std::string::npos) << option;
    EXPECT_EQ(help.back(), '\n');
}
} // namespace
