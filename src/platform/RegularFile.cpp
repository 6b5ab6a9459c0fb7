/*
 * Builds the one refusal sentence that both platforms' checks share.
 */
#include "platform/RegularFile.h"

std::string NotRegularFileText(const std::string& what)
{
    return "it is " + what + ", not a regular file";
}
