/*
 * Keeps one atomic allowance per port number, so threads can set and read them without a lock, and
 * parses the text form of a value strictly.
 */
#include "serial/ExtraTimeout.h"

#include "serial/PortDevices.h"

#include <array>
#include <atomic>

namespace {
std::array<std::atomic<unsigned>, kLastComPort + 1> g_extra{};
}

void SetPortExtraTimeout(int port, unsigned milliseconds)
{
    if (IsComPort(port))
        g_extra[static_cast<std::size_t>(port)].store(milliseconds);
}

unsigned GetPortExtraTimeout(int port)
{
    return IsComPort(port) ? g_extra[static_cast<std::size_t>(port)].load() : 0;
}

std::optional<unsigned> ParseExtraTimeout(const std::string& text)
{
    // Signs, blanks and units are refused here, and five digits at most (99999) keep stoul from
    // throwing; the limit is checked after.
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    const unsigned value = static_cast<unsigned>(std::stoul(text));
    if (value > kMaxExtraTimeoutMs)
        return std::nullopt;
    return value;
}
