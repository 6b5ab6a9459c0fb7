#pragma once
// Everything brisel-cli prints goes through these. A stream that cannot be written
// (its reader went away, as `| head` does, or the disk is full) is given up at its
// first failed write: nothing more goes there and the command carries on, so a
// download is never cut short by its log.

#include <cstdio>
#include <string>

int CliPrintf(std::FILE* stream, const char* format, ...) __attribute__((format(printf, 2, 3)));
void CliPuts(std::FILE* stream, const char* text);
void CliFlush(std::FILE* stream);
// A transfer rate as the progress lines show it: B/s, kB/s or MB/s.
std::string TransferRate(double bytesPerSecond);
// A bar as the progress lines draw it, width places between brackets, filled to the
// nearest place: "[#####     ]".
std::string BarText(double fraction, int width);
// The stream was given up.
bool IsOutputLost(std::FILE* stream);

// The program's name as its messages begin.
constexpr const char* kCliProgramName = "brisel-cli";
// A usage error (exit status 2) as the tools beside it say one: "brisel-cli: MESSAGE"
// on stderr.
void SayUsageError(const std::string& message);
