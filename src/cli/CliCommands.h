#pragma once
// How brisel-cli is put together: each subcommand is one file that adds its
// options to its CLI11 subcommand and returns what runs when it is chosen. The
// list of subcommands is GetCliCommands() in CliCommands.cpp.

#include "app/CDownloaderApp.h"
#include "firmware/StandardInputFile.h"

#include <CLI/CLI.hpp>

#include <functional>
#include <vector>

class CCliDesktop;

// Exit status of the program.
constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;  // refused or failed; the status text says why
constexpr int kExitUsage = 2;

// Runs the chosen subcommand with the program's desktop; returns the exit status.
using CliRun = std::function<int(CCliDesktop& desktop)>;

struct CliCommand
{
    const char* pszName;
    const char* pszDescription;
    CliRun (*pfnAdd)(CLI::App& sub);
};

const std::vector<CliCommand>& GetCliCommands();

// The settings as the programs' start reads them: the profile loaded and its devices
// put in force (the COM mapping, the USB ids). A profile that cannot be used is said
// on stderr. The profile itself is never written.
CDownloaderApp LoadCliProfile();

// Takes a catalogue name in any case; the message lists the names otherwise.
CLI::Validator EquipmentNameValidator();

// --model NAME (a catalogue name in any case) and the FILE argument, both required.
void AddModelAndFileOptions(CLI::App& sub, std::string& model, std::string& file);

// The package workspace of a run, as the window's start and Close treat it: what
// dead instances left goes at the start, this run's own at the end.
class CWorkspaceScope
{
public:
    CWorkspaceScope();
    ~CWorkspaceScope();
    CWorkspaceScope(const CWorkspaceScope&) = delete;
    CWorkspaceScope& operator=(const CWorkspaceScope&) = delete;
};
