#pragma once
// Receives the device-change messages of g_deviceNotifier, on the notifier's thread.

#include "platform/Win32Defs.h"

class CDeviceNotifySink
{
public:
    virtual ~CDeviceNotifySink() = default;
    // message WM_DEVICECHANGE; event DBT_DEVICEARRIVAL or DBT_DEVICEREMOVECOMPLETE;
    // data points to a DEV_BROADCAST_HDR (a DEV_BROADCAST_DEVICEINTERFACE for
    // DBT_DEVTYP_DEVICEINTERFACE), valid for the length of the call.
    virtual void OnDeviceChange(UINT message, WPARAM event, LPARAM data) = 0;
};
