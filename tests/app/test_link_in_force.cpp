// The text the main window's status bar shows of the link in force.

#include "app/CDownloaderApp.h"
#include "app/LinkInForce.h"
#include "serial/PortDevices.h"

#include <gtest/gtest.h>

namespace {
// Parity and stop bits are codes, not counts. The cases below show parity 0, 1 and 2 printed as N,
// O and E, and stop codes 0, 1 and 2 as 1, 1.5 and 2, so (2, 38400, 2, 8, 0) ends in "38400 8E1".
CommSettings Line(int port, int baud, int parity, int dataBits, int stopBits)
{
    CommSettings comm;
    comm.port = port;
    comm.baudRate = baud;
    comm.parity = static_cast<std::uint8_t>(parity);
    comm.dataBits = static_cast<std::uint8_t>(dataBits);
    comm.stopBits = static_cast<std::uint8_t>(stopBits);
    return comm;
}

TEST(LinkInForce, TextsOfSerialAndUsbLinks)
{
    const struct
    {
        LinkInForce link;
        const char* text;
    } cases[] = {
        {{Line(2, 38400, 2, 8, 0), "/dev/ttyUSB0", "", ""}, "COM2 /dev/ttyUSB0 38400 8E1"},
        {{Line(1, 9600, 0, 8, 0), "/dev/ttyS0", "1234:5678", ""}, "COM1 /dev/ttyS0 9600 8N1"},
        {{Line(8, 115200, 1, 7, 2), "/dev/serial/by-id/usb-FTDI-if00", "", ""},
         "COM8 /dev/serial/by-id/usb-FTDI-if00 115200 7O2"},
        {{Line(3, 19200, 0, 5, 1), "/dev/ttyS2", "", ""}, "COM3 /dev/ttyS2 19200 5N1.5"},
        // On Windows the port is its own device: named once.
        {{Line(1, 38400, 2, 8, 0), "\\\\.\\COM1", "", ""}, "COM1 38400 8E1"},
        {{Line(4, 9600, 0, 8, 0), "\\\\.\\com4", "", ""}, "COM4 9600 8N1"},
        {{Line(2, 9600, 0, 8, 0), "COM2", "", ""}, "COM2 9600 8N1"},
        // Another port's device, or one of a longer name, is still named.
        {{Line(1, 9600, 0, 8, 0), "\\\\.\\COM12", "", ""}, "COM1 \\\\.\\COM12 9600 8N1"},
        {{Line(1, 9600, 0, 8, 0), "/dev/COM1x", "", ""}, "COM1 /dev/COM1x 9600 8N1"},
        // Over USB the line means nothing; the ids the drives are looked for by do.
        {{Line(9, 38400, 2, 8, 0), "", "1234:5678", ""}, "USB 1234:5678"},
        {{Line(9, 38400, 2, 8, 0), "", " abcd:0001 , 1234:5678", "00A1"}, "USB ABCD:0001,1234:5678 SN 00A1"},
        {{Line(9, 38400, 2, 8, 0), "", "", ""}, "USB (no device ids configured)"},
        {{Line(9, 38400, 2, 8, 0), "", "1234-5678", ""}, "USB (device ids not valid)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DescribeLinkInForce(c.link), c.text);
}

TEST(LinkInForce, FollowsTheSettingsAndThePortTable)
{
    CDownloaderApp app;
    app.m_comm = Line(4, 57600, 1, 8, 2);
    app.m_strUsbDevices = "1234:5678";
    EXPECT_EQ(DescribeLinkInForce(GetLinkInForce(app)), "COM4 " + GetDefaultPortDevice(4) + " 57600 8O2");
    // The port table is not part of app, so an entry set here would outlast this test; it is
    // emptied again below.
    SetPortDevice(4, "/dev/ttyACM3");
    EXPECT_EQ(DescribeLinkInForce(GetLinkInForce(app)), "COM4 /dev/ttyACM3 57600 8O2");
    SetPortDevice(4, "");
    app.m_comm.port = kUsbPort;
    // The serial number comes from the caller, not from the app's settings.
    EXPECT_EQ(DescribeLinkInForce(GetLinkInForce(app, "SN42")), "USB 1234:5678 SN SN42");
}
} // namespace
