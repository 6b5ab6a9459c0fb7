#include "cli/LineOptions.h"

#include "serial/LineSettings.h"

namespace {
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
    return CLI::Validator(
        [accepts = std::move(accepts), refusal = std::move(refusal)](std::string& text) -> std::string {
            if (accepts(text))
                return {};
            return "\"" + text + "\" " + refusal;
        },
        "");
}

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
    if (dataBits == 5 && stopBits == 2)
        return "--stop-bits 2 cannot be set with 5 data bits (a UART makes 1.5 of it); give --stop-bits 1 or "
               "--data-bits 6, 7 or 8";
    return {};
}
