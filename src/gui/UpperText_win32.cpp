#include "platform/WindowsHeaders.h"

#include "gui/UpperText.h"

#include <string>
#include <vector>

wxString UpperText(const wxString& text)
{
    // CharUpperBuffW maps by Unicode, not by the code page.
    const std::wstring wide = text.ToStdWstring();
    std::vector<wchar_t> buffer(wide.begin(), wide.end());
    if (!buffer.empty())
        ::CharUpperBuffW(buffer.data(), static_cast<DWORD>(buffer.size()));
    return wxString(buffer.data(), buffer.size());
}
