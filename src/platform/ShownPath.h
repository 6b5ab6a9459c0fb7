#pragma once
// A path as the user reads it in a message: the program joins its paths with '/',
// which Windows takes, but a Windows user writes and looks for them with '\'.

#include <string>

// Linux: as it is; Windows: every '/' a '\'.
std::string ShownPath(const std::string& path);
