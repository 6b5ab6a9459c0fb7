/*
 * Parses the command line, then runs the one subcommand chosen and returns its exit status. Each
 * command registers its options and hands back a callback, which is kept by its CLI::App pointer
 * until the parse shows which one was named. System check, trace and desktop follow only after a
 * good parse, so help and usage errors need none of them. A stop that no command has answered
 * replaces the result at the end.
 */
#include "cli/CCliDesktop.h"
#include "cli/CliCommands.h"
#include "cli/CliOutput.h"
#include "cli/CliPlatform.h"
#include "cli/StopSignals.h"
#include "cli/VerbosityOptions.h"
#include "platform/ProgramInstance.h"
#include "platform/StopRequest.h"

#include <cstdio>
#include <map>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    // Before any thread exists, so every thread inherits the dispositions.
    InstallSignalHandling();
    UseUtf8Console();

    CLI::App app{"Brisel firmware downloader, command-line front end", "brisel-cli"};
    app.set_version_flag("--version", std::string("brisel-cli ") + BRISEL_VERSION);
    // Checked after the parse: CLI11 would otherwise answer a misspelt option with
    // "A subcommand is required".
    app.require_subcommand(0, 1);
    app.failure_message([](const CLI::App*, const CLI::Error& e) {
        return std::string(kCliProgramName) + ": " + e.what() + "\nRun with --help for more information.\n";
    });
    // Lives until main returns, since the parse writes into it and the quiet flag is read again
    // for the desktop.
    VerbosityOptions verbosity;
    AddVerbosityOptions(app, verbosity);

    std::map<CLI::App*, CliRun> runs;
    for (const CliCommand& command : GetCliCommands()) {
        CLI::App* sub = app.add_subcommand(command.pszName, command.pszDescription);
        runs[sub] = command.pfnAdd(*sub);
    }

    // The strings have to outlive the parse, because the array below holds only pointers into
    // them.
    const std::vector<std::string> arguments = ProgramArguments(argc, argv);
    std::vector<const char*> argumentTexts;
    for (const std::string& argument : arguments)
        argumentTexts.push_back(argument.c_str());
    try {
        app.parse(static_cast<int>(argumentTexts.size()), argumentTexts.data());
    } catch (const CLI::ParseError& e) {
        // --help and --version arrive as exceptions too. exit prints their text and gives 0; other
        // codes of CLI11 are folded into the usage status.
        const int code = app.exit(e);
        return code == 0 ? kExitSuccess : kExitUsage;
    }
    if (app.get_subcommands().empty()) {
        SayUsageError("A subcommand is required");
        CliPrintf(stderr, "Run with --help for more information.\n");
        return kExitUsage;
    }

    MarkProgramRunning();
    if (const std::string problem = GetSystemProblem(); !problem.empty()) {
        CliPrintf(stderr, "brisel-cli: %s\n", problem.c_str());
        return kExitFailure;
    }
    if (!ApplyVerbosityOptions(verbosity))
        return kExitUsage;

    CCliDesktop desktop;
    desktop.SetQuiet(verbosity.bQuiet);
    SetTraceDesktop(&desktop);
    SetDesktop(&desktop);
    int result = kExitUsage;
    // The parse allows one subcommand at most and the empty case has returned above, so one
    // callback runs.
    for (auto& [sub, run] : runs)
        if (sub->parsed())
            result = run(desktop);
    // Both pointers refer to the local desktop and are cleared before it is destroyed.
    SetTraceDesktop(nullptr);
    SetDesktop(nullptr);
    // A command that says nothing of its own about a stop still ends with it.
    if (IsStopRequested() && !IsStopAnswered())
        result = ReportStop("Interrupted.");
    CliFlush(stdout);
    return result;
}
