#include "platform/ProgramInstance.h"

#include "platform/Win32Defs.h"

// The setup program's names for a running Brisel: one in this session, one for
// installers that run in another (an administrator's elevated one).
static const wchar_t* const kRunningNames[] = {L"Brisel.Running", L"Global\\Brisel.Running"};

void MarkProgramRunning()
{
    // Held until the process ends: the system closes the handles then.
    for (const wchar_t* name : kRunningNames)
        CreateMutexW(nullptr, FALSE, name);
}

std::string GetSystemProblem()
{
    if (GetACP() == CP_UTF8)
        return {};
    return "Brisel needs Windows 10 version 1903 or later, or Windows 11: this Windows does not give "
           "programs their file names in UTF-8, so names with characters outside its code page would "
           "be misread.";
}
