#include "cli/PortOption.h"

#include "cli/CliCommand.h"
#include "cli/CliOutput.h"

bool StartWithPort(const std::string& option, CDownloaderApp& settings, PortChoice& choice)
{
    settings = LoadCliProfile();
    std::string error;
    if (!ResolvePortName(option, settings.m_comm.port, choice, error)) {
        SayUsageError(error);
        return false;
    }
    BindPortChoiceForRun(choice);
    return true;
}
