// The port test of the settings dialog, apart from the dialog so that only the
// programs that show the dialog pull in both transports.

#include "app/CCommSettingsDlg.h"

#include "serial/PortDevices.h"
#include "usb/CUsbDevice.h"

bool CCommSettingsDlg::ProbePort(int port)
{
    if (port == kUsbPort) {
        CUsbDevice usb;  // the enumeration is discarded with it
        return usb.EnumerateDevices() != FALSE;
    }
    return ProbeSerialPort(port);
}
