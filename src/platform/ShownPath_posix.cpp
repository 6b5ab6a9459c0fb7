/*
 * Returns the path unchanged, since '/' is already the system's separator.
 */
#include "platform/ShownPath.h"

std::string ShownPath(const std::string& path)
{
    return path;
}
