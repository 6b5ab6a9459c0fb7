/*
 * Reads a typed yes or no and words the answer for the log.
 */
#include "cli/TerminalQuestion.h"

#include <cctype>

namespace {
std::string Lower(std::string_view text)
{
    std::string lower(text);
    // The cast matters: std::tolower is undefined for a negative char other than EOF.
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}
}

// Blanks at both ends and case do not count, so " Yes\r" is true. An empty line or another word
// gives nullopt, not a no.
std::optional<bool> ParseYesNo(std::string_view line)
{
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!line.empty() && blank(line.front()))
        line.remove_prefix(1);
    while (!line.empty() && blank(line.back()))
        line.remove_suffix(1);
    const std::string word = Lower(line);
    if (word == "y" || word == "yes")
        return true;
    if (word == "n" || word == "no")
        return false;
    return std::nullopt;
}

// nullptr means there is nothing to log: on a terminal the typed answer is already in view. The
// answers nobody typed are logged in both cases, as a no with its reason.
const char* LoggedAnswer(TerminalAnswer answer, bool logIsTerminal)
{
    switch (answer) {
    case TerminalAnswer::Yes:
        return logIsTerminal ? nullptr : "Yes";
    case TerminalAnswer::No:
        return logIsTerminal ? nullptr : "No";
    case TerminalAnswer::NoTerminal:
        return "No (no terminal; give --yes or --no)";
    case TerminalAnswer::Closed:
        return "No (the terminal gave no answer)";
    case TerminalAnswer::Stopped:
        return "No (interrupted)";
    }
    return nullptr;
}
