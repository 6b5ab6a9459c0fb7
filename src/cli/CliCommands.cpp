/*
 * Lists the subcommands and holds the setup steps they can share. A table row pairs a name and
 * help text with a function that registers options on a CLI11 subcommand and hands back the
 * callable to run later, which keeps parsing apart from running. Model names are checked while the
 * command line is parsed, before such a callable runs.
 */
#include "cli/CliCommands.h"

#include "catalogue/Catalogue.h"
#include "cli/CliOutput.h"
#include "firmware/PackageWorkspace.h"

// A new subcommand needs a declaration here and a row in the table below; the declaration alone
// leaves it unlisted.
CliRun AddModelsCommand(CLI::App& sub);
CliRun AddOpenCommand(CLI::App& sub);
CliRun AddIdentifyCommand(CLI::App& sub);
CliRun AddProbeCommand(CLI::App& sub);
CliRun AddDownloadCommand(CLI::App& sub);
CliRun AddStartCommand(CLI::App& sub);
CliRun AddInfoCommand(CLI::App& sub);
CliRun AddPortsCommand(CLI::App& sub);
CliRun AddConfigCommand(CLI::App& sub);

const std::vector<CliCommand>& GetCliCommands()
{
    // Built on the first call and kept until exit, so references to it stay valid.
    static const std::vector<CliCommand> commands{
        {"models", "List the equipment catalogue: row, name, file kind", AddModelsCommand},
        {"open", "Open a firmware file for a model, as the Open command does", AddOpenCommand},
        {"probe", "Test whether a port can be used now, as the settings dialog does", AddProbeCommand},
        {"identify", "Read the drive's identification objects 1, 2, 160, 161 and register 24", AddIdentifyCommand},
        {"download", "Open a firmware file for a model and download it into the drive", AddDownloadCommand},
        {"start", "Start a drive left in its bootloader: run mode, after \"Start Drive Operation?\"", AddStartCommand},
        {"info", "Show what a firmware file holds and which models it fits, without a drive", AddInfoCommand},
        {"ports", "List the serial ports, the USB drives present and the COM mapping in force", AddPortsCommand},
        {"config", "Show every setting with its source, or set the COM mapping, the USB drive ids, the line, the default port, the model or the record file", AddConfigCommand},
    };
    return commands;
}

CDownloaderApp LoadCliProfile()
{
    CDownloaderApp settings;
    settings.LoadProfileSettings();
    if (!settings.m_strProfileProblem.empty())
        CliPrintf(stderr, "%s\n", settings.m_strProfileProblem.c_str());
    // Binding comes after loading because it works on the loaded settings; a reported profile
    // problem does not stop it.
    settings.BindDevices();
    return settings;
}

CLI::Validator EquipmentNameValidator()
{
    return CLI::Validator(
        [](std::string& text) -> std::string {
            // CLI11 takes an empty string as acceptance and other text as the error. The name
            // keeps the user's casing, so later lookups must ignore case too.
            if (FindEquipmentRowNoCase(text) != kNoEquipment)
                return {};
            std::string names;
            for (EquipmentModel row = 0; row < kEquipmentCount; ++row)
                names += (row ? ", " : "") + GetEquipmentName(row);
            return "unknown model \"" + text + "\" (models: " + names + ")";
        },
        "MODEL");
}

void AddModelAndFileOptions(CLI::App& sub, std::string& model, std::string& file)
{
    // CLI11 fills both strings during parsing, after this function has returned, so the caller
    // must keep them alive until then.
    sub.add_option("--model", model, "Equipment model, a catalogue name in any case")
        ->required()
        ->check(EquipmentNameValidator());
    sub.add_option("FILE", file, "Firmware file (.mot, .bin or .fw, as the model takes)")->required();
}

CWorkspaceScope::CWorkspaceScope()
{
    RemovePackageWorkspace();
}

CWorkspaceScope::~CWorkspaceScope()
{
    RemovePackageWorkspace();
}
