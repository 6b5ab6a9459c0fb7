#include "cli/CliCommand.h"

#include "app/CDownloaderApp.h"

#include <cstdio>

CliRun AddModelsCommand(CLI::App& sub);
CliRun AddOpenCommand(CLI::App& sub);
CliRun AddIdentifyCommand(CLI::App& sub);
CliRun AddProbeCommand(CLI::App& sub);
CliRun AddDownloadCommand(CLI::App& sub);

const std::vector<CliCommand>& GetCliCommands()
{
    static const std::vector<CliCommand> commands{
        {"models", "List the equipment catalogue: row, name, file kind", AddModelsCommand},
        {"open", "Open a firmware file for a model, as the Open command does", AddOpenCommand},
        {"probe", "Test whether a port can be used now, as the settings dialog does", AddProbeCommand},
        {"identify", "Read the drive's identification objects 1, 2, 160, 161 and register 24", AddIdentifyCommand},
        {"download", "Open a firmware file for a model and download it into the drive", AddDownloadCommand},
    };
    return commands;
}

void LoadCliProfile()
{
    CDownloaderApp& app = theApp();
    app.LoadProfileSettings();
    if (!app.m_strProfileProblem.empty())
        std::fprintf(stderr, "%s\n", app.m_strProfileProblem.c_str());
}
