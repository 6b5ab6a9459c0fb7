#include "cli/CliCommand.h"

CliRun AddModelsCommand(CLI::App& sub);
CliRun AddOpenCommand(CLI::App& sub);

const std::vector<CliCommand>& GetCliCommands()
{
    static const std::vector<CliCommand> commands{
        {"models", "List the equipment catalogue: row, name, file kind", AddModelsCommand},
        {"open", "Open a firmware file for a model, as the Open command does", AddOpenCommand},
    };
    return commands;
}
