// brisel-cli download: the firmware opened once, then one Download per port
// (CDownloadRun), on the ports and line given or those of the profile. One port
// shows its windows as every subcommand does and ends with its status line; several
// share one display (CPortsDisplay) and end with a summary line per port. The
// profile itself is never written.

#include "app/CDownloadRun.h"
#include "cli/CCliDesktop.h"
#include "cli/CPortsDisplay.h"
#include "cli/CliCommands.h"
#include "cli/CliOutput.h"
#include "cli/JsonOutput.h"
#include "cli/LineOptions.h"
#include "cli/PortOption.h"
#include "cli/StartCommand.h"
#include "cli/StopSignals.h"
#include "cli/VerbosityOptions.h"

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <string>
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
    bool bRecordRequired = false;
    // --label PORT=TEXT, as given.
    std::vector<std::string> labels;
    std::string note;
    double waitSeconds = 0;
};

// The options of the subcommand, in one place.
void AddDownloadOptions(CLI::App& sub, DownloadOptions& options)
{
    AddModelAndFileOptions(sub, options.model, options.file);
    sub.add_option("--port", options.ports,
                   "COM1 ... COM8, USB, USB:SERIAL, USB@BUS-PORTS, a device path, tcp://HOST:PORT or "
                   "rfc2217://HOST:PORT (default: the profile's port); give it once per drive to download into "
                   "several drives at once");
    AddLineOptions(sub, options.line);
    AddRs485Options(sub, options.rs485);
    auto* yes = sub.add_flag("--yes", options.bYes, "Answer Yes to \"Start Drive Operation?\" (every drive)");
    auto* no = sub.add_flag("--no", options.bNo, "Answer No to \"Start Drive Operation?\" (every drive)");
    yes->excludes(no);
    AddJsonFlag(sub, options.bJson);
    options.pRecordOption = sub.add_option("--record", options.record,
                                           "Append one JSON line per download to this file (default: the "
                                           "profile's [Record] File; \"\" for none)");
    sub.add_flag("--record-required", options.bRecordRequired,
                 "Do not start unless the record file can be written (default: the profile's [Record] Required=1)");
    sub.add_option("--label", options.labels,
                   "PORT=TEXT: the operator's name for the drive on that --port (a serial number, say), in its "
                   "record and JSON");
    sub.add_option("--note", options.note, "A text for the whole run (a work order), in every record and the JSON");
    sub.add_option("--wait", options.waitSeconds,
                   "Wait up to SECONDS per port for a drive to answer before its download starts")
        ->type_name("SECONDS")
        ->check(CLI::Range(0.0, 86400.0));
}

// Each --label PORT=TEXT given to the port named PORT. False after the usage error was said.
bool ApplyLabels(const std::vector<std::string>& labels, std::vector<DownloadPort>& ports)
{
    for (const std::string& given : labels) {
        const std::size_t equals = given.find('=');
        const std::string name = given.substr(0, equals);
        const auto port = std::find_if(ports.begin(), ports.end(),
                                       [&](const DownloadPort& p) { return p.label == name; });
        if (equals == std::string::npos || name.empty()) {
            CliPrintf(stderr, "--label: \"%s\" is not PORT=TEXT\n", given.c_str());
            return false;
        }
        if (port == ports.end()) {
            CliPrintf(stderr, "--label %s: no --port %s is given\n", given.c_str(), name.c_str());
            return false;
        }
        if (!port->operatorLabel.empty()) {
            CliPrintf(stderr, "--label: port %s is labelled twice\n", name.c_str());
            return false;
        }
        port->operatorLabel = given.substr(equals + 1);
    }
    return true;
}

// Each --port resolved (none given: the profile's port), its RS-485 options in force,
// each port named once. False after the usage error was said.
bool ResolvePorts(const DownloadOptions& options, int profilePort, std::vector<DownloadPort>& ports)
{
    const std::vector<std::string> names = options.ports.empty() ? std::vector<std::string>{""} : options.ports;
    for (const std::string& name : names) {
        DownloadPort port;
        std::string error;
        if (!ResolvePortName(name, profilePort, port.choice, error)) {
            SayUsageError(error);
            return false;
        }
        if (!ApplyRs485Options(options.rs485, port.choice.port))
            return false;
        SayWhichUsbDrive(port.choice);
        port.label = name.empty() ? PortName(port.choice.port) : name;
        ports.push_back(std::move(port));
    }
    if (!ApplyLabels(options.labels, ports))
        return false;
    if (const auto same = CDownloadRun::FindSamePort(ports)) {
        SayUsageError("--port " + ports[same->first].label + " and --port " + ports[same->second].label +
                      " are the same port; give each drive's port once");
        return false;
    }
    return true;
}

std::string RecordPath(const DownloadOptions& options, const CDownloaderApp& profile)
{
    return options.pRecordOption && options.pRecordOption->count() ? options.record : profile.m_strRecordFile;
}

DownloadRunSettings MakeRunSettings(const DownloadOptions& options, const CDownloaderApp& profile,
                                    std::vector<DownloadPort> ports)
{
    DownloadRunSettings settings;
    settings.row = FindEquipmentRowNoCase(options.model);
    settings.file = options.file;
    settings.comm = profile.m_comm;
    settings.answer = options.bYes ? AnswerPolicy::Yes : options.bNo ? AnswerPolicy::No : AnswerPolicy::Ask;
    settings.recordPath = RecordPath(options, profile);
    settings.note = options.note;
    // One port's frames stand alone; several ports' each carry their port's name.
    if (CliTrace())
        settings.traceFor = [one = ports.size() == 1](const std::string& label) {
            return CliTraceFor(one ? std::string() : label);
        };
    settings.ports = std::move(ports);
    settings.driveWait = std::chrono::milliseconds(static_cast<long long>(options.waitSeconds * 1000));
    return settings;
}

// One port: its windows and its question on the program's own desktop, as every
// other subcommand shows them; what the run says of it on stderr.
class CSinglePortView final : public IDownloadRunObserver
{
public:
    explicit CSinglePortView(CCliDesktop& desktop) : m_desktop(desktop) {}

    void OnPortEvent(std::size_t, const DesktopEvent& event) override { m_desktop.Report(event); }
    void OnPortMessage(std::size_t, const std::string& text) override { CliPrintf(stderr, "%s\n", text.c_str()); }
    QuestionAnswer AskPort(std::size_t, const std::string& question) override
    {
        const bool stoppedBefore = m_desktop.WasQuestionStopped();
        const int answer = m_desktop.AnswerBox(question, "", MB_YESNO);
        if (m_desktop.WasQuestionStopped() && !stoppedBefore)
            return QuestionAnswer::Stopped;
        return answer == IDYES ? QuestionAnswer::Yes : QuestionAnswer::No;
    }

private:
    CCliDesktop& m_desktop;
};

// The --json answer of a download: the Open's status, then one entry per port, as
// its record line has it and whether that line was written (null: none was asked).
int AnswerJson(const DownloadOptions& options, const DownloadRunResult& run, bool recorded, int exitStatus)
{
    CJsonWriter json = BeginJsonAnswer("download");
    json.Key("model").String(GetEquipmentName(FindEquipmentRowNoCase(options.model)));
    json.Key("file").String(ShownFirmwarePath(options.file));
    json.Key("note");
    options.note.empty() ? json.Null() : json.String(options.note);
    json.Key("open_status").String(run.opened.StatusLine());
    json.Key("ports").BeginArray();
    for (std::size_t i = 0; i < run.ports.size(); ++i) {
        json.BeginObject();
        WriteDownloadReport(json, run.Report(i));
        json.Key("record_written");
        recorded ? json.Bool(run.ports[i].bRecordWritten) : json.Null();
        json.EndObject();
    }
    json.EndArray();
    return EndJsonAnswer(json, run.stopText.value_or(run.Status()), exitStatus);
}

// A drive whose image was written whole but that was not started: a --yes forgotten
// on a line without a terminal looks like a success otherwise.
constexpr const char* kAnsweredNo = "left in the bootloader (answered No)";

// Column by column, so a line of drives reads at a glance.
void PrintSummary(const std::vector<PortRunResult>& runs)
{
    std::size_t portWidth = 0, idWidth = 0, statusWidth = 0;
    const auto id = [](const PortRunResult& run) { return run.result.drive.identification.value_or("-"); };
    const auto status = [](const PortRunResult& run) {
        std::string text = run.result.status;
        for (char& c : text)
            if (c == '\n' || c == '\t' || c == '\r')
                c = ' ';
        return text;
    };
    for (const PortRunResult& run : runs) {
        portWidth = std::max(portWidth, run.label.size());
        idWidth = std::max(idWidth, id(run).size());
        statusWidth = std::max(statusWidth, status(run).size());
    }
    for (const PortRunResult& run : runs)
        CliPrintf(stdout, "%-*s  %-*s  %-*s  %6.1f s%s\n", static_cast<int>(portWidth), run.label.c_str(),
                  static_cast<int>(idWidth), id(run).c_str(), static_cast<int>(statusWidth), status(run).c_str(),
                  run.seconds, run.RunMode() == RunModeState::Declined ? ("  " + std::string(kAnsweredNo)).c_str() : "");
}

// What the drives said once their new firmware ran, then how each port ended: one
// port with its status line (none after a stop, which says it), several with a
// summary line each.
void PrintPortEndings(const DownloadRunResult& run)
{
    const bool one = run.ports.size() == 1;
    if (one && run.stopText)
        return;
    for (const PortRunResult& port : run.ports) {
        const std::string confirmation = port.result.confirmation.Text();
        if (confirmation.empty() || IsCliQuiet())
            continue;
        if (one)
            CliPrintf(stdout, "%s\n", confirmation.c_str());
        else
            CliPrintf(stdout, "[%s] %s\n", port.label.c_str(), confirmation.c_str());
    }
    if (one)
        CliPrintf(stdout, "%s\n", run.Status().c_str());
    else
        PrintSummary(run.ports);
}

int RunDownload(const DownloadOptions& options, CCliDesktop& desktop)
{
    CDownloaderApp profile = LoadCliProfile();
    std::vector<DownloadPort> ports;
    if (!ResolvePorts(options, profile.m_comm.port, ports) || !ApplyLineOptions(options.line, profile.m_comm))
        return kExitUsage;
    DownloadRunSettings settings = MakeRunSettings(options, profile, std::move(ports));
    // Checked before anything is done: the record file, and with a record required,
    // that it can be written.
    const bool required = options.bRecordRequired || profile.m_bRecordRequired;
    if (const std::string refused = CheckRecordTarget(settings.recordPath, required); !refused.empty()) {
        SayUsageError(refused);
        return kExitUsage;
    }
    const bool recorded = !settings.recordPath.empty();
    CSinglePortView single(desktop);
    std::optional<CPortsDisplay> several;
    if (settings.ports.size() > 1) {
        std::vector<std::string> labels;
        for (const DownloadPort& port : settings.ports)
            labels.push_back(port.label);
        several.emplace(stderr, std::move(labels));
        several->SetQuiet(IsCliQuiet());
    }
    IDownloadRunObserver& view = several ? static_cast<IDownloadRunObserver&>(*several) : single;

    DownloadRunResult run;
    {
        const CWorkspaceScope workspace;
        CDownloadRun job(std::move(settings), view);
        CStopWaker waker([&] {
            desktop.Wake();
            job.WakePorts();
        });
        run = job.Run();
        if (several)
            several->End();
    }
    CliFlush(stderr);
    PrintWhereDrivesWereLeft(run, FindEquipmentRowNoCase(options.model));
    // A record asked for and lost fails the run, whatever the drives' outcomes.
    const bool recordsWritten = !recorded || std::all_of(run.ports.begin(), run.ports.end(), [](const PortRunResult& p) {
        return p.bRecordWritten;
    });
    const int exitStatus = run.stopText                        ? GetStopExitStatus()
                           : run.IsSuccess() && recordsWritten ? kExitSuccess
                                                               : kExitFailure;
    if (options.bJson)
        return AnswerJson(options, run, recorded, exitStatus);
    if (!run.ports.empty())
        PrintPortEndings(run);
    else if (!run.stopText)
        CliPrintf(stdout, "%s\n", run.Status().c_str());
    if (run.stopText)
        return ReportStop(run.stopText->c_str());
    StopAnswered();
    return exitStatus;
}
}

CliRun AddDownloadCommand(CLI::App& sub)
{
    auto options = std::make_shared<DownloadOptions>();
    AddDownloadOptions(sub, *options);
    return [options](CCliDesktop& desktop) {
        if (!TakeFirmwareFromStandardInput(options->file))
            return kExitFailure;
        return RunDownload(*options, desktop);
    };
}
