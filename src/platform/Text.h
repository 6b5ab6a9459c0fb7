#pragma once
// The small text pieces every layer needs, in one place: printf-style formatting
// into a string, ASCII case rules for comparisons, the last component of a path.

#include <string>
#include <string_view>

// printf into a string of the length the text needs.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

// ASCII only, the same in every locale: names and extensions are compared this way,
// while a path that is opened keeps its real case.
std::string ToUpper(std::string text);
bool EqualNoCase(std::string_view a, std::string_view b);

// The part after the last '/' or '\', the whole text when it has none.
std::string BaseName(const std::string& path);
