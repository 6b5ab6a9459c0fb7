// The port test of the settings dialog, apart from the dialog so that only the
// programs that show the dialog pull in both transports.

#include "app/CCommSettingsDlg.h"

#include "serial/LineSettings.h"
#include "serial/PortDevices.h"
#include "serial/PortDiagnosis.h"
#include "usb/CUsbDevice.h"

#include <cctype>

bool CCommSettingsDlg::ProbePort(int port)
{
    if (port == kUsbPort) {
        CUsbDevice usb;  // the enumeration is discarded with it
        return usb.EnumerateDevices() != FALSE;
    }
    return ProbeSerialPort(port);
}

std::string CCommSettingsDlg::DescribeProbeFailure(int port)
{
    if (port == kUsbPort)
        return {};
    int error = 0;
    if (ProbeSerialPort(port, &error))
        return {};
    return DescribeSerialOpenFailureShort(GetPortDevice(port), error);
}

std::string CCommSettingsDlg::DescribeLineFailure(int port, unsigned baud, int dataBits, int stopBits, int parity)
{
    const auto byte = [](int value) { return static_cast<BYTE>(value); };
    const LineSetting refused = ProbeSerialLine(port, baud, byte(dataBits), byte(stopBits), byte(parity));
    // A device that cannot be opened now is the port test's to report.
    if (refused == LineSetting::None || refused == LineSetting::State)
        return {};
    std::string text = DescribeRefusedSetting(refused, baud, byte(dataBits), byte(stopBits), byte(parity));
    text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    return text;
}
