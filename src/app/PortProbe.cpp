// The port test of the settings dialog, apart from the dialog so that only the
// programs that show the dialog pull in both transports.

#include "app/CCommSettingsDlg.h"

#include "serial/PortDevices.h"
#include "serial/PortDiagnosis.h"
#include "usb/CUsbDevice.h"

#include <cerrno>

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
    if (ProbeSerialPort(port, &error) || (error != EACCES && error != EPERM))
        return {};
    return DescribeSerialPermissionShort(GetSerialPermissionFacts(GetPortDevice(port), GetCurrentSerialUser()));
}
