#include "serial/NetworkAddress.h"

#include "platform/Text.h"

namespace {
constexpr const char* kRawScheme = "TCP://";
constexpr const char* kTelnetScheme = "RFC2217://";

bool StartsWith(const std::string& upper, const char* prefix)
{
    return upper.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

bool IsNameCharacter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_';
}

// Between the brackets: hexadecimal groups, colons, an embedded IPv4 tail; the
// resolver judges the rest.
bool IsIpv6Text(const std::string& text)
{
    if (text.empty() || text.find(':') == std::string::npos)
        return false;
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.'))
            return false;
    return true;
}

bool ParsePort(const std::string& text, unsigned& port)
{
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    port = static_cast<unsigned>(std::stoul(text));
    return port >= 1 && port <= 65535;
}

// host and port of "HOST:PORT" or "[V6]:PORT"; false when the host part is none.
bool SplitEndpoint(const std::string& rest, std::string& host, std::string& port)
{
    std::size_t colon;
    if (!rest.empty() && rest.front() == '[') {
        const std::size_t close = rest.find(']');
        if (close == std::string::npos || close + 1 >= rest.size() || rest[close + 1] != ':')
            return false;
        host = rest.substr(1, close - 1);
        colon = close + 1;
        if (!IsIpv6Text(host))
            return false;
    } else {
        colon = rest.rfind(':');
        if (colon == std::string::npos)
            return false;
        host = rest.substr(0, colon);
        if (host.empty() || host.size() > 253)
            return false;
        for (const char c : host)
            if (!IsNameCharacter(c))
                return false;
    }
    port = rest.substr(colon + 1);
    return true;
}
}

bool IsNetworkPortName(const std::string& name)
{
    const std::string upper = ToUpper(name.substr(0, 10));
    return StartsWith(upper, kRawScheme) || StartsWith(upper, kTelnetScheme);
}

std::string ParseNetworkAddress(const std::string& name, NetworkAddress& address)
{
    const std::string upper = ToUpper(name.substr(0, 10));
    const bool raw = StartsWith(upper, kRawScheme);
    if (!raw && !StartsWith(upper, kTelnetScheme))
        return "\"" + name + "\" is no network port (tcp://HOST:PORT or rfc2217://HOST:PORT)";
    const std::string rest = name.substr(std::char_traits<char>::length(raw ? kRawScheme : kTelnetScheme));
    std::string host, portText;
    if (!SplitEndpoint(rest, host, portText))
        return "\"" + name + "\" needs HOST:PORT after the scheme (a name, an IPv4 address or [IPv6])";
    unsigned port = 0;
    if (!ParsePort(portText, port))
        return "\"" + name + "\" needs a port number from 1 to 65535 after the host";
    address.mode = raw ? NetworkMode::RawTcp : NetworkMode::Rfc2217;
    address.host = host;
    address.port = port;
    return {};
}

std::string NetworkEndpointText(const NetworkAddress& address)
{
    const bool v6 = address.host.find(':') != std::string::npos;
    return (v6 ? "[" + address.host + "]" : address.host) + ":" + std::to_string(address.port);
}
