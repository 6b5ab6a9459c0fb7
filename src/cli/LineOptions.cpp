/*
 * Declares the serial line and RS-485 options of a subcommand and checks their values in two
 * stages. AddLineOptions and AddRs485Options run before the parse and bind the fields of the
 * caller's struct, so that struct has to outlive the parse; a text a check refuses ends there as a
 * usage error. CheckLineOptions and ApplyRs485Options come after it, when the profile and the port
 * are known, and judge what a single option cannot show. ApplyRs485Options then lays the RS-485
 * options over the port's settings.
 */
#include "cli/LineOptions.h"

#include "cli/CliOutput.h"
#include "serial/LineSettings.h"
#include "serial/PortDevices.h"
#include "serial/Rs485.h"

namespace {
// Reads the rates from kSettableBaudRates, so the refusal of --baud needs no list of its own. The
// separator goes in only once the list has text, which leaves none before the first rate.
std::string BaudList()
{
    std::string list;
    for (const unsigned rate : kSettableBaudRates)
        list += (list.empty() ? "" : ", ") + std::to_string(rate);
    return list;
}

// refusal follows the value in the message: "\"250000\" " + refusal.
CLI::Validator Check(std::function<bool(const std::string&)> accepts, std::string refusal)
{
    // CLI11 takes an empty result as accepted and any other text as the error to show.
    return CLI::Validator(
        [accepts = std::move(accepts), refusal = std::move(refusal)](std::string& text) -> std::string {
            if (accepts(text))
                return {};
            return "\"" + text + "\" " + refusal;
        },
        "");
}

// Takes digits alone: no sign, blank or empty text. Nine digits at most keep the number within int
// (999999999), so std::stoi cannot throw. Leading zeros pass, "0009600" giving 9600. value is left
// as it was on false.
bool IsDecimal(const std::string& text, int& value)
{
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    value = std::stoi(text);
    return true;
}
}

void AddLineOptions(CLI::App& sub, LineOptions& options)
{
    sub.add_option("--baud", options.baud, "Baud rate, a standard rate from 50 to 2000000 (default: the profile's)")
        ->check(Check([](const std::string& text) {
                          int baud = 0;
                          // No sign gets through IsDecimal, so baud is not negative here and the
                          // cast keeps its value.
                          return IsDecimal(text, baud) && IsSettableBaudRate(static_cast<unsigned>(baud));
                      },
                      "cannot be set on the port; the rates taken are " + BaudList()));
    sub.add_option("--parity", options.parity, "none, odd or even (default: the profile's)")
        ->check(Check([](const std::string& text) { return text == "none" || text == "odd" || text == "even"; },
                      "is no parity; give none, odd or even"));
    sub.add_option("--data-bits", options.dataBits, "5, 6, 7 or 8 (default: the profile's)")
        ->check(Check([](const std::string& text) {
                          int bits = 0;
                          return IsDecimal(text, bits) && bits >= kMinDataBits && bits <= kMaxDataBits;
                      },
                      "cannot be set on the port; give 5, 6, 7 or 8"));
    sub.add_option("--stop-bits", options.stopBits, "1 or 2 (default: the profile's)")
        ->check(Check([](const std::string& text) { return text == "1" || text == "2"; },
                      "cannot be set on the port; give 1 or 2 (Linux has no 1.5 stop bits)"));
}

std::string CheckLineOptions(const LineOptions& options, int dataBits, int stopBits)
{
    // Only what was given here is the user's mistake; the profile's own values are
    // reported by the port when it refuses them.
    if (!options.dataBits && options.stopBits.empty())
        return {};
    // The pair is judged after the overlay: --data-bits 5 alone is refused when the profile stores
    // 2 for the stop bits. A stored 1 (one and a half) passes.
    if (dataBits == 5 && stopBits == 2)
        return "--stop-bits 2 cannot be set with 5 data bits (a UART makes 1.5 of it); give --stop-bits 1 or "
               "--data-bits 6, 7 or 8";
    return {};
}

void AddRs485Options(CLI::App& sub, Rs485Options& options)
{
    auto* rs485 = sub.add_flag("--rs485", options.bOn,
                               "Put the COM port in the kernel's RS-485 mode, RTS switching the transceiver "
                               "(default: the profile's COMn.RS485)");
    // CLI11 makes the exclusion mutual, so ApplyRs485Options does not meet both flags set.
    sub.add_flag("--no-rs485", options.bOff, "Leave the COM port's RS-485 mode as it is, whatever the profile says")
        ->excludes(rs485);
    sub.add_option("--rs485-delays", options.delays,
                   "BEFORE,AFTER: ms between RTS and the first bit, and after the last bit (0 to 100; default: the "
                   "profile's, else 0,0)")
        ->check(Check([](const std::string& text) {
                          // The numbers are dropped here; the option keeps its text, and
                          // ApplyRs485Options parses that again.
                          unsigned before = 0, after = 0;
                          return ParseRs485Delays(text, before, after);
                      },
                      "are no RS-485 delays; give BEFORE,AFTER in ms, each 0 to 100, e.g. 1,1"))
        ->needs(rs485);
    sub.add_flag("--rs485-rts-low", options.bRtsLow,
                 "RTS low while sending and high after, for an active-low driver enable (default: the profile's "
                 "COMn.RS485.RtsOnSend, else high)")
        ->needs(rs485);
}

bool ApplyRs485Options(const Rs485Options& options, int port)
{
    // The delays and the polarity need --rs485, so nothing the user gave is lost by returning
    // here.
    if (!options.bOn && !options.bOff)
        return true;
    // USB is port 9 and falls outside the range. --no-rs485 gets this far too and is refused for
    // USB in the same way.
    if (port < kFirstComPort || port > kLastComPort) {
        CliPrintf(stderr, "--rs485 applies to COM1 ... COM8; the drive's USB connection has no RS-485 mode\n");
        return false;
    }
    if (options.bOff) {
        SetPortRs485(port, {});
        return true;
    }
    // What is given here stands in for the profile's value, whatever was wrong with it.
    Rs485Settings settings = GetPortRs485(port);
    settings.bEnabled = true;
    settings.badSwitch.clear();
    if (!options.delays.empty()) {
        // The option's check has already passed this text through the same parser, so the result
        // is not tested.
        ParseRs485Delays(options.delays, settings.delayBeforeMs, settings.delayAfterMs);
        settings.badDelay.clear();
    }
    // false means the flag was not given, so the profile's polarity stays, with its badPolarity if
    // there is one.
    if (options.bRtsLow) {
        settings.bRtsLowOnSend = true;
        settings.badPolarity.clear();
    }
    SetPortRs485(port, settings);
    return true;
}
