/*
 * Opens, configures and closes one USB device through whichever driver UsbDriver() returns. The
 * static calls find devices: a list is created, asked about by number, passed to Open and
 * destroyed by the caller. Open stores the driver's handle, and the requests go through it. One
 * mutex covers the handle, so a request and a Close cannot overlap.
 */
#include "usb/CUsbDriverDevice.h"

#include "usb/UsbStatus.h"

CUsbDriverDevice::~CUsbDriverDevice()
{
    Close();
}

HDEVLIST CUsbDriverDevice::CreateDeviceList(const GUID& interfaceClass)
{
    return UsbDriver().CreateDeviceList(interfaceClass);
}

void CUsbDriverDevice::DestroyDeviceList(HDEVLIST list)
{
    if (list)
        UsbDriver().DestroyDeviceList(list);
}

DWORD CUsbDriverDevice::GetDeviceInstanceDetails(int number, HDEVLIST list)
{
    if (!list)
        return USB_ERR_BAD_LIST;
    return UsbDriver().GetDeviceInstanceDetails(list, number);
}

DWORD CUsbDriverDevice::GetDeviceInfo(int number, HDEVLIST list, UsbDeviceInfo& info)
{
    if (!list)
        return USB_ERR_BAD_LIST;
    return UsbDriver().GetDeviceInfo(list, number, info);
}

DWORD CUsbDriverDevice::Open(int number, HDEVLIST list)
{
    std::lock_guard lock(m_mutex);
    return OpenLocked(number, list);
}

// Expects m_mutex to be held, which lets a derived class open as part of a longer locked step. A
// second open is refused and the first handle stays in place.
DWORD CUsbDriverDevice::OpenLocked(int number, HDEVLIST list)
{
    if (m_handle)
        return USB_ERR_INVALID_PARAMETER;
    if (!list)
        return USB_ERR_BAD_LIST;
    std::unique_ptr<IUsbDeviceHandle> handle;
    DWORD status = UsbDriver().OpenDevice(list, number, handle);
    if (status != USB_STATUS_SUCCESS)
        return status;
    // Success without a handle counts as a failure, so m_bOpen is not set over a null m_handle.
    if (!handle)
        return USB_ERR_OTHER;
    m_handle = std::move(handle);
    m_bOpen.store(true, std::memory_order_release);
    return USB_STATUS_SUCCESS;
}

void CUsbDriverDevice::Close()
{
    std::lock_guard lock(m_mutex);
    CloseLocked();
}

void CUsbDriverDevice::CloseLocked()
{
    // The flag falls before the handle goes, so a lock-free IsOpen does not report a handle
    // already destroyed.
    m_bOpen.store(false, std::memory_order_release);
    m_handle.reset();
}

DWORD CUsbDriverDevice::GetConfiguration(BYTE& value)
{
    std::lock_guard lock(m_mutex);
    if (!m_handle)
        return USB_ERR_NOT_OPEN;
    return m_handle->GetConfiguration(value);
}

DWORD CUsbDriverDevice::SetConfiguration(const USB_SET_CONFIGURATION& request)
{
    std::lock_guard lock(m_mutex);
    if (!m_handle)
        return USB_ERR_NOT_OPEN;
    // InterfaceList has 32 entries; a count of 33 would point past its end.
    if (request.NbOfInterfaces > USB_MAX_INTERFACE_SETTINGS)
        return USB_ERR_INVALID_PARAMETER;
    return m_handle->SetConfiguration(request);
}

DWORD CUsbDriverDevice::GetDeviceDescriptor(USB_DEVICE_DESCRIPTOR& descriptor)
{
    std::lock_guard lock(m_mutex);
    if (!m_handle)
        return USB_ERR_NOT_OPEN;
    return m_handle->GetDeviceDescriptor(descriptor);
}
