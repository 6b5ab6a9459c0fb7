/*
 * Says no for every path, leaving the decision to stat.
 */
#include "firmware/FileAccess.h"

bool IsSystemDeviceName(const std::string&)
{
    return false;
}
