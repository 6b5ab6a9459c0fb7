#pragma once
// The line options of `brisel-cli download`. A setting the port can never take is a
// usage error naming the values that are taken, not a failure found at the port.

#include <CLI/CLI.hpp>

#include <optional>
#include <string>

struct LineOptions
{
    std::optional<int> baud;
    std::string parity;   // none, odd, even
    std::optional<int> dataBits;
    std::string stopBits;  // 1, 2
};

void AddLineOptions(CLI::App& sub, LineOptions& options);

// The pair of data and stop bits in force, after the options given were laid over
// the profile's values (stopBits as stored: 0 one, 1 one and a half, 2 two). An
// empty text when the port can take it, else the usage error.
std::string CheckLineOptions(const LineOptions& options, int dataBits, int stopBits);
