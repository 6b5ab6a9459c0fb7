#pragma once
// What a run may choose for its line and its RS-485 mode, over the profile's
// values. A setting no port can take is refused before any port opens.

#include <string>

// The baud rates a port can be set to, for a message: "50, 75, …, 2000000".
std::string SettableBaudRatesText();
bool CanSetBaudRate(int baud);
bool CanSetDataBits(int bits);
// "BEFORE,AFTER" in ms, each 0 … 100.
bool IsRs485DelaysText(const std::string& text);

struct Rs485Choice
{
    enum class Mode
    {
        Profile,  // the profile's COMn.RS485 keys, as the start put them in force
        On,
        Off,      // the port's mode left as it is found, whatever the profile says
    };
    Mode mode = Mode::Profile;
    std::string delays;    // with On: "BEFORE,AFTER"; empty: the profile's, else 0,0
    bool bRtsLow = false;  // with On: RTS low while sending; false: the profile's
};

// Puts choice in force for the port for this run; the profile is not written.
// Empty, or the usage error when it cannot apply (the drive's USB connection).
std::string PutRs485ChoiceInForce(int port, const Rs485Choice& choice);
