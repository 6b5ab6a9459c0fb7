/*
 * Marks nothing and reports no problem, so callers need no platform check.
 */
#include "platform/ProgramInstance.h"

void MarkProgramRunning() {}

std::string GetSystemProblem()
{
    return {};
}
