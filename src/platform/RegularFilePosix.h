#pragma once
// The one open of a user's file for writing, for the POSIX twins only.

#include <string>

// A descriptor on path (created, mode 0644, when missing) opened with flags (the
// access mode, O_APPEND...) and checked to be a regular file; never waits on a
// FIFO. -1, with why in error, otherwise.
int OpenRegularFileForWriting(const std::string& path, int flags, std::string& error);
