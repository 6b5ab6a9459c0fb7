#pragma once
// The operating system's own text for one of its error codes (errno on Linux,
// GetLastError on Windows), in the user's language, without a trailing line break.

#include <string>

std::string SystemErrorText(int code);
// The calling thread's last error code: errno, or GetLastError on Windows.
int LastSystemError();
// The line break the system's own texts end with before SystemErrorText takes it
// off ("\r\n" from FormatMessage on Windows), for a box that shows the text as the
// system gives it.
extern const char kSystemTextLineEnd[];
