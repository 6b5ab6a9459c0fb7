/*
 * Frames the JSON object a command prints: BeginJsonAnswer leaves it open for the command's own
 * keys, and EndJsonAnswer, called once and last, adds the status, null when absent, and the exit
 * status, then prints it.
 */
#include "cli/JsonOutput.h"

#include "cli/CliOutput.h"
#include "cli/StopSignals.h"

void AddJsonFlag(CLI::App& sub, bool& json)
{
    sub.add_flag("--json", json, "Print one JSON object on stdout at the end instead of the text lines");
}

CJsonWriter BeginJsonAnswer(const char* command)
{
    CJsonWriter json;
    json.BeginObject().Key("command").String(command);
    return json;
}

int EndJsonAnswer(CJsonWriter& json, const std::optional<std::string>& status, int exitStatus)
{
    json.Key("status");
    if (status)
        json.String(*status);
    else
        json.Null();
    json.Key("exit_status").Int(exitStatus);
    json.EndObject();
    CliPrintf(stdout, "%s\n", json.Text().c_str());
    StopAnswered();
    return exitStatus;
}
