/*
 * Turns Windows error codes into UTF-8 text, with a numbered phrase when the system has none.
 */
#include "platform/SystemError.h"

#include "platform/WideText.h"
#include "platform/Win32Defs.h"

const char kSystemTextLineEnd[] = "\r\n";

std::string SystemErrorText(int code)
{
    // In UTF-16, as the program's texts are UTF-8 whatever the system's code page.
    wchar_t* text = nullptr;
    // The system allocates the buffer and stores its address in text, hence the cast; LocalFree
    // must release it.
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, static_cast<DWORD>(code), MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                                   reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string result = n && text ? Utf8FromWide(text, n) : "error " + std::to_string(code);
    if (text)
        LocalFree(text);
    // Strips every trailing break and space, so "Access is denied.\r\n" ends at the full stop.
    while (!result.empty() && (result.back() == '\n' || result.back() == '\r' || result.back() == ' '))
        result.pop_back();
    return result;
}

int LastSystemError()
{
    return static_cast<int>(GetLastError());
}
