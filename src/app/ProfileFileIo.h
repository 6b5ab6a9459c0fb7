#pragma once
// The system calls behind CProfileFile, one twin per platform.

#include <cstddef>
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

}  // namespace profileio
