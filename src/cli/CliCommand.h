#pragma once
// How brisel-cli is put together: each subcommand is one file that adds its
// options to its CLI11 subcommand and returns what runs when it is chosen. The
// list of subcommands is GetCliCommands() in CliCommands.cpp.

#include <CLI/CLI.hpp>

#include <functional>
#include <vector>

// Exit status of the program.
constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;  // refused or failed; the status text says why
constexpr int kExitUsage = 2;

using CliRun = std::function<int()>;

struct CliCommand
{
    const char* pszName;
    const char* pszDescription;
    CliRun (*pfnAdd)(CLI::App& sub);
};

const std::vector<CliCommand>& GetCliCommands();

// Reads the profile into the application as the window does; a profile that cannot
// be used is said on stderr.
void LoadCliProfile();
