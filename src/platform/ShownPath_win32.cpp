/*
 * Swaps separators in a copy, so the caller's path keeps its '/'.
 */
#include "platform/ShownPath.h"

#include <algorithm>

std::string ShownPath(const std::string& path)
{
    std::string shown = path;
    std::replace(shown.begin(), shown.end(), '/', '\\');
    return shown;
}
