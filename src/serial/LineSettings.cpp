/*
 * Words a refused line setting as a message fragment without a final period, quoting the argument
 * that the LineSetting value points to.
 */
#include "serial/LineSettings.h"

#include "platform/SystemError.h"

std::string DescribeRefusedSetting(LineSetting refused, unsigned baud, BYTE dataBits, BYTE stopBits, BYTE parity,
                                   int error)
{
    const std::string cannot = "the port cannot take ";
    switch (refused) {
    case LineSetting::None:
        return {};
    case LineSetting::BaudRate:
        return cannot + std::to_string(baud) + " baud";
    case LineSetting::DataBits:
        return cannot + std::to_string(dataBits) + " data bits";
    case LineSetting::StopBits: {
        static const char* const names[] = {"1", "1.5", "2"};
        // Codes from 3 up would index past the table, so 7 gives "stop-bit code 7 stop bits".
        const std::string stop = stopBits < 3 ? names[stopBits] : "stop-bit code " + std::to_string(stopBits);
        // Two stop bits are refused with 5 data bits whatever the driver, so the message names the
        // pair.
        return cannot + stop + " stop bits" + (stopBits == 2 && dataBits == 5 ? " with 5 data bits" : "");
    }
    case LineSetting::Parity: {
        static const char* const names[] = {"no", "odd", "even", "mark", "space"};
        return cannot + (parity < 5 ? names[parity] : "parity code " + std::to_string(parity)) + " parity";
    }
    case LineSetting::State:
        // Only this case uses error.
        break;
    }
    return "the line settings cannot be read or written (" + SystemErrorText(error) + ")";
}
