#pragma once
// Files the programs write that a user names (a download record, a trace): only a
// regular file is taken. A FIFO would hold the open until a reader came, a device
// would take the bytes somewhere else, and neither is a file to read back.

#include <cstdio>
#include <string>

// Empty when path names a regular file (through its links) or nothing yet;
// otherwise what it names, as a phrase to follow "it is": "a FIFO", "a device",
// "a folder", "a socket", "a link to a device", "a link to nothing"... Never opens
// the path.
std::string DescribeNonRegularFile(const std::string& path);

// The text a refusal says: "it is a FIFO, not a regular file".
std::string NotRegularFileText(const std::string& what);

// Opens path for writing from its start (replaced), created (mode 0644 on POSIX)
// when missing. Only a regular file is taken, and the open never waits. nullptr,
// with why in error, otherwise.
std::FILE* OpenReplacedRegularFile(const std::string& path, std::string& error);
