#pragma once
// A serial line reached over the network, named where a device path would stand:
// tcp://HOST:PORT is a raw byte pipe (a serial device server's TCP-server mode,
// ser2net's raw accepter); rfc2217://HOST:PORT is telnet with the COM port option,
// through which the far end's line is set. HOST is a name, an IPv4 address or an
// IPv6 address in brackets ([::1]).

#include <string>

enum class NetworkMode
{
    RawTcp,
    Rfc2217,
};

struct NetworkAddress
{
    NetworkMode mode = NetworkMode::RawTcp;
    std::string host;  // without the brackets of an IPv6 address
    unsigned port = 0;  // 1 … 65535
};

// True for a name that begins with tcp:// or rfc2217:// (any case): a network port,
// whether or not the rest of it parses.
bool IsNetworkPortName(const std::string& name);
// Empty when name is a network port as above, its parts in address; otherwise why not.
std::string ParseNetworkAddress(const std::string& name, NetworkAddress& address);
// "127.0.0.1:2000", "[::1]:2000": the host and port as the user wrote them.
std::string NetworkEndpointText(const NetworkAddress& address);
