#include "usb/UsbStatus.h"

#include <cstdio>

namespace {
struct StatusEntry
{
    DWORD code;
    const char* text;
};

constexpr StatusEntry kStatusTable[] = {
    {USB_ERR_IO, "Input/output error on the USB device."},
    {USB_ERR_INVALID_PARAMETER, "Invalid parameter for the USB request."},
    {USB_ERR_ACCESS_DENIED, "Permission denied: this user may not open the USB device."},
    {USB_ERR_DEVICE_GONE, "The device is no longer attached to USB."},
    {USB_ERR_NOT_FOUND, "The device or its interface was not found."},
    {USB_ERR_BUSY, "The device is in use by another program or driver."},
    {USB_ERR_TIMEOUT, "The transfer timed out and was cancelled."},
    {USB_ERR_OVERFLOW, "The device sent more data than was asked for."},
    {USB_ERR_STALL, "The endpoint stalled."},
    {USB_ERR_INTERRUPTED, "The request was interrupted."},
    {USB_ERR_NO_MEMORY, "Not enough memory for the USB request."},
    {USB_ERR_NOT_SUPPORTED, "The request is not supported on this system."},
    {USB_ERR_OTHER, "Unspecified USB error."},
    {USB_ERR_NOT_OPEN, "The device is not open."},
    {USB_ERR_NO_DRIVER, "The USB library could not be started."},
    {USB_ERR_NO_SUCH_DEVICE, "There is no device with this number in the list."},
    {USB_ERR_NO_SUCH_ENDPOINT, "The device's interface has no such endpoint."},
    {USB_ERR_NOT_BOUND, "The pipe is not bound to an endpoint."},
    {USB_ERR_BAD_LIST, "The device list does not belong to this driver."},
};
}

std::string UsbStatusText(DWORD status)
{
    const char* text = "Windows system error code.";
    for (const StatusEntry& e : kStatusTable)
        if (e.code == status)
            text = e.text;
    if (const char* own = UsbPlatformStatusText(status))
        text = own;
    char buf[256];
    std::snprintf(buf, sizeof buf, "Error code 0x%08X: %s", static_cast<unsigned>(status), text);
    return buf;
}
