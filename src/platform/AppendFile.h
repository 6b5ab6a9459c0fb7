#pragma once
// Appending one whole line to a file that several programs append to at once (a
// production line's download record): the line goes out in one system call on a
// file opened for appending, under a lock every writer of these programs takes, so
// concurrent writers interleave whole lines, and it is on the disk before the call
// returns.

#include <string>

// Only a regular file is taken (through links), created (mode 0644 on POSIX) when
// missing; the open never waits, a FIFO included. False, with the reason in error,
// when the line could not be written whole and synced. A write cut short (a full
// disk) is undone; when it cannot be, the next line written starts on a line of
// its own.
bool AppendWholeLine(const std::string& path, const std::string& line, std::string& error);

// What a front end asks before a download starts: empty when lines can be
// appended to path (it is created, empty, when missing), else why not.
std::string CheckAppendTarget(const std::string& path);
