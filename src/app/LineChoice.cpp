/*
 * Checks the line and RS-485 options of a run and lays an RS-485 choice over the settings the port
 * already has. The merge does not look at the parser's result, so a delays text has to pass
 * IsRs485DelaysText first.
 */
#include "app/LineChoice.h"

#include "serial/LineSettings.h"
#include "serial/PortDevices.h"
#include "serial/Rs485.h"

std::string SettableBaudRatesText()
{
    std::string list;
    for (const unsigned rate : kSettableBaudRates)
        list += (list.empty() ? "" : ", ") + std::to_string(rate);
    return list;
}

bool CanSetBaudRate(int baud)
{
    // The sign is tested before the cast: -1 would become 4294967295 as a 32-bit unsigned value.
    return baud > 0 && IsSettableBaudRate(static_cast<unsigned>(baud));
}

bool CanSetDataBits(int bits)
{
    return bits >= kMinDataBits && bits <= kMaxDataBits;
}

bool IsRs485DelaysText(const std::string& text)
{
    unsigned before = 0, after = 0;
    return ParseRs485Delays(text, before, after);
}

std::string PutRs485ChoiceInForce(int port, const Rs485Choice& choice)
{
    if (choice.mode == Rs485Choice::Mode::Profile)
        return {};
    if (!IsComPort(port))
        return "--rs485 applies to COM1 ... COM8; the drive's USB connection has no RS-485 mode";
    if (choice.mode == Rs485Choice::Mode::Off) {
        SetPortRs485(port, {});
        return {};
    }
    // What is given here stands in for the profile's value, whatever was wrong with it.
    Rs485Settings settings = GetPortRs485(port);
    // Starting from the port's own settings keeps what the choice leaves out: with delays empty,
    // both delays and badDelay stay as they were.
    settings.bEnabled = true;
    settings.badSwitch.clear();
    if (!choice.delays.empty()) {
        ParseRs485Delays(choice.delays, settings.delayBeforeMs, settings.delayAfterMs);
        settings.badDelay.clear();
    }
    if (choice.bRtsLow) {
        settings.bRtsLowOnSend = true;
        settings.badPolarity.clear();
    }
    SetPortRs485(port, settings);
    return {};
}
