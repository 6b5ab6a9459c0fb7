// brisel-cli download: the Open command, then the Download command, on the port and
// line given or those of the profile. The profile itself is never written.

#include "app/CDownloaderApp.h"
#include "app/Resources.h"
#include "cli/CCliProgressDesktop.h"
#include "cli/CliSession.h"
#include "cli/PortOption.h"

#include <cstdio>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>

namespace {
struct DownloadOptions
{
    std::string model;
    std::string file;
    std::string port;
    std::optional<int> baud;
    std::string parity;
    std::optional<int> dataBits;
    std::string stopBits;
    bool bYes = false;
    bool bNo = false;
};

// The question at the terminal; anything but y/yes is No, as is the end of input.
int AskAtTerminal(const std::string& question)
{
    std::fprintf(stderr, "%s [y/N] ", question.c_str());
    std::fflush(stderr);
    std::string answer;
    if (!std::getline(std::cin, answer))
        return IDNO;
    return answer == "y" || answer == "Y" || answer == "yes" || answer == "YES" ? IDYES : IDNO;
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
    sub.add_option("--baud", options->baud, "Baud rate (default: the profile's)")->check(CLI::Range(50, 4000000));
    sub.add_option("--parity", options->parity, "none, odd or even (default: the profile's)")
        ->check(CLI::IsMember({"none", "odd", "even"}));
    sub.add_option("--data-bits", options->dataBits, "Data bits (default: the profile's)")->check(CLI::Range(4, 8));
    sub.add_option("--stop-bits", options->stopBits, "1, 1.5 or 2 (default: the profile's)")
        ->check(CLI::IsMember({"1", "1.5", "2"}));
    auto* yes = sub.add_flag("--yes", options->bYes, "Answer Yes to \"Start Drive Operation?\"");
    auto* no = sub.add_flag("--no", options->bNo, "Answer No to \"Start Drive Operation?\"");
    yes->excludes(no);

    return [options] {
        CDownloaderApp& app = theApp();
        LoadCliProfile();
        PortChoice choice;
        std::string error;
        if (!ResolvePortOption(options->port, choice, error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return kExitUsage;
        }
        app.m_comm.port = choice.port;
        if (options->baud)
            app.m_comm.baudRate = *options->baud;
        if (!options->parity.empty()) {
            static const std::map<std::string, std::uint8_t> parities{{"none", 0}, {"odd", 1}, {"even", 2}};
            app.m_comm.parity = parities.at(options->parity);
        }
        if (options->dataBits)
            app.m_comm.dataBits = static_cast<std::uint8_t>(*options->dataBits);
        if (!options->stopBits.empty())
            app.m_comm.stopBits = options->stopBits == "1" ? 0 : options->stopBits == "1.5" ? 1 : 2;

        const bool terminal = ::isatty(STDERR_FILENO) != 0;
        const bool askable = ::isatty(STDIN_FILENO) != 0 && terminal;
        const bool yes = options->bYes;
        const bool no = options->bNo;
        CCliProgressDesktop desktop(stderr, terminal, [yes, no, askable](const std::string& question) {
            if (yes || no) {
                std::fprintf(stderr, "%s %s\n", question.c_str(), yes ? "Yes" : "No");
                return yes ? IDYES : IDNO;
            }
            if (askable)
                return AskAtTerminal(question);
            // Nobody to ask: the drive stays in its bootloader.
            std::fprintf(stderr, "%s No (no terminal; give --yes or --no)\n", question.c_str());
            return IDNO;
        });
        IDesktop& previous = Desktop();
        SetDesktop(&desktop);
        int result = kExitFailure;
        std::string status;
        {
            CCliSession session;
            if (session.Open(options->model, options->file)) {
                session.m_dlg.OnDownload();
                status = session.GetStatusText();
                // Why the port failed, as probe says it, before the status line.
                if (const std::string& why = session.m_dlg.GetPortDiagnosis(); !why.empty())
                    std::fprintf(stderr, "%s\n", why.c_str());
                result = status == "Success on download!" ? kExitSuccess : kExitFailure;
            } else {
                status = session.GetStatusText();
            }
        }
        SetDesktop(&previous);
        std::fflush(stderr);
        std::printf("%s\n", status.c_str());
        return result;
    };
}
