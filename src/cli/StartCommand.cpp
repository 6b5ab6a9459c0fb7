// brisel-cli start: run mode for a drive left in its bootloader, after the
// download's question, then the bounded wait for its firmware to answer
// (CStartCommand).

#include "cli/StartCommand.h"

#include "app/CStartCommand.h"
#include "cli/CCliDesktop.h"
#include "cli/CliCommands.h"
#include "cli/CliOutput.h"
#include "cli/JsonOutput.h"
#include "cli/LineOptions.h"
#include "cli/PortOption.h"
#include "cli/StopSignals.h"
#include "cli/VerbosityOptions.h"

#include <memory>
#include <string>

namespace {
struct StartOptions
{
    std::string model;
    std::string port;
    // With both flags false the question is asked; the two exclude each other at the parse.
    bool bYes = false;
    bool bNo = false;
    bool bJson = false;
    Rs485Options rs485;
};

// A word the shell takes as it stands, else in single quotes.
std::string ShellWord(const std::string& word)
{
    // An empty word counts as not plain and comes out as '', since the shell would otherwise drop
    // the argument altogether.
    const bool plain = !word.empty() && word.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                                               "0123456789/._:@+-=,") == std::string::npos;
    if (plain)
        return word;
    std::string quoted = "'";
    // Nothing can be escaped inside single quotes, so a quote in the word closes the string, adds
    // an escaped quote and opens it again: a'b becomes 'a'\''b'.
    for (const char c : word)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Gives a command line to paste into a shell. A port label of COM3 stays as it is, while one with
// a blank in it is quoted by ShellWord.
std::string StartCommandFor(EquipmentModel row, const std::string& port)
{
    return "brisel-cli start --model " + GetEquipmentName(row) + " --port " + ShellWord(port);
}

// The JSON form of the result. The model is looked up again to give the catalogue's spelling
// rather than the one typed, and texts that may be missing become null instead of an empty string.
int AnswerJson(const StartOptions& options, const std::string& label, const PortChoice& choice,
               const StartResult& result, int exitStatus)
{
    CJsonWriter json = BeginJsonAnswer("start");
    json.Key("model").String(GetEquipmentName(FindEquipmentRowNoCase(options.model)));
    json.Key("port").String(label);
    json.Key("device");
    choice.device.empty() ? json.Null() : json.String(choice.device);
    json.Key("outcome").String(StartOutcomeName(result.outcome));
    json.Key("confirmation");
    const std::string confirmation = result.confirmation.Text();
    confirmation.empty() ? json.Null() : json.String(confirmation);
    return EndJsonAnswer(json, result.status, exitStatus);
}

// Runs the command in a fixed order: refuse a package model, settle port and line, run under a
// stop waker, then answer as JSON or as text. The exit status is worked out once, before the two
// forms part.
int Start(const StartOptions& options, CCliDesktop& desktop)
{
    const EquipmentModel row = FindEquipmentRowNoCase(options.model);
    // Checked before the profile is loaded and a port chosen, so this refusal does not depend on
    // either.
    if (GetFirmwareKind(row) == FirmwareKind::Package) {
        SayUsageError("start: " + GetEquipmentName(row) +
                      " takes its firmware as a package, whose download starts the drive itself; download the "
                      "package again");
        return kExitUsage;
    }
    CDownloaderApp profile;
    PortChoice choice;
    if (!StartWithPort(options.port, profile, choice) || !ApplyRs485Options(options.rs485, choice.port))
        return kExitUsage;
    StartSettings settings;
    settings.row = row;
    settings.comm = profile.m_comm;
    settings.comm.port = choice.port;
    // Neither flag gives Ask, which leaves the question to the user.
    settings.answer = options.bYes ? AnswerPolicy::Yes : options.bNo ? AnswerPolicy::No : AnswerPolicy::Ask;
    settings.pTrace = CliTrace();
    // The USB choice means something for the USB port only; for other ports the field keeps its
    // default.
    if (choice.port == kUsbPort)
        settings.usb = choice.usb;
    StartResult result;
    {
        // The inner block ends the waker as soon as Run returns. Its destructor joins the thread,
        // so no late wake reaches the desktop while the answer is written.
        const CStopWaker waker(desktop);
        result = CStartCommand(settings).Run();
    }
    // What the run wrote to stderr goes out before the diagnosis and the answer.
    CliFlush(stderr);
    if (!result.portDiagnosis.empty())
        CliPrintf(stderr, "%s\n", result.portDiagnosis.c_str());
    // The port is named as the user typed it; only a port taken from the profile gets its name
    // from the choice.
    const std::string label = options.port.empty() ? PortName(choice) : options.port;
    const bool stopped = result.outcome == StartOutcome::Stopped;
    // A stop decides the status before success or failure is looked at: SIGINT, number 2, gives
    // 128 + 2 = 130.
    const int exitStatus = stopped ? GetStopExitStatus() : result.IsStarted() ? kExitSuccess : kExitFailure;
    // Comes before the stop branch, so a stopped run also gets its JSON answer, with the stop's
    // exit status.
    if (options.bJson)
        return AnswerJson(options, label, choice, result, exitStatus);
    if (stopped)
        return ReportStop(result.status.c_str());
    // The confirmation is an extra that --quiet drops; the status line below is printed either
    // way.
    if (const std::string confirmation = result.confirmation.Text(); !confirmation.empty() && !IsCliQuiet())
        CliPrintf(stdout, "%s\n", confirmation.c_str());
    CliPrintf(stdout, "%s\n", result.status.c_str());
    // The run got to its own ending. If a stop request came too late to change it, this keeps main
    // from replacing the result with "Interrupted.".
    StopAnswered();
    return exitStatus;
}
}

void PrintWhereDrivesWereLeft(const DownloadRunResult& run, EquipmentModel row)
{
    for (const PortRunResult& port : run.ports) {
        // The command is built from the port's own label, so with several ports each line names
        // the command for its own drive. An empty text means there is nothing to say for that
        // port.
        const std::string text =
            DriveLeftText(port.result, row, port.bQuestionStopped, StartCommandFor(row, port.label));
        if (text.empty())
            continue;
        if (run.ports.size() == 1)
            CliPrintf(stderr, "%s\n", text.c_str());
        else
            CliPrintf(stderr, "[%s] %s\n", port.label.c_str(), text.c_str());
    }
}

CliRun AddStartCommand(CLI::App& sub)
{
    // Shared with the returned callback, because the parse writes into these fields after this
    // function has returned.
    auto options = std::make_shared<StartOptions>();
    sub.add_option("--model", options->model, "Equipment model, a catalogue name in any case")
        ->required()
        ->check(EquipmentNameValidator());
    sub.add_option("--port", options->port,
                   "COM1 ... COM8, USB, USB:SERIAL, USB@BUS-PORTS or a device path (default: the profile's port)");
    auto* yes = sub.add_flag("--yes", options->bYes, "Answer Yes to \"Start Drive Operation?\"");
    auto* no = sub.add_flag("--no", options->bNo, "Answer No to \"Start Drive Operation?\"");
    yes->excludes(no);
    AddJsonFlag(sub, options->bJson);
    AddRs485Options(sub, options->rs485);
    return [options](CCliDesktop& desktop) { return Start(*options, desktop); };
}
