// brisel-cli download: the Open command, then the Download command, on the port and
// line given or those of the profile. The profile itself is never written.

#include "app/CDownloaderApp.h"
#include "app/Resources.h"
#include "cli/CCliProgressDesktop.h"
#include "cli/CliOutput.h"
#include "cli/CliSession.h"
#include "cli/LineOptions.h"
#include "cli/PortOption.h"
#include "cli/StopSignals.h"
#include "cli/TerminalQuestion.h"
#include "platform/StopRequest.h"

#include <map>
#include <memory>
#include <string>
#include <unistd.h>

namespace {
struct DownloadOptions
{
    std::string model;
    std::string file;
    std::string port;
    LineOptions line;
    bool bYes = false;
    bool bNo = false;
};

// Asked on the controlling terminal; the log on stderr gets the answer when it is
// not that terminal. Without a terminal, or when it gives no answer, the drive
// stays in its bootloader.
int AskUser(const std::string& question, bool& bStopped)
{
    const TerminalAnswer answer = AskOnTerminal(question, GetStopFd());
    const bool logged = ::isatty(STDERR_FILENO) == 0;
    switch (answer) {
    case TerminalAnswer::Yes:
        if (logged)
            CliPrintf(stderr, "%s Yes\n", question.c_str());
        return IDYES;
    case TerminalAnswer::No:
        if (logged)
            CliPrintf(stderr, "%s No\n", question.c_str());
        return IDNO;
    case TerminalAnswer::NoTerminal:
        CliPrintf(stderr, "%s No (no terminal; give --yes or --no)\n", question.c_str());
        return IDNO;
    case TerminalAnswer::Closed:
        CliPrintf(stderr, "%s No (the terminal gave no answer)\n", question.c_str());
        return IDNO;
    case TerminalAnswer::Stopped:
        bStopped = true;
        CliPrintf(stderr, "%s No (interrupted)\n", question.c_str());
        return IDNO;
    }
    return IDNO;
}
}

CliRun AddDownloadCommand(CLI::App& sub)
{
    auto options = std::make_shared<DownloadOptions>();
    sub.add_option("--model", options->model, "Equipment model, a catalogue name in any case")
        ->required()
        ->check(EquipmentNameValidator());
    sub.add_option("FILE", options->file, "Firmware file (.mot, .bin or .fw, as the model takes)")->required();
    sub.add_option("--port", options->port, "COM1 ... COM8, USB or a device path (default: the profile's port)");
    AddLineOptions(sub, options->line);
    auto* yes = sub.add_flag("--yes", options->bYes, "Answer Yes to \"Start Drive Operation?\"");
    auto* no = sub.add_flag("--no", options->bNo, "Answer No to \"Start Drive Operation?\"");
    yes->excludes(no);

    return [options] {
        CDownloaderApp& app = theApp();
        LoadCliProfile();
        PortChoice choice;
        std::string error;
        if (!ResolvePortOption(options->port, choice, error)) {
            CliPrintf(stderr, "%s\n", error.c_str());
            return kExitUsage;
        }
        app.m_comm.port = choice.port;
        const LineOptions& line = options->line;
        if (line.baud)
            app.m_comm.baudRate = *line.baud;
        if (!line.parity.empty()) {
            static const std::map<std::string, std::uint8_t> parities{{"none", 0}, {"odd", 1}, {"even", 2}};
            app.m_comm.parity = parities.at(line.parity);
        }
        if (line.dataBits)
            app.m_comm.dataBits = static_cast<std::uint8_t>(*line.dataBits);
        if (!line.stopBits.empty())
            app.m_comm.stopBits = line.stopBits == "1" ? 0 : 2;
        if (const std::string refused = CheckLineOptions(line, app.m_comm.dataBits, app.m_comm.stopBits);
            !refused.empty()) {
            CliPrintf(stderr, "%s\n", refused.c_str());
            return kExitUsage;
        }

        const bool terminal = ::isatty(STDERR_FILENO) != 0;
        const bool yes = options->bYes;
        const bool no = options->bNo;
        bool questionStopped = false;
        CCliProgressDesktop desktop(stderr, terminal, [yes, no, &questionStopped](const std::string& question) {
            if (yes || no) {
                CliPrintf(stderr, "%s %s\n", question.c_str(), yes ? "Yes" : "No");
                return yes ? IDYES : IDNO;
            }
            return AskUser(question, questionStopped);
        });
        IDesktop& previous = Desktop();
        SetDesktop(&desktop);
        std::string status;
        bool transferReached = false;
        {
            CStopWaker waker(desktop);
            CCliSession session;
            if (session.Open(options->model, options->file) && !IsStopRequested()) {
                session.m_dlg.OnDownload();
                transferReached = session.m_dlg.m_bTransferReached != FALSE;
                // Why the port failed, as probe says it, before the status line.
                if (const std::string& why = session.m_dlg.GetPortDiagnosis(); !why.empty())
                    CliPrintf(stderr, "%s\n", why.c_str());
            }
            status = session.GetStatusText();
            // The session's end is the window's Close: the package workspace goes.
        }
        SetDesktop(&previous);
        CliFlush(stderr);
        const bool success = status == "Success on download!";
        // A stop that came when all was done changed nothing; one that cut the
        // question short left the drive where a No leaves it.
        if (IsStopRequested() && (!success || questionStopped))
            return ReportStop(transferReached ? "Interrupted: the drive stays in its bootloader." : "Interrupted.");
        StopAnswered();
        CliPrintf(stdout, "%s\n", status.c_str());
        return success ? kExitSuccess : kExitFailure;
    };
}
