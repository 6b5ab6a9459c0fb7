/*
 * Formatting measures first and prints second, while upper-casing and comparing share one ASCII
 * folding helper, so they agree.
 */
#include "platform/Text.h"

#include <cstdarg>
#include <cstdio>

std::string Format(const char* format, ...)
{
    std::va_list args;
    va_start(args, format);
    // Measuring uses up args, so the printing call needs its own copy.
    std::va_list again;
    va_copy(again, args);
    const int n = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string text(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
    // A failed or empty format leaves the text empty.
    if (n > 0)
        std::vsnprintf(text.data(), text.size() + 1, format, again);
    va_end(again);
    return text;
}

namespace {
char Upper(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}
}

std::string ToUpper(std::string text)
{
    for (char& c : text)
        c = Upper(c);
    return text;
}

bool EqualNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (Upper(a[i]) != Upper(b[i]))
            return false;
    return true;
}

std::string BaseName(const std::string& path)
{
    // A trailing separator gives an empty name: "dir/" has its slash at 3, and substr(4) is empty.
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}
