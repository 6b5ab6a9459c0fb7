/*
 * Holds the note that a stop was answered, which keeps the program's end from reporting it twice.
 */
#include "cli/StopSignals.h"

#include "cli/CliOutput.h"
#include "platform/StopRequest.h"

int GetStopExitStatus()
{
    // SIGINT is 2 and gives 130.
    return 128 + GetStopReason();
}

namespace {
bool g_bStopAnswered = false;
}

int ReportStop(const char* text)
{
    CliPrintf(stdout, "%s\n", text);
    g_bStopAnswered = true;
    return GetStopExitStatus();
}

void StopAnswered()
{
    g_bStopAnswered = true;
}

bool IsStopAnswered()
{
    return g_bStopAnswered;
}
