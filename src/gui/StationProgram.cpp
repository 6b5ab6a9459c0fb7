/*
 * Launches a program with --station as a separate process and turns a bad path or failed start
 * into a message and 0.
 */
#include "gui/StationProgram.h"

#include <wx/filename.h>
#include <wx/stdpaths.h>
#include <wx/utils.h>

long StartStationProgram(std::string& error, const std::string& program)
{
    const wxString path = program.empty() ? wxStandardPaths::Get().GetExecutablePath() : wxString::FromUTF8(program);
    if (!wxFileName::IsFileExecutable(path)) {
        error = "The station window could not be started: " + path.utf8_string() + " is not a program.";
        return 0;
    }
    // A named string, since argv only points into it and it must last until wxExecute returns.
    const wxString station = "--station";
    const wchar_t* argv[] = {path.wc_str(), station.wc_str(), nullptr};
    const long pid = wxExecute(argv, wxEXEC_ASYNC | wxEXEC_MAKE_GROUP_LEADER);
    if (pid <= 0)
        error = "The station window could not be started: " + path.utf8_string() + " did not run.";
    return pid > 0 ? pid : 0;
}
