// brisel-cli download: the Open command, then the Download command, on the port and
// line given or those of the profile. With --port given more than once the firmware
// is opened once and one Download runs per port, each on a thread of its own with
// its own desktop, link and COM table. The profile itself is never written.

#include "app/CDownloadCommand.h"
#include "app/CDownloadRecord.h"
#include "app/COpenCommand.h"
#include "cli/CCliDesktop.h"
#include "cli/CPortDesktop.h"
#include "cli/CPortsDisplay.h"
#include "cli/CliCommand.h"
#include "cli/DiagnosisOptions.h"
#include "cli/CliOutput.h"
#include "cli/JsonOutput.h"
#include "cli/LineOptions.h"
#include "cli/PortOption.h"
#include "cli/StopSignals.h"
#include "platform/StopRequest.h"
#include "platform/Text.h"
#include "serial/PortDevices.h"

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {
struct DownloadOptions
{
    std::string model;
    std::string file;
    std::vector<std::string> ports;
    LineOptions line;
    Rs485Options rs485;
    bool bYes = false;
    bool bNo = false;
    bool bJson = false;
    // The record file: --record, else the profile's; empty for none.
    std::string record;
    CLI::Option* pRecordOption = nullptr;
};

// Where a Download's record line goes, and what is known of the firmware file.
struct RecordTarget
{
    std::string path;  // empty: no record
    RecordedFirmwareFile file;
};

// --record, else the profile's [Record] File; the firmware file described once.
RecordTarget MakeRecordTarget(const DownloadOptions& options, const CDownloaderApp& settings)
{
    RecordTarget target;
    target.path = options.pRecordOption && options.pRecordOption->count() ? options.record : settings.m_strRecordFile;
    if (!target.path.empty())
        target.file = DescribeFirmwareFile(options.file);
    return target;
}

// The options of the subcommand, in one place.
void AddDownloadOptions(CLI::App& sub, DownloadOptions& options)
{
    AddModelAndFileOptions(sub, options.model, options.file);
    sub.add_option("--port", options.ports,
                   "COM1 ... COM8, USB or a device path (default: the profile's port); give it once per drive to "
                   "download into several drives at once");
    AddLineOptions(sub, options.line);
    AddRs485Options(sub, options.rs485);
    auto* yes = sub.add_flag("--yes", options.bYes, "Answer Yes to \"Start Drive Operation?\" (every drive)");
    auto* no = sub.add_flag("--no", options.bNo, "Answer No to \"Start Drive Operation?\" (every drive)");
    yes->excludes(no);
    AddJsonFlag(sub, options.bJson);
    options.pRecordOption = sub.add_option("--record", options.record,
                                           "Append one JSON line per download to this file (default: the "
                                           "profile's [Record] File; \"\" for none)");
}

// The line options laid over the profile's line. False after a usage error was said.
bool ApplyLineOptions(const LineOptions& line, CommSettings& comm)
{
    if (line.baud)
        comm.baudRate = *line.baud;
    if (!line.parity.empty()) {
        static const std::map<std::string, std::uint8_t> parities{{"none", 0}, {"odd", 1}, {"even", 2}};
        comm.parity = parities.at(line.parity);
    }
    if (line.dataBits)
        comm.dataBits = static_cast<std::uint8_t>(*line.dataBits);
    if (!line.stopBits.empty())
        comm.stopBits = line.stopBits == "1" ? 0 : 2;
    const std::string refused = CheckLineOptions(line, comm.dataBits, comm.stopBits);
    if (!refused.empty())
        CliPrintf(stderr, "%s\n", refused.c_str());
    return refused.empty();
}

// One port's Download and what came of it.
struct PortRun
{
    std::string label;   // the port as the user named it: "COM2", "USB", a device path
    std::string device;  // the device path of a COM port, empty for USB
    DownloadResult result;
    double seconds = 0.0;
    bool bQuestionStopped = false;
    // Why its record line could not be written; empty when it was, or none was asked for.
    std::string recordError;
};

// The Download command on the port of settings.comm, with the firmware opened
// already, on the calling thread and its desktop.
PortRun DownloadOnPort(const DownloadSettings& settings, const FirmwareRef& firmware, const RecordTarget& record)
{
    PortRun run;
    const auto start = std::chrono::steady_clock::now();
    run.result = CDownloadCommand(settings, firmware).Run();
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // A record that cannot be written is said, and changes nothing of the outcome.
    if (std::string error; !record.path.empty() &&
                           !CDownloadRecord(settings, firmware, record.file, run.result).AppendTo(record.path, error))
        run.recordError = RecordFailureText(record.path, error);
    return run;
}

DownloadSettings MakeSettings(const DownloadOptions& options, const CommSettings& comm)
{
    DownloadSettings settings;
    settings.row = FindEquipmentRowNoCase(options.model);
    settings.comm = comm;
    settings.pTrace = CliTrace();
    settings.answer = options.bYes ? AnswerPolicy::Yes : options.bNo ? AnswerPolicy::No : AnswerPolicy::Ask;
    return settings;
}

FirmwareRef FirmwareOf(const OpenResult& opened)
{
    return FirmwareRef{opened.image, opened.firmwareName, opened.imageMagic.value_or(0), opened.packageFiles};
}

void WritePortJson(CJsonWriter& json, const PortRun& run)
{
    json.BeginObject();
    json.Key("port").String(run.label);
    json.Key("device");
    run.device.empty() ? json.Null() : json.String(run.device);
    json.Key("identification");
    run.result.drive.identification ? json.String(*run.result.drive.identification) : json.Null();
    json.Key("status").String(run.result.status);
    json.Key("outcome").String(DownloadOutcomeName(run.result.outcome));
    json.Key("success").Bool(run.result.IsSuccess());
    json.Key("transfer_reached").Bool(run.result.bTransferReached);
    json.Key("confirmation");
    const std::string confirmation = run.result.confirmation.Text();
    confirmation.empty() ? json.Null() : json.String(confirmation);
    json.Key("seconds").Double(run.seconds, 3);
    json.EndObject();
}

// The --json answer of a download: the Open's status, then one entry per port.
int AnswerJson(const DownloadOptions& options, const OpenResult& opened, const std::vector<PortRun>& runs,
               const std::string& status, int exitStatus)
{
    CJsonWriter json = BeginJsonAnswer("download");
    json.Key("model").String(GetEquipmentName(FindEquipmentRowNoCase(options.model)));
    json.Key("file").String(options.file);
    json.Key("open_status").String(opened.StatusLine());
    json.Key("ports").BeginArray();
    for (const PortRun& run : runs)
        WritePortJson(json, run);
    json.EndArray();
    return EndJsonAnswer(json, status, exitStatus);
}

// How a run that met a stop request ends; nullopt when the stop changed nothing.
std::optional<std::string> StopText(const std::vector<PortRun>& runs)
{
    if (!IsStopRequested())
        return std::nullopt;
    bool cut = false;
    bool inBootloader = false;
    for (const PortRun& run : runs) {
        // A stop that came when all was done changed nothing; one that cut the
        // question short left the drive where a No leaves it.
        const bool cutHere = !run.result.IsSuccess() || run.bQuestionStopped;
        cut = cut || cutHere;
        inBootloader = inBootloader || (cutHere && run.result.bTransferReached);
    }
    if (runs.empty() || !cut)
        return std::nullopt;
    return inBootloader ? (runs.size() == 1 ? "Interrupted: the drive stays in its bootloader."
                                            : "Interrupted: drives stay in their bootloader.")
                        : "Interrupted.";
}

int RunOnePort(const DownloadOptions& options, CCliDesktop& desktop)
{
    CDownloaderApp settings;
    PortChoice choice;
    if (!StartWithPort(options.ports.empty() ? std::string() : options.ports[0], settings, choice) ||
        !ApplyRs485Options(options.rs485, choice.port))
        return kExitUsage;
    settings.m_comm.port = choice.port;
    if (!ApplyLineOptions(options.line, settings.m_comm))
        return kExitUsage;

    std::vector<PortRun> runs;
    OpenResult opened;
    {
        CStopWaker waker(desktop);
        const CWorkspaceScope workspace;
        opened = COpenCommand(FindEquipmentRowNoCase(options.model), options.file).Run();
        if (opened.IsLoaded() && !IsStopRequested()) {
            runs.push_back(DownloadOnPort(MakeSettings(options, settings.m_comm), FirmwareOf(opened),
                                          MakeRecordTarget(options, settings)));
            runs[0].label = options.ports.empty() ? PortName(choice.port) : options.ports[0];
            runs[0].device = choice.device;
            runs[0].bQuestionStopped = desktop.WasQuestionStopped();
            // Why the port failed, as probe says it, before the status line.
            if (!runs[0].result.portDiagnosis.empty())
                CliPrintf(stderr, "%s\n", runs[0].result.portDiagnosis.c_str());
            if (!runs[0].recordError.empty())
                CliPrintf(stderr, "%s\n", runs[0].recordError.c_str());
        }
    }
    CliFlush(stderr);
    const std::string status = runs.empty() ? opened.StatusLine() : runs[0].result.status;
    const bool success = !runs.empty() && runs[0].result.IsSuccess();
    const std::optional<std::string> stopped =
        runs.empty() && IsStopRequested() ? std::optional<std::string>("Interrupted.") : StopText(runs);
    if (options.bJson)
        return AnswerJson(options, opened, runs, stopped.value_or(status),
                          stopped ? GetStopExitStatus() : success ? kExitSuccess : kExitFailure);
    if (stopped)
        return ReportStop(stopped->c_str());
    StopAnswered();
    if (!runs.empty() && !IsCliQuiet())
        if (const std::string confirmation = runs[0].result.confirmation.Text(); !confirmation.empty())
            CliPrintf(stdout, "%s\n", confirmation.c_str());
    CliPrintf(stdout, "%s\n", status.c_str());
    return success ? kExitSuccess : kExitFailure;
}

// What one port's thread needs: its settings, the firmware (read by all, changed by
// none) and the slot it alone writes its outcome into.
void RunPortThread(const std::string& text, int profilePort, DownloadSettings settings, const FirmwareRef& firmware,
                   const RecordTarget& record, CPortsDisplay& display, std::size_t index, PortRun& run)
{
    CPortDesktop desktop(display, index);
    const CThreadDesktopScope desktopScope(&desktop);
    // A device path binds the profile's COM number in this thread's table only.
    const CThreadPortTable table;
    PortChoice choice;
    std::string error;
    ResolvePortOption(text, profilePort, choice, error);  // checked before the threads began
    settings.comm.port = choice.port;
    // Its frames carry its port's name in the one trace.
    const std::unique_ptr<ILinkTrace> trace = CliTraceFor(text);
    if (settings.pTrace)
        settings.pTrace = trace.get();
    // Each thread's link keeps its own drive: the run-wide choice is the last one resolved.
    if (choice.port == kUsbPort)
        settings.usb = choice.usb;
    {
        CStopWaker waker(desktop);
        run = DownloadOnPort(settings, firmware, record);
    }
    run.label = text;
    run.device = choice.device;
    run.bQuestionStopped = desktop.WasQuestionStopped();
    if (!run.result.portDiagnosis.empty())
        display.Say(index, run.result.portDiagnosis);
    if (!run.recordError.empty())
        display.Say(index, run.recordError);
    display.Finish(index, run.result.status);
}

// Each port named once, each a port: a usage error names the one that is not.
bool CheckPorts(const std::vector<std::string>& ports, int profilePort, const Rs485Options& rs485)
{
    const CThreadPortTable table;  // what the checks bind stays here
    std::map<std::string, std::string> seen;  // device (or USB selection) → the port that named it
    for (const std::string& text : ports) {
        PortChoice choice;
        std::string error;
        if (!ResolvePortOption(text, profilePort, choice, error)) {
            CliPrintf(stderr, "%s\n", error.c_str());
            return false;
        }
        if (!ApplyRs485Options(rs485, choice.port))
            return false;
        const std::string key = choice.port == kUsbPort ? ToUpper(text) : choice.device;
        if (const auto [at, added] = seen.emplace(key, text); !added) {
            CliPrintf(stderr, "--port %s and --port %s are the same port; give each drive's port once\n",
                      at->second.c_str(), text.c_str());
            return false;
        }
    }
    return true;
}

// Column by column, so a line of drives reads at a glance.
void PrintSummary(const std::vector<PortRun>& runs)
{
    std::size_t portWidth = 0, idWidth = 0, statusWidth = 0;
    const auto id = [](const PortRun& run) { return run.result.drive.identification.value_or("-"); };
    const auto status = [](const PortRun& run) {
        std::string text = run.result.status;
        for (char& c : text)
            if (c == '\n' || c == '\t' || c == '\r')
                c = ' ';
        return text;
    };
    for (const PortRun& run : runs) {
        portWidth = std::max(portWidth, run.label.size());
        idWidth = std::max(idWidth, id(run).size());
        statusWidth = std::max(statusWidth, status(run).size());
    }
    for (const PortRun& run : runs)
        CliPrintf(stdout, "%-*s  %-*s  %-*s  %6.1f s\n", static_cast<int>(portWidth), run.label.c_str(),
                  static_cast<int>(idWidth), id(run).c_str(), static_cast<int>(statusWidth), status(run).c_str(),
                  run.seconds);
}

int RunSeveralPorts(const DownloadOptions& options, CCliDesktop& desktop)
{
    CDownloaderApp settings = LoadCliProfile();
    if (!CheckPorts(options.ports, settings.m_comm.port, options.rs485) || !ApplyLineOptions(options.line, settings.m_comm))
        return kExitUsage;

    const CWorkspaceScope workspace;
    OpenResult opened;
    {
        CStopWaker waker(desktop);
        opened = COpenCommand(FindEquipmentRowNoCase(options.model), options.file).Run();
    }
    std::vector<PortRun> runs(options.ports.size());
    if (opened.IsLoaded() && !IsStopRequested()) {
        const DownloadSettings base = MakeSettings(options, settings.m_comm);
        const FirmwareRef firmware = FirmwareOf(opened);
        const RecordTarget record = MakeRecordTarget(options, settings);
        CPortsDisplay display(stderr, options.ports);
        std::vector<std::thread> threads;
        threads.reserve(options.ports.size());
        for (std::size_t i = 0; i < options.ports.size(); ++i)
            threads.emplace_back(RunPortThread, std::cref(options.ports[i]), settings.m_comm.port, base,
                                 std::cref(firmware), std::cref(record), std::ref(display), i, std::ref(runs[i]));
        for (std::thread& thread : threads)
            thread.join();
        display.End();
    } else {
        runs.clear();
    }
    CliFlush(stderr);

    bool success = !runs.empty();
    const PortRun* firstFailed = nullptr;
    for (const PortRun& run : runs) {
        success = success && run.result.IsSuccess();
        if (!run.result.IsSuccess() && !firstFailed)
            firstFailed = &run;
    }
    const std::string status = runs.empty() ? opened.StatusLine() : firstFailed ? firstFailed->result.status
                                                                                : runs[0].result.status;
    const std::optional<std::string> stopped =
        runs.empty() && IsStopRequested() ? std::optional<std::string>("Interrupted.") : StopText(runs);
    const int exitStatus = stopped ? GetStopExitStatus() : success ? kExitSuccess : kExitFailure;
    if (options.bJson)
        return AnswerJson(options, opened, runs, stopped.value_or(status), exitStatus);
    if (runs.empty()) {
        if (stopped)
            return ReportStop(stopped->c_str());
        StopAnswered();
        CliPrintf(stdout, "%s\n", status.c_str());
        return kExitFailure;
    }
    // What each drive said once its new firmware ran, before the summary as for one drive.
    for (const PortRun& run : runs)
        if (const std::string confirmation = run.result.confirmation.Text(); !confirmation.empty() && !IsCliQuiet())
            CliPrintf(stdout, "[%s] %s\n", run.label.c_str(), confirmation.c_str());
    PrintSummary(runs);
    if (stopped)
        return ReportStop(stopped->c_str());
    StopAnswered();
    return exitStatus;
}
}

CliRun AddDownloadCommand(CLI::App& sub)
{
    auto options = std::make_shared<DownloadOptions>();
    AddDownloadOptions(sub, *options);
    return [options](CCliDesktop& desktop) {
        if (!TakeFirmwareFromStandardInput(options->file)) return kExitFailure;
        return options->ports.size() > 1 ? RunSeveralPorts(*options, desktop) : RunOnePort(*options, desktop);
    };
}
