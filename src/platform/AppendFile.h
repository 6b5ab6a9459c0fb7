#pragma once
// Appending one whole line to a file that several programs append to at once (a
// production line's download record): the line goes out in one system call on a
// file opened for appending, so concurrent writers interleave whole lines, and it
// is on the disk before the call returns.

#include <string>

// Creates the file (mode 0644 on POSIX) when it does not exist. False, with the
// system's reason in error, when the line could not be written whole and synced.
bool AppendWholeLine(const std::string& path, const std::string& line, std::string& error);
