/*
 * Turns away a terminal as standard input; pipes and redirected files pass unchanged.
 */
#include "firmware/StandardInputStream.h"

#include <unistd.h>

std::string PrepareStandardInput()
{
    if (::isatty(STDIN_FILENO))
        return "it is a terminal: give the file through a pipe or with <";
    return {};
}
