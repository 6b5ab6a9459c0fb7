#pragma once
// The system calls behind CProfileFile, one twin per platform.

#include <cstddef>
#include <cstdint>
#include <string>

namespace profileio {

enum class ReadOutcome
{
    Missing,   // no file at path
    Unusable,  // there, but no regular file, or it could not be read
    Read,
};

// Reads at most limit bytes of the regular file at path into text, looking at it
// before it is opened so that the open sets nothing off; why receives the reason,
// in the user's words, when it is Unusable.
ReadOutcome ReadProfile(const std::string& path, std::size_t limit, std::string& text, std::string& why);

// Replaces the file that path names with text atomically; false when nothing was
// written.
bool WriteProfile(const std::string& path, const std::string& text);

// The writers' lock of the profile at path, held by the system for this process:
// a lock file beside the file the path names. Waits for another holder up to
// timeoutMs; false when the lock could not be had.
struct LockHandle
{
    std::intptr_t handle = -1;
    std::string path;  // of the lock file
};
bool LockProfile(const std::string& path, unsigned timeoutMs, LockHandle& lock);
void UnlockProfile(LockHandle& lock);

}  // namespace profileio
