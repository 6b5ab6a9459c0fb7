#pragma once
// The connection with one drive on USB: find it, open and if needed configure it,
// bind its bulk OUT and IN pipes, and run request/reply transactions.
// No lock of its own: its owner keeps other threads away while it is used, and
// only IsOpen may be read from any thread at any time.

#include "usb/CUsbDriverDevice.h"
#include "usb/CUsbDriverPipe.h"
#include "usb/UsbSelection.h"

#include <memory>
#include <string>

class CUsbDevice
{
public:
    CUsbDevice();
    CUsbDevice(const CUsbDevice&) = delete;
    CUsbDevice& operator=(const CUsbDevice&) = delete;
    virtual ~CUsbDevice();

    BOOL EnumerateDevices();
    BOOL FindDevice(int& number);
    BOOL OpenDevice(int number, unsigned writeBufSize, unsigned readBufSize);
    BOOL IsOpen() const;
    void CloseDevice();
    BOOL SetPipeTimeout(unsigned milliseconds);
    BOOL BindOutPipe(BYTE endpoint);
    BOOL BindInPipe(BYTE endpoint);
    BOOL WritePipe(const BYTE* data, unsigned length);
    BOOL ReadPipe(BYTE* buffer, unsigned size, unsigned& count);
    BOOL Transact(const BYTE* data, unsigned length);
    // The reply of the last Transact: whether one came, and its first bytes (at most
    // size) copied into buffer; returns how many were copied.
    bool HasReply() const { return m_nReadCount > 0; }
    unsigned CopyReply(BYTE* buffer, unsigned size) const;
    void RecordError(DWORD status, const std::string& context);

    std::unique_ptr<BYTE[]> m_pWriteBuf;
    DWORD m_nWriteLen = 0;
    std::unique_ptr<BYTE[]> m_pReadBuf;
    DWORD m_nReadCount = 0;
    DWORD m_nStatus = 0;
    HDEVLIST m_hDevList = nullptr;
    CUsbDriverDevice m_device;
    std::int32_t m_nDevice = 0;
    std::int32_t m_nDeviceCount = 0;
    DWORD m_nWriteBufSize = 0;
    DWORD m_nReadBufSize = 0;
    CUsbDriverPipe m_inPipe;
    std::int32_t m_bInBound = 0;
    CUsbDriverPipe m_outPipe;
    std::int32_t m_bOutBound = 0;
    DWORD m_nTimeout = 100;
    std::string m_strError;
    std::string m_strErrorContext;
    // Which drive FindDevice takes; the bound one of the run until set.
    UsbSelection m_selection;

private:
    void ClearError();
    // A failure that carries no driver status: its text goes into both strings.
    BOOL Fail(const char* text);
    BOOL BindPipe(CUsbDriverPipe& pipe, std::int32_t& bound, BYTE endpoint, const char* bindText,
                  const char* resetText);
    void ResetBothPipes();
};
