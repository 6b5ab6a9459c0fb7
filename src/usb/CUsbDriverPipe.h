#pragma once
// The pipe object of the driver interface: a device object bound to one endpoint.

#include "usb/CUsbDriverDevice.h"

class CUsbDriverPipe : public CUsbDriverDevice
{
public:
    // Opens its own handle on device `number` of the list unless it has one.
    DWORD Bind(int number, BYTE endpoint, HDEVLIST list);
    DWORD ResetPipe();
    DWORD WriteSync(const BYTE* data, DWORD length, DWORD& transferred, DWORD timeoutMs);
    DWORD ReadSync(BYTE* buffer, DWORD size, DWORD& transferred, DWORD timeoutMs);
    // Unbinds and closes the handle.
    void Close();

private:
    BYTE m_endpoint = 0;
    bool m_bBound = false;
};
