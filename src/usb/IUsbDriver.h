#pragma once
// The driver interface the USB connection stands on: lists of the devices of an
// interface class, handles on those devices with their pipes, and hot-plug
// notifications. The libusb backend serves real drives; tests install the
// simulated bus. Every call returns a status, 0 on success (usb/UsbStatus.h).

#include "usb/UsbTypes.h"

#include <memory>
#include <string>

// A snapshot of the devices of one interface class, numbered 0, 1, 2, … without gaps.
class IUsbDeviceList
{
public:
    virtual ~IUsbDeviceList() = default;
};
using HDEVLIST = IUsbDeviceList*;

// An open handle on one device. Destroying it closes the handle.
// Several handles may be open on one device; the driver shares what must be shared.
class IUsbDeviceHandle
{
public:
    virtual ~IUsbDeviceHandle() = default;
    virtual DWORD GetConfiguration(BYTE& value) = 0;
    virtual DWORD SetConfiguration(const USB_SET_CONFIGURATION& request) = 0;
    virtual DWORD GetDeviceDescriptor(USB_DEVICE_DESCRIPTOR& descriptor) = 0;
    // Makes the endpoint usable through this handle (interface claimed); fails for
    // an endpoint the device's interface does not offer.
    virtual DWORD BindEndpoint(BYTE endpoint) = 0;
    // Clears a halt of the endpoint and its data toggle.
    virtual DWORD ResetEndpoint(BYTE endpoint) = 0;
    // Synchronous bulk transfers; when timeoutMs passes the transfer is cancelled,
    // the call returns once the cancellation has finished, with a non-zero status.
    virtual DWORD WriteSync(BYTE endpoint, const BYTE* data, DWORD length, DWORD& transferred,
                            DWORD timeoutMs) = 0;
    virtual DWORD ReadSync(BYTE endpoint, BYTE* buffer, DWORD size, DWORD& transferred,
                           DWORD timeoutMs) = 0;
};

// Receives arrivals and removals; called on whatever thread the driver learns of
// them, so it may only queue.
class IUsbHotplugSink
{
public:
    virtual ~IUsbHotplugSink() = default;
    virtual void OnUsbDeviceEvent(bool arrived, const GUID& interfaceClass, const std::string& deviceName) = 0;
};

// What tells one drive from another when several are attached.
struct UsbDeviceInfo
{
    WORD vendor = 0;
    WORD product = 0;
    // The bus number and the hub ports down to the device, "1-4.2" (as the kernel
    // names it); the same for as long as the drive stays in that socket.
    std::string busPath;
    // The device's serial number string; empty when it has none or it could not be
    // read, serialProblem saying which.
    std::string serialNumber;
    std::string serialProblem;
    std::string node;  // e.g. "/dev/bus/usb/001/004"; empty on Windows, which shows none
};

class IUsbDriver
{
public:
    virtual ~IUsbDriver() = default;

    // The present devices of the class; nullptr when the driver cannot list at all.
    virtual HDEVLIST CreateDeviceList(const GUID& interfaceClass) = 0;
    virtual void DestroyDeviceList(HDEVLIST list) = 0;
    virtual DWORD GetDeviceInstanceDetails(HDEVLIST list, int number) = 0;
    virtual DWORD OpenDevice(HDEVLIST list, int number, std::unique_ptr<IUsbDeviceHandle>& handle) = 0;
    // The ids, bus path and serial number of a device of the list. The serial number
    // may take a request on the bus; nothing is claimed.
    virtual DWORD GetDeviceInfo(HDEVLIST list, int number, UsbDeviceInfo& info) = 0;

    // Hot-plug notifications for one interface class; the id is for unregistering.
    virtual DWORD RegisterHotplug(const GUID& interfaceClass, IUsbHotplugSink* sink, int& id) = 0;
    virtual void UnregisterHotplug(int id) = 0;
    // Runs the driver's pending event work on the calling thread (hot-plug callbacks
    // included) for at most timeoutMs; returns early after InterruptEvents.
    virtual void HandleEvents(unsigned timeoutMs) = 0;
    // Any thread: ends a HandleEvents early, or the next one if none is running.
    virtual void InterruptEvents() = 0;
};

// The driver in force; the libusb backend until another one is installed.
IUsbDriver& UsbDriver();
// Installs a driver (not owned); nullptr restores the libusb backend.
void SetUsbDriver(IUsbDriver* driver);
