/*
 * Reads errno and turns a code into text with strerror.
 */
#include "platform/SystemError.h"

#include <cerrno>
#include <cstring>

const char kSystemTextLineEnd[] = "\n";

std::string SystemErrorText(int code)
{
    return std::strerror(code);
}

int LastSystemError()
{
    return errno;
}
