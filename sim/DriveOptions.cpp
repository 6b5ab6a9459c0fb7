/*
 * Turns two command-line texts, a fault rule and a bootloader entry name, into typed values. Both
 * parsers return nullopt on malformed text and print nothing, so the caller words the error. A
 * fault is cut at its first '@' into kind and timing, and each half is cut again at its optional
 * separator; one strict number reader serves all the numeric parts.
 */
#include "sim/DriveOptions.h"

#include <cstdlib>

namespace {
bool ParseNumber(const std::string& text, unsigned long& value)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    value = std::strtoul(text.c_str(), &end, 0);
    // Trailing text such as "3x" fails because end must reach the terminator. A leading minus is
    // refused because strtoul would wrap it to a huge value.
    return end && *end == '\0' && text[0] != '-';
}
}

std::optional<DriveFaultRule> ParseDriveFault(const std::string& text)
{
    static const struct { const char* name; DriveFault kind; } kinds[] = {
        {"no-answer", DriveFault::NoAnswer},      {"partial", DriveFault::Partial},
        {"bad-crc", DriveFault::BadCrc},          {"exception", DriveFault::Exception},
        {"refuse-block", DriveFault::RefuseBlock}, {"refuse-page", DriveFault::RefusePage},
    };
    const std::size_t at = text.find('@');
    if (at == std::string::npos)
        return std::nullopt;
    std::string kindText = text.substr(0, at);
    std::string when = text.substr(at + 1);

    DriveFaultRule rule;
    if (const std::size_t slash = kindText.find('/'); slash != std::string::npos) {
        unsigned long function;
        if (!ParseNumber(kindText.substr(slash + 1), function) || function > 0xFF)
            return std::nullopt;
        rule.function = static_cast<int>(function);
        kindText.resize(slash);
    }
    bool known = false;
    for (const auto& k : kinds) {
        if (kindText == k.name) {
            rule.kind = k.kind;
            known = true;
        }
    }
    if (!known)
        return std::nullopt;

    // For partial/0x10@3:2 the result is function 16, first 3, count 2. Without a colon count
    // stays 1; an explicit 0 is kept as open-ended.
    unsigned long first, count = 1;
    if (const std::size_t colon = when.find(':'); colon != std::string::npos) {
        if (!ParseNumber(when.substr(colon + 1), count) || count > 0xFFFFFFFFul)
            return std::nullopt;
        when.resize(colon);
    }
    if (!ParseNumber(when, first) || first == 0 || first > 0xFFFFFFFFul)
        return std::nullopt;
    rule.first = static_cast<unsigned>(first);
    rule.count = static_cast<unsigned>(count);
    return rule;
}

std::optional<DriveEntry> ParseDriveEntry(const std::string& text)
{
    if (text == "immediate")
        return DriveEntry::Immediate;
    if (text == "restart")
        return DriveEntry::Restart;
    if (text == "reattach")
        return DriveEntry::Reattach;
    return std::nullopt;
}
