/*
 * Runs a request/reply exchange with one drive over bulk USB. EnumerateDevices must come first,
 * since it builds the numbered list that FindDevice searches and OpenDevice and BindPipe open
 * from; then both pipes are bound and Transact can run. The device and each pipe hold their own
 * handle on the same device number. Transact copies the request into the write buffer, sends it
 * through WritePipe, and fills the read buffer through ReadPipe for CopyReply. Most operations
 * clear the error strings first, so these describe the latest one.
 */
#include "usb/CUsbDevice.h"

#include "usb/UsbStatus.h"

#include <algorithm>
#include <cstring>

namespace {
constexpr const char* kNoDevices = "No devices found on USB.";
constexpr const char* kNotFound = "Device not found on USB.";
constexpr const char* kAlreadyOpen = "Device is already opened.";
constexpr const char* kNotOpen = "Device is not opened.";
constexpr const char* kWriteNotBound = "Write pipe is not binded.";
constexpr const char* kReadNotBound = "Read pipe is not binded.";
constexpr const char* kRequestTooLong = "Request is longer than the write buffer.";
constexpr std::size_t kMaxErrorText = 255;
constexpr DWORD kMaxTransferSize = 65536;
}

// The selection is copied once here, so one bound later does not reach an object that already
// exists.
CUsbDevice::CUsbDevice() : m_selection(GetBoundUsbSelection()) {}

CUsbDevice::~CUsbDevice()
{
    // The handles go before the list they were opened from.
    if (IsOpen())
        CloseDevice();
    CUsbDriverDevice::DestroyDeviceList(m_hDevList);
    m_hDevList = nullptr;
}

void CUsbDevice::ClearError()
{
    m_strError.clear();
    m_strErrorContext.clear();
}

// Leaves m_nStatus alone, so after such a failure it still holds the status of an earlier driver
// call.
BOOL CUsbDevice::Fail(const char* text)
{
    m_strError = text;
    m_strErrorContext = text;
    return FALSE;
}

void CUsbDevice::RecordError(DWORD status, const std::string& context)
{
    if (status == 0)
        return;
    m_nStatus = status;
    std::string text = context + ": " + UsbStatusText(status);
    // Only the combined text is cut to 255 characters; the context string is kept whole.
    if (text.size() > kMaxErrorText)
        text.resize(kMaxErrorText);
    m_strError = std::move(text);
    m_strErrorContext = context;
}

BOOL CUsbDevice::EnumerateDevices()
{
    ClearError();
    CUsbDriverDevice::DestroyDeviceList(m_hDevList);
    m_hDevList = CUsbDriverDevice::CreateDeviceList(GUID_DRIVE_INTERFACE);
    m_nDeviceCount = 0;
    if (m_hDevList) {
        // Devices are numbered without gaps, so the first number refused is the count: with three
        // drives 0, 1 and 2 succeed, 3 fails and the count is 3.
        while (CUsbDriverDevice::GetDeviceInstanceDetails(m_nDeviceCount, m_hDevList) == USB_STATUS_SUCCESS)
            ++m_nDeviceCount;
    }
    if (m_nDeviceCount == 0)
        return Fail(kNoDevices);
    return TRUE;
}

BOOL CUsbDevice::FindDevice(int& number)
{
    ClearError();
    if (m_nDeviceCount == 0)
        return Fail(kNoDevices);
    if (!m_hDevList)
        return FALSE;
    // Keeps the result of the latest open attempt; if several drives refuse, the last refusal is
    // the one reported.
    DWORD openStatus = USB_STATUS_SUCCESS;
    bool bSelected = false;
    for (int n = 0;; ++n) {
        m_nStatus = CUsbDriverDevice::GetDeviceInstanceDetails(n, m_hDevList);
        if (m_nStatus != USB_STATUS_SUCCESS) {
            if (!m_selection.IsEmpty() && !bSelected) {
                m_strError = "No drive with " + m_selection.Describe() + " found on USB.";
                m_strErrorContext = m_strError;
                return FALSE;
            }
            // Say why none could be opened: a missing permission is the usual reason.
            RecordError(openStatus, "Opening failed");
            return FALSE;
        }
        if (!m_selection.IsEmpty()) {
            UsbDeviceInfo info;
            // A drive whose info cannot be read counts as no match, so it is passed over rather
            // than opened unidentified.
            if (CUsbDriverDevice::GetDeviceInfo(n, m_hDevList, info) != USB_STATUS_SUCCESS ||
                !m_selection.Matches(info))
                continue;
            // Separates "the selected drive is absent" from "it is present but would not open",
            // which get different error texts at the end of the list.
            bSelected = true;
        }
        CUsbDriverDevice probe;
        openStatus = probe.Open(n, m_hDevList);
        if (openStatus != USB_STATUS_SUCCESS)
            continue;
        USB_DEVICE_DESCRIPTOR descriptor{};
        m_nStatus = probe.GetDeviceDescriptor(descriptor);
        // The probe handle is given up before returning; OpenDevice opens the device again by its
        // number.
        probe.Close();
        number = n;
        if (m_nStatus != USB_STATUS_SUCCESS) {
            RecordError(m_nStatus, "GetDeviceDescriptor failed");
            return FALSE;
        }
        return TRUE;
    }
}

// The number stays tied to the current list, because BindPipe later uses it with m_hDevList.
// Enumerating again between opening and binding could make it mean another drive.
BOOL CUsbDevice::OpenDevice(int number, unsigned writeBufSize, unsigned readBufSize)
{
    ClearError();
    if (number < 0 || number >= m_nDeviceCount)
        return Fail(kNotFound);
    if (IsOpen())
        return Fail(kAlreadyOpen);
    m_nStatus = m_device.Open(number, m_hDevList);
    if (m_nStatus != USB_STATUS_SUCCESS) {
        RecordError(m_nStatus, "Opening failed");
        return FALSE;
    }
    BYTE configuration = 0;
    // An unreadable configuration is treated as 0, which in USB means not configured, so it is set
    // below. A drive that already has one is left as it is.
    if (m_device.GetConfiguration(configuration) != USB_STATUS_SUCCESS)
        configuration = 0;
    if (configuration == 0) {
        USB_SET_CONFIGURATION request{};
        request.ConfigurationIndex = 0;
        request.NbOfInterfaces = 1;
        request.InterfaceList[0] = {0, 0, kMaxTransferSize};
        m_nStatus = m_device.SetConfiguration(request);
        if (m_nStatus != USB_STATUS_SUCCESS) {
            RecordError(m_nStatus, "Configuration failed");
            // Closed again so that IsOpen does not report a drive that could not be configured.
            m_device.Close();
            return FALSE;
        }
    }
    m_nDevice = number;
    m_pWriteBuf = std::make_unique<BYTE[]>(writeBufSize);
    m_pReadBuf = std::make_unique<BYTE[]>(readBufSize);
    m_nWriteBufSize = writeBufSize;
    m_nReadBufSize = readBufSize;
    m_nWriteLen = 0;
    m_nReadCount = 0;
    return TRUE;
}

BOOL CUsbDevice::IsOpen() const
{
    return m_device.IsOpen() ? TRUE : FALSE;
}

void CUsbDevice::CloseDevice()
{
    m_inPipe.Close();
    // BindPipe returns at once while this flag is set, so a stale one would leave the pipe unbound
    // after the next OpenDevice.
    m_bInBound = 0;
    m_outPipe.Close();
    m_bOutBound = 0;
    m_device.Close();
    m_nDevice = 0;
    m_pWriteBuf.reset();
    m_pReadBuf.reset();
    m_nWriteLen = 0;
    m_nReadCount = 0;
    m_nWriteBufSize = 0;
    m_nReadBufSize = 0;
}

BOOL CUsbDevice::SetPipeTimeout(unsigned milliseconds)
{
    ClearError();
    // Applies to each transfer separately: at 100 ms, Transact may wait about 200 ms, 100 to write
    // and 100 to read, plus the time cancelling takes.
    m_nTimeout = milliseconds;
    return TRUE;
}

BOOL CUsbDevice::BindPipe(CUsbDriverPipe& pipe, std::int32_t& bound, BYTE endpoint, const char* bindText,
                          const char* resetText)
{
    ClearError();
    if (!IsOpen())
        return Fail(kNotOpen);
    // An already bound pipe keeps its first endpoint, even if another is asked for now.
    if (bound)
        return TRUE;
    m_nStatus = pipe.Bind(m_nDevice, endpoint, m_hDevList);
    if (m_nStatus != USB_STATUS_SUCCESS) {
        RecordError(m_nStatus, bindText);
    } else {
        m_nStatus = pipe.ResetPipe();
        if (m_nStatus != USB_STATUS_SUCCESS)
            RecordError(m_nStatus, resetText);
    }
    if (m_nStatus != USB_STATUS_SUCCESS) {
        // A failed reset also ends here, so a pipe is either bound and reset or closed.
        pipe.Close();
        return FALSE;
    }
    bound = 1;
    return TRUE;
}

BOOL CUsbDevice::BindOutPipe(BYTE endpoint)
{
    return BindPipe(m_outPipe, m_bOutBound, endpoint, "Bind Bulk Out Pipe failed", "Reset Bulk Out Pipe failed");
}

BOOL CUsbDevice::BindInPipe(BYTE endpoint)
{
    return BindPipe(m_inPipe, m_bInBound, endpoint, "Bind Bulk In Pipe failed", "Reset Bulk In Pipe failed");
}

void CUsbDevice::ResetBothPipes()
{
    m_outPipe.ResetPipe();
    m_inPipe.ResetPipe();
}

BOOL CUsbDevice::WritePipe(const BYTE* data, unsigned length)
{
    ClearError();
    if (!IsOpen())
        return Fail(kNotOpen);
    if (!m_bOutBound)
        return Fail(kWriteNotBound);
    DWORD written = 0;
    m_nStatus = m_outPipe.WriteSync(data, length, written, m_nTimeout);
    if (m_nStatus == USB_STATUS_SUCCESS)
        return TRUE;
    DWORD status = m_nStatus;
    // The results of the resets are dropped, so the error reported is that of the transfer itself.
    ResetBothPipes();
    RecordError(status, "Write Sync on Bulk Out Pipe failed");
    return FALSE;
}

BOOL CUsbDevice::ReadPipe(BYTE* buffer, unsigned size, unsigned& count)
{
    ClearError();
    if (!IsOpen())
        return Fail(kNotOpen);
    if (!m_bInBound)
        return Fail(kReadNotBound);
    // After a short reply the rest of the buffer is zero, not bytes of an earlier reply.
    if (size > 0)
        std::memset(buffer, 0, size);
    DWORD read = 0;
    m_nStatus = m_inPipe.ReadSync(buffer, size, read, m_nTimeout);
    if (m_nStatus == USB_STATUS_SUCCESS) {
        // Written on success only, so the caller must set count beforehand.
        count = read;
        return TRUE;
    }
    DWORD status = m_nStatus;
    ResetBothPipes();
    RecordError(status, "Read on Bulk In Pipe failed");
    return TRUE;
}

unsigned CUsbDevice::CopyReply(BYTE* buffer, unsigned size) const
{
    // A 12-byte reply with room for 8 gives 8 bytes and returns 8. With no reply the copy is
    // skipped, as the read buffer may not exist after CloseDevice.
    const unsigned count = std::min<unsigned>(m_nReadCount, size);
    if (count)
        std::memcpy(buffer, m_pReadBuf.get(), count);
    return count;
}

BOOL CUsbDevice::Transact(const BYTE* data, unsigned length)
{
    ClearError();
    if (!IsOpen())
        return Fail(kNotOpen);
    if (!m_bOutBound)
        return Fail(kWriteNotBound);
    // Checked before anything is sent, so the drive never acts on a request whose reply could not
    // be read.
    if (!m_bInBound)
        return Fail(kReadNotBound);
    // A request that does not fit is refused whole: a cut Modbus request would
    // reach the drive as a different command.
    if (length > m_nWriteBufSize)
        return Fail(kRequestTooLong);
    if (length > 0)
        std::memcpy(m_pWriteBuf.get(), data, length);
    m_nWriteLen = length;
    // Cleared before the write, so that HasReply does not report the previous reply if the write
    // fails.
    m_nReadCount = 0;
    if (!WritePipe(m_pWriteBuf.get(), length))
        return FALSE;
    unsigned count = 0;
    // The result is not used: TRUE from Transact means the request was sent, and a failed read
    // leaves count at 0, which HasReply shows, with the reason in m_strError.
    ReadPipe(m_pReadBuf.get(), m_nReadBufSize, count);
    m_nReadCount = count;
    return TRUE;
}
