// The answer typed to "Start Drive Operation?" at the terminal.

#include "cli/TerminalQuestion.h"

#include <gtest/gtest.h>

// nullopt stands for an answer not understood, which is distinct from a no. Blanks around the word
// and a trailing carriage return are ignored, but the rest must match as a whole: "yess" and a "y"
// followed by an arrow key's escape sequence give no answer.
TEST(TerminalAnswer, YesAndNoInAnyCaseAndNothingElse)
{
    struct Case
    {
        const char* line;
        std::optional<bool> answer;
    };
    const Case cases[] = {
        {"y", true},       {"Y", true},       {"yes", true},    {"Yes", true},    {"YES", true},
        {"yEs", true},     {"  yes\t", true}, {"yes\r", true},  {"n", false},     {"N", false},
        {"no", false},     {"No", false},     {"NO", false},    {" nO ", false},  {"", std::nullopt},
        {" ", std::nullopt}, {"ye", std::nullopt}, {"yess", std::nullopt}, {"yes please", std::nullopt},
        {"nope", std::nullopt}, {"0", std::nullopt}, {"1", std::nullopt}, {"y\x1b[A", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseYesNo(c.line), c.answer) << '"' << c.line << '"';
}
