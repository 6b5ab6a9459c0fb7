#pragma once
// A Yes/No question asked on the controlling terminal (/dev/tty), so it reaches
// the user whatever stdin and stderr are redirected to.

#include <optional>
#include <string>
#include <string_view>

enum class TerminalAnswer
{
    Yes,
    No,
    NoTerminal,  // the process has no controlling terminal
    Closed,      // the terminal ended its input
    Stopped,     // a stop was requested while waiting (stopFd became readable)
};

// One line typed in answer: y, yes, n or no in any case, blanks around them
// allowed; anything else is no answer.
std::optional<bool> ParseYesNo(std::string_view line);

// What the log says after the question: the answer, and why it is No when none
// was typed; nullptr when the log is the terminal, which shows the typed one.
const char* LoggedAnswer(TerminalAnswer answer, bool logIsTerminal);

// Asks until an answer is given. stopFd (-1: none) ends the wait when readable.
TerminalAnswer AskOnTerminal(const std::string& question, int stopFd);
