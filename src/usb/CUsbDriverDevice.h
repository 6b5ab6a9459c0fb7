#pragma once
// The device object of the driver interface: one handle on one device of a list.
// Its calls into the driver are serialised by the object itself; IsOpen may be
// read from any thread at any time.

#include "usb/IUsbDriver.h"

#include <atomic>
#include <memory>
#include <mutex>

class CUsbDriverDevice
{
public:
    CUsbDriverDevice() = default;
    CUsbDriverDevice(const CUsbDriverDevice&) = delete;
    CUsbDriverDevice& operator=(const CUsbDriverDevice&) = delete;
    ~CUsbDriverDevice();

    static HDEVLIST CreateDeviceList(const GUID& interfaceClass);
    static void DestroyDeviceList(HDEVLIST list);
    static DWORD GetDeviceInstanceDetails(int number, HDEVLIST list);
    static DWORD GetDeviceInfo(int number, HDEVLIST list, UsbDeviceInfo& info);

    DWORD Open(int number, HDEVLIST list);
    void Close();
    bool IsOpen() const { return m_bOpen.load(std::memory_order_acquire); }

    DWORD GetConfiguration(BYTE& value);
    DWORD SetConfiguration(const USB_SET_CONFIGURATION& request);
    DWORD GetDeviceDescriptor(USB_DEVICE_DESCRIPTOR& descriptor);

protected:
    // Callers hold m_mutex.
    DWORD OpenLocked(int number, HDEVLIST list);
    void CloseLocked();

    std::mutex m_mutex;
    std::unique_ptr<IUsbDeviceHandle> m_handle;
    std::atomic<bool> m_bOpen{false};
};
