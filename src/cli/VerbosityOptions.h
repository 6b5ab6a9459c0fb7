#pragma once
// How much brisel-cli says besides its answer, as every subcommand takes it before
// or after its name: --trace (every frame on stderr), --trace-file FILE (the same
// into FILE, which is replaced) and --quiet (only the status line on stdout and box
// texts on stderr).

#include "app/LinkTraceLines.h"

#include <CLI/CLI.hpp>

#include <memory>
#include <string>

class CCliDesktop;

struct VerbosityOptions
{
    bool bTrace = false;
    std::string traceFile;
    bool bQuiet = false;
};

// On the program's own App; its subcommands hand the options up to it.
void AddVerbosityOptions(CLI::App& app, VerbosityOptions& options);

// Puts the options in force once parsed. False, with the reason said on stderr, when
// the trace file cannot be written.
bool ApplyVerbosityOptions(const VerbosityOptions& options);

// The trace of the run, nullptr without --trace / --trace-file. Lines are written
// whole, so links on several threads may share it.
ILinkTrace* CliTrace();
// A trace whose lines name the port they came from, for runs on several ports at
// once; nullptr when no trace was asked for.
std::unique_ptr<ILinkTrace> CliTraceFor(const std::string& label);

bool IsCliQuiet();

// The desktop that draws bars on stderr: a trace on stderr writes its lines above
// the bar through it. nullptr before it goes.
void SetTraceDesktop(CCliDesktop* desktop);
