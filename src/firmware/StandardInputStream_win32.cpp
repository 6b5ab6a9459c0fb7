#include "firmware/StandardInputStream.h"

#include <cstdio>
#include <fcntl.h>
#include <io.h>

std::string PrepareStandardInput()
{
    if (_isatty(_fileno(stdin)))
        return "it is a terminal: give the file through a pipe or with <";
    // Text mode would take CR LF apart and stop at the first Ctrl-Z.
    if (_setmode(_fileno(stdin), _O_BINARY) == -1)
        return "it cannot be read in binary mode";
    return {};
}
