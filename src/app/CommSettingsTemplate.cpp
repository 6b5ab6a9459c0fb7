/*
 * Describes the communication settings dialog as data (controls, positions, choices) and supplies
 * its status texts. The description is built on the first call of the getter and handed out by
 * reference, so callers share one constant instance that lasts as long as the program. The status
 * texts are looked up apart from it, by id.
 */
#include "app/CommSettingsTemplate.h"

namespace {

// Both ends are included: Numbers(1, 30) gives "1" to "30". With first above last the list is
// empty.
std::vector<std::string> Numbers(int first, int last)
{
    std::vector<std::string> v;
    for (int i = first; i <= last; ++i)
        v.push_back(std::to_string(i));
    return v;
}

} // namespace

const DialogTemplate& GetCommSettingsTemplate()
{
    using C = DialogControl;
    // Parity and stop bits are listed in the order of their codes in CommSettings, so "1.5" is
    // entry 1 as stopBits 1 is one and a half. The labels' ids 1015 and 1019 must stay equal to
    // the IDC_COMM_..._LABEL constants.
    static const DialogTemplate tmpl{
        IDD_COMM_SETTINGS,
        "Communication Settings",
        201,
        182,
        false,
        true,
        {
            {C::Label, -1, 10, 10, 50, 12, "Port"},
            {C::SortedList, IDC_COMM_PORT, 105, 10, 86, 115, "",
             {"COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7", "COM8", "USB"}},
            // Two lines: the status, and below it what the user can do about a failure.
            {C::Label, IDC_COMM_STATUS, 10, 30, 181, 22, "Static"},
            {C::Label, 1015, 10, 55, 50, 12, "Address"},
            {C::List, IDC_COMM_ADDRESS, 106, 55, 85, 90, "", Numbers(1, 30)},
            {C::Label, 1016, 10, 75, 80, 12, "Baudrate"},
            {C::List, IDC_COMM_BAUDRATE, 105, 75, 86, 90, "", {"9600", "19200", "38400"}},
            {C::Label, 1017, 10, 95, 80, 12, "Parity"},
            {C::List, IDC_COMM_PARITY, 105, 95, 86, 90, "", {"No", "Odd", "Even"}},
            {C::Label, 1018, 10, 115, 85, 12, "Number of data bits"},
            {C::List, IDC_COMM_DATABITS, 105, 113, 85, 90, "", {"4", "5", "6", "7", "8"}},
            {C::Label, 1019, 10, 135, 85, 12, "Number of stop bits"},
            {C::List, IDC_COMM_STOPBITS, 105, 133, 85, 90, "", {"1", "1.5", "2"}},
            {C::DefaultButton, 1, 29, 155, 50, 18, "&OK"},
            {C::Button, 2, 107, 155, 50, 18, "&Cancel"},
        },
    };
    return tmpl;
}

std::string LoadCommSettingsString(int id)
{
    switch (id) {
    case IDS_SERIAL_OK:
        return "Serial port ok";
    case IDS_SERIAL_ERROR:
        return "Serial port with error";
    case IDS_USB_OK:
        return "USB port ok";
    case IDS_USB_ERROR:
        return "USB port with error. No device connected.";
    default:
        return {};
    }
}
