/*
 * Converts between the program's UTF-8 and the UTF-16 of the wide Windows calls. Each path is
 * widened just before the file call that uses it.
 */
#include "platform/PathText.h"
#include "platform/WideText.h"

#include "platform/Win32Defs.h"

#include <cerrno>
#include <climits>
#include <sys/stat.h>

std::wstring WideFromUtf8(const std::string& text)
{
    // The API takes int lengths and fails on a length of 0, so both cases end here with an empty
    // string.
    if (text.empty() || text.size() > INT_MAX)
        return {};
    const int length = static_cast<int>(text.size());
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, nullptr, 0);
    // Text that is not valid UTF-8 is widened one byte to one character instead of being lost: the
    // byte 0xE9 becomes U+00E9.
    if (n <= 0) {
        std::wstring bytes;
        for (const char c : text)
            bytes += static_cast<wchar_t>(static_cast<unsigned char>(c));
        return bytes;
    }
    // The first call only measured. With an explicit length no terminator is counted, so n is
    // exactly the string's size.
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, wide.data(), n);
    return wide;
}

std::string Utf8FromWide(const wchar_t* text, std::size_t length)
{
    if (!text || length == 0 || length > INT_MAX)
        return {};
    const int wide = static_cast<int>(length);
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, wide, nullptr, 0, nullptr, nullptr);
    if (n <= 0)
        return {};
    std::string utf8(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, wide, utf8.data(), n, nullptr, nullptr);
    return utf8;
}

std::string Utf8FromWide(const std::wstring& text)
{
    return Utf8FromWide(text.data(), text.size());
}

std::filesystem::path PathFromUtf8(const std::string& text)
{
    return std::filesystem::path(WideFromUtf8(text));
}

std::string Utf8FromPath(const std::filesystem::path& path)
{
    return Utf8FromWide(path.native());
}

std::FILE* OpenFileUtf8(const std::string& path, const char* mode)
{
    return _wfopen(WideFromUtf8(path).c_str(), WideFromUtf8(mode).c_str());
}

int StatUtf8(const std::string& path, PathStatus& status)
{
    struct _stat64 st {};
    if (_wstat64(WideFromUtf8(path).c_str(), &st) != 0)
        return errno;
    // The type is a field of several bits, so it is masked out and compared whole.
    status.bRegular = (st.st_mode & _S_IFMT) == _S_IFREG;
    status.nSize = static_cast<std::uint64_t>(st.st_size);
    return 0;
}
