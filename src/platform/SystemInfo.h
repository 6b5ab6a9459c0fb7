#pragma once
// Who and where a program runs, and the time in a form every reader takes, for the
// records it leaves.

#include <chrono>
#include <string>

// The machine's name; empty when the system gives none.
std::string LocalHostName();
// The name of the user the program runs as; empty when none is known.
std::string LocalUserName();
// UTC, ISO 8601 with milliseconds: "2024-05-01T12:34:56.789Z".
std::string UtcTimeText(std::chrono::system_clock::time_point time);
