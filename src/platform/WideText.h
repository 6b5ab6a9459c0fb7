#pragma once
// Windows only: the program's UTF-8 text and the system's UTF-16, both ways.

#include <string>

// Text that is no valid UTF-8 (a name stored by another system's tool) is taken
// one byte a character, so that every byte string still names one file.
std::wstring WideFromUtf8(const std::string& text);
std::string Utf8FromWide(const wchar_t* text, std::size_t length);
std::string Utf8FromWide(const std::wstring& text);
