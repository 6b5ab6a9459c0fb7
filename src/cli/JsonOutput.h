#pragma once
// --json of the subcommands: one JSON object on stdout at the end, in place of the
// text lines there; progress and box texts stay on stderr. Every object names its
// command and ends with the status text ("status", null where the command has none)
// and the exit status ("exit_status").

#include "platform/JsonWriter.h"

#include <CLI/CLI.hpp>

#include <optional>
#include <string>

void AddJsonFlag(CLI::App& sub, bool& json);

// {"command":NAME, with the command's own fields to follow.
CJsonWriter BeginJsonAnswer(const char* command);
// Closes the object with the status and the exit status, prints it as the one line
// of stdout and gives back exitStatus. A stop that came is answered by it.
int EndJsonAnswer(CJsonWriter& json, const std::optional<std::string>& status, int exitStatus);
