/*
 * Registers the serial line and RS-485 options of a subcommand, lays the values given over the
 * profile's settings and renders the resulting line as text or JSON. Each value is checked by
 * itself while CLI11 parses, so a bad one ends the run before any port is touched. A pair of data
 * and stop bits can be judged only after the overlay, because one half may come from the profile;
 * ApplyLineOptions therefore calls CheckLineOptions last. The RS-485 options take another path:
 * they are not written to CommSettings but put in force for a port number.
 */
#include "cli/LineOptions.h"

#include "app/LineChoice.h"
#include "cli/CliOutput.h"
#include "serial/ExtraTimeout.h"
#include "serial/LineSettings.h"
#include "serial/Rs485.h"

namespace {
// refusal follows the value in the message: "\"250000\" " + refusal.
CLI::Validator Check(std::function<bool(const std::string&)> accepts, std::string refusal)
{
    // CLI11 takes an empty result as a pass and any other text as the error to show. The empty
    // description adds nothing to the option's help line.
    return CLI::Validator(
        [accepts = std::move(accepts), refusal = std::move(refusal)](std::string& text) -> std::string {
            if (accepts(text))
                return {};
            return "\"" + text + "\" " + refusal;
        },
        "");
}

// Digits only, so a sign, a space or a suffix is refused and value stays untouched. Nine digits
// reach 999999999 at most, which fits a 32-bit int; without that limit std::stoi would throw on a
// long number.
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
                          return IsDecimal(text, baud) && CanSetBaudRate(baud);
                      },
                      "cannot be set on the port; the rates taken are " + SettableBaudRatesText()));
    sub.add_option("--parity", options.parity, "none, odd or even (default: the profile's)")
        ->check(Check([](const std::string& text) { return text == "none" || text == "odd" || text == "even"; },
                      "is no parity; give none, odd or even"));
    sub.add_option("--data-bits", options.dataBits, "5, 6, 7 or 8 (default: the profile's)")
        ->check(Check([](const std::string& text) {
                          int bits = 0;
                          return IsDecimal(text, bits) && CanSetDataBits(bits);
                      },
                      "cannot be set on the port; give 5, 6, 7 or 8"));
    sub.add_option("--stop-bits", options.stopBits, "1 or 2 (default: the profile's)")
        ->check(Check([](const std::string& text) { return text == "1" || text == "2"; },
                      std::string("cannot be set on the port; give 1 or 2 (") + StopBitsLimitText() + ")"));
}

// A number counts as given when its optional is set, a word when its string is not empty.
bool HasLineOptions(const LineOptions& options)
{
    return options.baud || !options.parity.empty() || options.dataBits || !options.stopBits.empty();
}

// An option left out keeps the profile's value. comm is changed before the pair is checked, so
// after false it already holds the refused combination and must not be used.
bool ApplyLineOptions(const LineOptions& options, CommSettings& comm)
{
    if (options.baud)
        comm.baudRate = *options.baud;
    // The parse check lets only three words through, so what is neither none nor odd is even. Mark
    // and space can come only from the profile.
    if (!options.parity.empty())
        comm.parity = options.parity == "none" ? 0 : options.parity == "odd" ? 1 : 2;
    if (options.dataBits)
        comm.dataBits = static_cast<std::uint8_t>(*options.dataBits);
    // Stored codes, not counts: "1" becomes 0 and "2" becomes 2. Code 1, one and a half, has no
    // option.
    if (!options.stopBits.empty())
        comm.stopBits = options.stopBits == "1" ? 0 : 2;
    // Takes the merged values: --stop-bits 2 alone is refused when the profile has 5 data bits.
    const std::string refused = CheckLineOptions(options, comm.dataBits, comm.stopBits);
    if (!refused.empty())
        SayUsageError(refused);
    return refused.empty();
}

namespace {
// The profile's codes: parity 0 none, 1 odd, 2 even, 3 mark, 4 space; stop bits 0
// one, 1 one and a half, 2 two.
const char* ParityName(int parity)
{
    // The order is the stored code, so a name must not be moved; codes outside 0 to 4 give
    // "unknown".
    static const char* const names[] = {"none", "odd", "even", "mark", "space"};
    return parity >= 0 && parity < 5 ? names[parity] : "unknown";
}

const char* StopBitsName(int stopBits)
{
    return stopBits == 0 ? "1" : stopBits == 1 ? "1.5" : stopBits == 2 ? "2" : "unknown";
}
}

std::string DescribeLine(const CommSettings& comm)
{
    // Same order as ParityName, with ? for codes above 4: 8 data bits, parity 2 and stop code 0
    // end as 8E1.
    const char letter = "NOEMS?"[comm.parity < 5 ? comm.parity : 5];
    const std::string stop = StopBitsName(comm.stopBits);
    return std::to_string(comm.baudRate) + " bit/s, " + std::to_string(comm.dataBits) + " data bits, parity " +
           ParityName(comm.parity) + ", " + stop + " stop bit" + (stop == "1" ? "" : "s") + " (" +
           std::to_string(comm.dataBits) + letter + stop + ")";
}

void WriteLineJson(CJsonWriter& json, const CommSettings& comm)
{
    json.Key("line").BeginObject();
    json.Key("baud").Int(comm.baudRate);
    json.Key("parity").String(ParityName(comm.parity));
    json.Key("data_bits").Int(comm.dataBits);
    // A string and not a number, since the value may be "unknown" as well as "1.5".
    json.Key("stop_bits").String(StopBitsName(comm.stopBits));
    json.EndObject();
}

std::string CheckLineOptions(const LineOptions& options, int dataBits, int stopBits)
{
    // Only what was given here is the user's mistake; the profile's own values are
    // reported by the port when it refuses them.
    if (!options.dataBits && options.stopBits.empty())
        return {};
    // Code 2 is two stop bits. Code 1 with 5 data bits passes.
    if (dataBits == 5 && stopBits == 2)
        return "--stop-bits 2 cannot be set with 5 data bits (a UART makes 1.5 of it); give --stop-bits 1 or "
               "--data-bits 6, 7 or 8";
    return {};
}

void AddRs485Options(CLI::App& sub, Rs485Options& options)
{
    // Kept so that the options below can be tied to it: --no-rs485 excludes it, the delays and the
    // polarity need it. CLI11 enforces both while parsing.
    auto* rs485 = sub.add_flag("--rs485", options.bOn,
                               std::string("Put the COM port in ") + Rs485ModeName() +
                                   ", RTS switching the transceiver (default: the profile's COMn.RS485)");
    sub.add_flag("--no-rs485", options.bOff, "Leave the COM port's RS-485 mode as it is, whatever the profile says")
        ->excludes(rs485);
    sub.add_option("--rs485-delays", options.delays,
                   "BEFORE,AFTER: ms between RTS and the first bit, and after the last bit (0 to 100; default: the "
                   "profile's, else 0,0)")
        ->check(Check([](const std::string& text) { return IsRs485DelaysText(text); },
                      "are no RS-485 delays; give BEFORE,AFTER in ms, each 0 to 100, e.g. 1,1"))
        ->needs(rs485);
    sub.add_flag("--rs485-rts-low", options.bRtsLow,
                 "RTS low while sending and high after, for an active-low driver enable (default: the profile's "
                 "COMn.RS485.RtsOnSend, else high)")
        ->needs(rs485);
    // Has no tie to --rs485, so it can be given alone.
    sub.add_option("--extra-timeout", options.extraTimeout,
                   "MS added to every wait for the drive's answer, for a network port's round trip (0 to 60000; "
                   "default: the profile's COMn.ExtraTimeout, else 0)")
        ->check(Check([](const std::string& text) { return ParseExtraTimeout(text).has_value(); },
                      "is no extra time-out; give milliseconds from 0 to 60000"));
}

bool ApplyRs485Options(const Rs485Options& options, int port)
{
    Rs485Choice choice;
    // Both flags cannot be set here because the parser excludes the pair; with neither, the
    // profile decides.
    choice.mode = options.bOn ? Rs485Choice::Mode::On : options.bOff ? Rs485Choice::Mode::Off : Rs485Choice::Mode::Profile;
    choice.delays = options.delays;
    choice.bRtsLow = options.bRtsLow;
    // Comes before the extra time-out, so a refused choice returns with that time-out not set. An
    // --extra-timeout of 0 is still a value given and is set; only leaving the option out skips
    // it.
    if (const std::string error = PutRs485ChoiceInForce(port, choice); !error.empty()) {
        SayUsageError(error);
        return false;
    }
    // A USB drive's reads have their own time-outs: nothing to add there.
    if (options.extraTimeout)
        SetPortExtraTimeout(port, *options.extraTimeout);
    return true;
}
