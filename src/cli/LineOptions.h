#pragma once
// The line options of `brisel-cli download`. A setting the port can never take is a
// usage error naming the values that are taken, not a failure found at the port.

#include "app/CommSettings.h"
#include "platform/JsonWriter.h"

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
// Whether any of them was given.
bool HasLineOptions(const LineOptions& options);
// The options given laid over comm (the profile's line). False after the usage error
// was said (a pair of data and stop bits no port takes).
bool ApplyLineOptions(const LineOptions& options, CommSettings& comm);
// The line as the programs say it: "38400 bit/s, 8 data bits, parity even, 1 stop bit (8E1)".
std::string DescribeLine(const CommSettings& comm);
// "line": {"baud":38400,"parity":"even","data_bits":8,"stop_bits":"1"}.
void WriteLineJson(CJsonWriter& json, const CommSettings& comm);

// The pair of data and stop bits in force, after the options given were laid over
// the profile's values (stopBits as stored: 0 one, 1 one and a half, 2 two). An
// empty text when the port can take it, else the usage error.
std::string CheckLineOptions(const LineOptions& options, int dataBits, int stopBits);

// --rs485 / --no-rs485, --rs485-delays BEFORE,AFTER and --rs485-rts-low: the RS-485
// mode of a COM port for this run, over the profile's COMn.RS485 keys. The delays and
// the polarity need --rs485; without them the profile's for that port serve.
// --extra-timeout MS, given where the port is, is the port's extra allowance per
// exchange for this run (over the profile's COMn.ExtraTimeout).
struct Rs485Options
{
    bool bOn = false;   // --rs485
    bool bOff = false;  // --no-rs485
    std::string delays;  // BEFORE,AFTER in ms
    bool bRtsLow = false;
    std::optional<unsigned> extraTimeout;
};

void AddRs485Options(CLI::App& sub, Rs485Options& options);

// Puts the options given in force for COMn, for this run only (the profile is not
// written). False with the usage error said on stderr when they cannot apply (USB).
bool ApplyRs485Options(const Rs485Options& options, int port);
