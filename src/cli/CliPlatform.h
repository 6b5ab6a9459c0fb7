#pragma once
// What brisel-cli does differently on Linux and on Windows, apart from its signals
// (StopSignals.h) and the terminal question (TerminalQuestion.h).

#include "platform/Win32Defs.h"

#include <cstdio>
#include <string>
#include <vector>

// Written to a new file of a unique name beside path and moved over it: a failed
// write leaves no half image, and a link of that name is replaced, never written
// through. A name that stands for anything but a regular file or a link to one is
// refused (ImageTargetRefusal). Empty, or why it failed.
std::string WriteImageFile(const std::string& path, const std::vector<BYTE>& image);

// Why path cannot take the image ("OUT is a link to a device: use - for standard
// output"), or empty: a regular file, a link to one, or a free name.
std::string ImageTargetRefusal(const std::string& path);

// The image, byte for byte, on standard output (for --image -). A terminal is
// refused. Empty, or why it failed.
std::string WriteImageToStandardOutput(const std::vector<BYTE>& image);

// A descriptor open for writing on the system's null device (/dev/null, NUL), not
// inherited by child processes; -1 when it cannot be opened.
int OpenNullOutput();

// What may be written to the terminal of a stream: nothing of a terminal's own (it
// is none), text with carriage returns only (TERM=dumb, or NO_COLOR set: no escape
// sequence at all), or the ANSI line controls as well.
enum class TerminalKind
{
    None,
    Plain,
    Ansi,
};
TerminalKind TerminalKindOf(std::FILE* out);

// The width of the terminal out writes to; 80 when it cannot be told.
std::size_t TerminalColumns(std::FILE* out);

// The program's arguments as UTF-8, as every text of the program is: on Windows
// read from the UTF-16 command line, the narrow one being in the system's code page.
std::vector<std::string> ProgramArguments(int argc, char** argv);
// Until the program ends, the console shows UTF-8 as such (Windows; a Linux terminal
// does already).
void UseUtf8Console();
