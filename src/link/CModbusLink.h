#pragma once
// The Modbus master towards one drive: request frames over a COM port (Modbus RTU
// through the CSerialPort it derives from) or over the drive's USB connection (port 9).
// The requests and bootloader commands build their frame in m_frame and evaluate the
// response in m_pRxBuf, where the function code always stands at offset 1.

#include "platform/Win32Defs.h"
#include "serial/CSerialPort.h"
#include "usb/CDeviceNotifySink.h"
#include "usb/CUsbDevice.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

struct EquipmentRow;
class ILinkTransport;
class ILinkTrace;
class CProgressDlg;
class CSerialLinkTransport;
class CTransferDlg;
class CUsbLinkTransport;

// Error codes of the link in m_nError (the serial port's own are the kSerial... codes).
constexpr int kLinkExceptionResponse = -200;
constexpr int kLinkCrcError = -201;
constexpr int kLinkArgumentOutOfRange = -202;
constexpr int kLinkBroadcastNotAllowed = -203;
constexpr int kLinkUsbNotOpen = -204;

constexpr int kLinkUsbPortNumber = 9;
constexpr BYTE kMaxSlaveAddress = 247;
constexpr int kFrameSize = 256;
// Largest data block: the frame less address, function, fixed byte, length and CRC.
constexpr int kMaxBlockLength = kFrameSize - 6;
// Block size of WriteData / WriteDataWithProgress.
constexpr int kDataBlockLength = 32;

// Told after each accepted block of CModbusLink::WriteBlocks: the bytes accepted so
// far and the block's length. A view of the caller's callable, so the loop allocates
// nothing; it must not outlive the call it is passed to.
class CBlockProgress
{
public:
    CBlockProgress() = default;
    template <class F>
        requires(!std::is_same_v<std::remove_cvref_t<F>, CBlockProgress>)
    CBlockProgress(F&& report)
        : m_pReport(const_cast<void*>(static_cast<const void*>(&report))),
          m_pfnCall([](void* r, int written, int n) { (*static_cast<std::remove_reference_t<F>*>(r))(written, n); })
    {
    }
    void operator()(int written, int n) const
    {
        if (m_pfnCall)
            m_pfnCall(m_pReport, written, n);
    }

private:
    void* m_pReport = nullptr;
    void (*m_pfnCall)(void*, int, int) = nullptr;
};

// What the bootloader commands of one link have done, for the record of a download.
struct LinkTransferCounts
{
    int nPages = 0;    // pages of an image written whole
    int nBlocks = 0;   // data blocks accepted
    int nRetries = 0;  // data blocks sent again after a refusal or no answer
    // Of those, the ones sent again after an answer that arrived garbled (its CRC wrong,
    // or cut short): the drive may have taken the block the first time and so holds
    // it twice, which neither side can tell, since blocks carry no address.
    int nResentAfterGarbledAnswer = 0;
    // DownloadImage ended by starting the drive: run mode was sent and accepted.
    bool bRunModeSent = false;
};

class CModbusLink : public CSerialPort, public CDeviceNotifySink
{
public:
    explicit CModbusLink(BYTE address);
    ~CModbusLink() override;

    BOOL SetAddress(BYTE address);
    BYTE GetAddress() const { return m_frame[0]; }

    BOOL Open(int port, CWnd* owner, unsigned txSize, unsigned rxSize);
    void Close();
    BOOL Configure(unsigned baudRate, BYTE dataBits, BYTE stopBits, BYTE parity, unsigned timeout);
    void SetTimeout(unsigned milliseconds);
    BOOL SendFrame(const BYTE* frame, int length);
    BOOL ReceiveFrame(unsigned expectedCount);
    static void OnLinkByteReceived(CSerialPort* port, BYTE byte);
    // A byte the port handed to no exchange: shown by the trace as dropped.
    static void OnUnclaimedByte(CSerialPort* port, BYTE byte);
    // On the device notifier's thread: an arrival re-opens the USB connection on
    // the first drive that can be opened.
    void OnDeviceChange(UINT message, WPARAM event, LPARAM data) override;

    // Standard requests. data / objects receive at most dataSize / objectsSize bytes;
    // byteCount and objectCount tell how much was actually handed back.
    BOOL ReadData(BYTE function, WORD start, WORD quantity, BYTE& byteCount, BYTE* data, std::size_t dataSize);
    BOOL ReadDeviceId(BYTE readCode, BYTE objectId, BYTE& conformity, BYTE& moreFollows, BYTE& nextObjectId,
                      BYTE& objectCount, BYTE* objects, std::size_t objectsSize);
    BOOL ReadDeviceIdText(BYTE readCode, BYTE objectId, int& objectCount, std::string& text);

    // Bootloader commands.
    BOOL SendRunMode();
    BOOL PreparePage(BOOL flag, BYTE target, DWORD address, DWORD length, BYTE& status);
    BOOL WriteBlock(BYTE function, const BYTE* data, BYTE n);
    BOOL WriteData(BYTE function, const BYTE* data, int length);
    BOOL WriteDataWithProgress(BYTE function, const BYTE* data, int length, CProgressDlg& window);

    // Download procedures (ImageDownload.cpp, PackageTransfer.cpp).
    // driveIdFirmware: the Download command's finding that the image names itself
    // with a drive identification text; it selects how programming mode is entered.
    BOOL DownloadImage(const std::vector<BYTE>& image, int equipment, BOOL driveIdFirmware);
    BOOL TransferFile(const std::string& path, CTransferDlg& window);
    BOOL WriteFileData(BYTE function, const BYTE* data, int length, CTransferDlg& window);

    // Every frame sent and every reply taken from now on is told to trace (not
    // owned; nullptr: none), on the thread that runs the requests.
    void SetTrace(ILinkTrace* trace) { m_pTrace = trace; }
    const LinkTransferCounts& GetTransferCounts() const { return m_counts; }

    int GetError() const { return m_nError; }
    BOOL IsUsb() const { return m_bUsb; }
    // Any thread. The USB connection's open state, and how often it has been
    // closed: a close that an arrival follows at once with a re-open is still
    // seen by comparing the count.
    BOOL IsUsbOpen() const { return m_usb.IsOpen(); }
    unsigned GetUsbCloseCount() const;
    const CUsbDevice& GetUsbDevice() const { return m_usb; }
    // Before Open: which drive the USB connection takes (the run's bound selection
    // until set), kept for the re-opens that follow a re-attach.
    void SelectUsbDevice(const UsbSelection& selection) { m_usb.m_selection = selection; }
    const BYTE* GetResponse() const { return m_pRxBuf.get(); }
    int GetResponseLength() const { return m_nRxLen; }

protected:
    // Cuts data into blocks of blockLength bytes from its start, the last holding what
    // remains, and sends each with WriteBlock, up to attempts times; FALSE at the first
    // block that is refused every time.
    BOOL WriteBlocks(BYTE function, const BYTE* data, int length, int blockLength, int attempts,
                     CBlockProgress progress = {});

    // Steps of DownloadImage (ImageDownload.cpp). EnterProgrammingMode: the first page
    // prepare and, when the drive refuses it, the way into programming mode the row and
    // the firmware call for; announced tells whether that prepare stands for the first
    // page.
    BOOL EnterProgrammingMode(CProgressDlg& window, const EquipmentRow& row, int imageLength, BOOL driveIdFirmware,
                              bool& announced);
    BOOL AwaitDriveReadiness(CProgressDlg& window);
    BOOL FollowUsbReattachment(CProgressDlg& window, unsigned closesBefore);
    BOOL WritePages(CProgressDlg& window, const EquipmentRow& row, const std::vector<BYTE>& image, bool announced);

    // Makes the transport of the given kind the one every request runs on.
    void SelectTransport(BOOL usb);
    // Starts a request: error and reply cleared, the frame in m_frame sent.
    BOOL BeginRequest(int length);
    // The common tail of the bootloader commands: send, and unless broadcast, wait for
    // and check the status reply. status receives offset 2 when a reply was evaluated.
    BOOL SendBootloaderFrame(int length, BYTE* status);
    BOOL RunBootloaderTail(BYTE* status);
    BOOL ExchangeRequest(int length);
    BOOL IsResponseIntact() const;
    // The last bootloader command failed on an answer that arrived but was garbled.
    bool m_bAnswerGarbled = false;
    // One past the last data byte of the response in m_pRxBuf (the CRC excluded on a
    // serial line): nothing at or beyond it may be read.
    int ResponseDataEnd() const;

    CUsbDevice m_usb;
    BOOL m_bUsb = FALSE;
    unsigned m_nTxSize = 0;
    unsigned m_nRxSize = 0;
    std::unique_ptr<BYTE[]> m_pRxBuf;
    int m_nRxLen = 0;
    BYTE m_frame[kFrameSize] = {};
    LinkTransferCounts m_counts;

    std::unique_ptr<CSerialLinkTransport> m_pSerialTransport;
    std::unique_ptr<CUsbLinkTransport> m_pUsbTransport;
    // The one in use: the serial one unless the link was opened on USB. A closed
    // link is a serial link whose port is closed.
    ILinkTransport* m_pTransport = nullptr;
    ILinkTrace* m_pTrace = nullptr;
    // When the traced request was handed to the transport.
    std::chrono::steady_clock::time_point m_traceStart{};

    // What the notifier calls: it reaches OnDeviceChange without the link's own
    // virtual dispatch, whose table the destructors of derived links rewrite while
    // the notifier may still be delivering. Destroyed after Close has stopped it.
    class CNotifyForwarder final : public CDeviceNotifySink
    {
    public:
        explicit CNotifyForwarder(CModbusLink* link) : m_pLink(link) {}
        void OnDeviceChange(UINT message, WPARAM event, LPARAM data) override
        {
            m_pLink->CModbusLink::OnDeviceChange(message, event, data);
        }

    private:
        CModbusLink* m_pLink;
    };
    CNotifyForwarder m_notifyForwarder{this};
};
