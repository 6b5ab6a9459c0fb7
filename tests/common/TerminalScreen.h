#pragma once
// What a terminal shows of the bytes a program wrote to it: carriage return, line
// feed and "erase to end of line" (ESC [ K) applied, other escapes dropped. One
// string per line on the screen, the last one too when it has no line feed.

#include <string>
#include <vector>

namespace termtest {

inline std::vector<std::string> Screen(const std::string& bytes)
{
    std::vector<std::string> lines;
    std::string line;
    std::size_t column = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
            column = 0;
        } else if (c == '\r') {
            column = 0;
        } else if (c == '\033' && i + 1 < bytes.size() && bytes[i + 1] == '[') {
            std::size_t end = i + 2;
            while (end < bytes.size() && !(bytes[end] >= 0x40 && bytes[end] <= 0x7E))
                ++end;
            if (end < bytes.size() && bytes[end] == 'K')
                line.resize(std::min(column, line.size()));
            i = end;
        } else {
            if (column < line.size())
                line[column] = c;
            else
                line.append(column - line.size(), ' ').push_back(c);
            ++column;
        }
    }
    if (!line.empty())
        lines.push_back(line);
    return lines;
}

// A bar with nothing filled in: "[" and only blanks up to "]".
inline bool IsEmptyBar(const std::string& line)
{
    for (std::size_t at = line.find('['); at != std::string::npos; at = line.find('[', at + 1)) {
        const std::size_t end = line.find(']', at);
        if (end != std::string::npos && end > at + 1 &&
            line.find_first_not_of(' ', at + 1) == end)
            return true;
    }
    return false;
}

} // namespace termtest
