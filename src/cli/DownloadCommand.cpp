// brisel-cli download: the Open command, then the Download command, on the port and
// line given or those of the profile. The profile itself is never written.

#include "app/CDownloadCommand.h"
#include "app/CDownloadRecord.h"
#include "app/COpenCommand.h"
#include "cli/CCliDesktop.h"
#include "cli/CliCommand.h"
#include "cli/CliOutput.h"
#include "cli/LineOptions.h"
#include "cli/PortOption.h"
#include "cli/StopSignals.h"
#include "platform/StopRequest.h"

#include <map>
#include <memory>
#include <string>

namespace {
struct DownloadOptions
{
    std::string model;
    std::string file;
    std::string port;
    LineOptions line;
    bool bYes = false;
    bool bNo = false;
    // The record file: --record, else the profile's; empty for none.
    std::string record;
    CLI::Option* pRecordOption = nullptr;
};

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

// Open, then Download once the firmware is loaded: the status text and the result.
struct DownloadRun
{
    std::string status;
    // What the drive said after run mode, said before the status line; empty for none.
    std::string confirmation;
    bool bSuccess = false;
    bool bTransferReached = false;
};

DownloadRun OpenAndDownload(const DownloadOptions& options, const CommSettings& comm)
{
    const CWorkspaceScope workspace;
    const EquipmentModel row = FindEquipmentRowNoCase(options.model);
    const OpenResult opened = COpenCommand(row, options.file).Run();
    if (!opened.IsLoaded() || IsStopRequested())
        return {opened.StatusLine(), {}, false, false};

    DownloadSettings settings;
    settings.row = row;
    settings.comm = comm;
    settings.answer = options.bYes ? AnswerPolicy::Yes : options.bNo ? AnswerPolicy::No : AnswerPolicy::Ask;
    const FirmwareRef firmware{opened.image, opened.firmwareName, opened.imageMagic.value_or(0),
                               opened.packageFiles};
    const DownloadResult result = CDownloadCommand(settings, firmware).Run();
    // Why the port failed, as probe says it, before the status line.
    if (!result.portDiagnosis.empty())
        CliPrintf(stderr, "%s\n", result.portDiagnosis.c_str());
    if (!options.record.empty()) {
        std::string error;
        if (!CDownloadRecord(settings, firmware, DescribeFirmwareFile(options.file), result)
                 .AppendTo(options.record, error))
            CliPrintf(stderr, "%s\n", RecordFailureText(options.record, error).c_str());
    }
    return {result.status, result.confirmation.Text(), result.IsSuccess(), result.bTransferReached};
}
}

CliRun AddDownloadCommand(CLI::App& sub)
{
    auto options = std::make_shared<DownloadOptions>();
    AddModelAndFileOptions(sub, options->model, options->file);
    sub.add_option("--port", options->port, "COM1 ... COM8, USB or a device path (default: the profile's port)");
    AddLineOptions(sub, options->line);
    auto* yes = sub.add_flag("--yes", options->bYes, "Answer Yes to \"Start Drive Operation?\"");
    auto* no = sub.add_flag("--no", options->bNo, "Answer No to \"Start Drive Operation?\"");
    yes->excludes(no);
    options->pRecordOption = sub.add_option("--record", options->record,
                                            "Append one JSON line per download to this file (default: the "
                                            "profile's [Record] File; \"\" for none)");

    return [options](CCliDesktop& desktop) {
        CDownloaderApp settings;
        PortChoice choice;
        if (!StartWithPort(options->port, settings, choice))
            return kExitUsage;
        settings.m_comm.port = choice.port;
        if (!ApplyLineOptions(options->line, settings.m_comm))
            return kExitUsage;
        if (!options->pRecordOption->count())
            options->record = settings.m_strRecordFile;

        DownloadRun run;
        {
            CStopWaker waker(desktop);
            run = OpenAndDownload(*options, settings.m_comm);
        }
        CliFlush(stderr);
        // A stop that came when all was done changed nothing; one that cut the
        // question short left the drive where a No leaves it.
        if (IsStopRequested() && (!run.bSuccess || desktop.WasQuestionStopped()))
            return ReportStop(run.bTransferReached ? "Interrupted: the drive stays in its bootloader."
                                                   : "Interrupted.");
        StopAnswered();
        if (!run.confirmation.empty())
            CliPrintf(stdout, "%s\n", run.confirmation.c_str());
        CliPrintf(stdout, "%s\n", run.status.c_str());
        return run.bSuccess ? kExitSuccess : kExitFailure;
    };
}
