/*
 * Ties a device handle to one endpoint and runs synchronous transfers on it. Bind comes first;
 * before it, ResetPipe, WriteSync and ReadSync are refused. They hold the mutex inherited from the
 * device class until the driver returns, so a Close from another thread waits for a running
 * transfer to end.
 */
#include "usb/CUsbDriverPipe.h"

#include "usb/UsbStatus.h"

DWORD CUsbDriverPipe::Bind(int number, BYTE endpoint, HDEVLIST list)
{
    std::lock_guard lock(m_mutex);
    if (!m_handle) {
        DWORD status = OpenLocked(number, list);
        if (status != USB_STATUS_SUCCESS)
            return status;
    }
    // If this fails the handle stays open, and the next Bind reuses it without looking at number
    // or list.
    DWORD status = m_handle->BindEndpoint(endpoint);
    if (status != USB_STATUS_SUCCESS)
        return status;
    m_endpoint = endpoint;
    m_bBound = true;
    return USB_STATUS_SUCCESS;
}

DWORD CUsbDriverPipe::ResetPipe()
{
    std::lock_guard lock(m_mutex);
    if (!m_handle)
        return USB_ERR_NOT_OPEN;
    if (!m_bBound)
        return USB_ERR_NOT_BOUND;
    return m_handle->ResetEndpoint(m_endpoint);
}

DWORD CUsbDriverPipe::WriteSync(const BYTE* data, DWORD length, DWORD& transferred, DWORD timeoutMs)
{
    std::lock_guard lock(m_mutex);
    // Zeroed ahead of the checks, so a refused call does not leave an old count with the caller.
    transferred = 0;
    if (!m_handle)
        return USB_ERR_NOT_OPEN;
    if (!m_bBound)
        return USB_ERR_NOT_BOUND;
    return m_handle->WriteSync(m_endpoint, data, length, transferred, timeoutMs);
}

DWORD CUsbDriverPipe::ReadSync(BYTE* buffer, DWORD size, DWORD& transferred, DWORD timeoutMs)
{
    std::lock_guard lock(m_mutex);
    transferred = 0;
    if (!m_handle)
        return USB_ERR_NOT_OPEN;
    if (!m_bBound)
        return USB_ERR_NOT_BOUND;
    return m_handle->ReadSync(m_endpoint, buffer, size, transferred, timeoutMs);
}

void CUsbDriverPipe::Close()
{
    std::lock_guard lock(m_mutex);
    m_bBound = false;
    m_endpoint = 0;
    CloseLocked();
}
