#pragma once
// The one open of a user's file for writing, for the Windows twins only.

#include "platform/Win32Defs.h"

#include <string>

// A handle on path for reading and writing (shared with other readers and
// writers), opened with disposition (OPEN_ALWAYS, CREATE_ALWAYS) and checked to be
// a file on a disk: a device name (NUL, COM1), a pipe or a folder is refused.
// INVALID_HANDLE_VALUE, with why in error, otherwise.
HANDLE OpenRegularFileForWriting(const std::string& path, DWORD disposition, std::string& error);
