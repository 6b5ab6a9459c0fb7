#pragma once
// The station window runs as a program of its own (brisel --station): its downloads,
// its stop and its package workspace are then its own, whatever the main window
// does meanwhile, and either window can close without the other.

#include <string>

// Starts program (empty: the running program) with --station and does not wait for
// it. Its process id, or 0 with the reason in error.
long StartStationProgram(std::string& error, const std::string& program = {});
