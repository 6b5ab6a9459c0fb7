/*
 * Hands out the installed driver, or the libusb backend while the stored pointer is null.
 */
#include "usb/CLibusbDriver.h"

#include <atomic>

namespace {
std::atomic<IUsbDriver*> g_driver{nullptr};
}

IUsbDriver& UsbDriver()
{
    IUsbDriver* d = g_driver.load(std::memory_order_acquire);
    return d ? *d : LibusbDriver();
}

void SetUsbDriver(IUsbDriver* driver)
{
    g_driver.store(driver, std::memory_order_release);
}
