#pragma once
// Paths are held as UTF-8 text everywhere in the program. They cross to the system
// here: unchanged on Linux, as UTF-16 on Windows, whose narrow file calls would take
// them in the system's code page (or one byte a character, as the C library's
// default locale does).

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

std::filesystem::path PathFromUtf8(const std::string& text);
std::string Utf8FromPath(const std::filesystem::path& path);

// std::fopen of a UTF-8 path; errno tells why it failed.
std::FILE* OpenFileUtf8(const std::string& path, const char* mode);

// What stat tells of a UTF-8 path: the file it names, its links followed.
struct PathStatus
{
    bool bRegular = false;
    std::uint64_t nSize = 0;
};
// 0, or the errno value stat failed with.
int StatUtf8(const std::string& path, PathStatus& status);
