/*
 * Runs Modbus requests over a serial or a USB transport. Each request is built in the shared
 * m_frame, whose first byte keeps the slave address between calls, and goes out through
 * BeginRequest and SendFrame; ReceiveFrame puts the answer in m_pRxBuf, and ResponseDataEnd bounds
 * what is read from it. The reading requests use ExchangeRequest, the bootloader commands
 * RunBootloaderTail, which also deals with broadcasts and the status byte. Frame, buffer, length
 * and error are shared, so requests must run one at a time, after Open has made the buffer.
 */
#include "link/CModbusLink.h"

#include "link/CSerialLinkTransport.h"
#include "link/CUsbLinkTransport.h"
#include "link/ILinkTrace.h"
#include "link/frame/ModbusFrame.h"
#include "platform/CProgressDlg.h"
#include "platform/StopRequest.h"
#include "platform/Text.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {
constexpr BYTE kFunctionReadDeviceId = 0x2B;
constexpr BYTE kMeiReadDeviceId = 0x0E;
constexpr BYTE kFunctionRunMode = 0x43;
constexpr BYTE kFunctionPreparePage = 0x47;
constexpr std::size_t kDeviceIdObjectBuffer = 248;
}

CModbusLink::CModbusLink(BYTE address)
    : m_pSerialTransport(std::make_unique<CSerialLinkTransport>(*this)),
      m_pUsbTransport(std::make_unique<CUsbLinkTransport>(*this, m_usb, m_notifyForwarder)),
      m_pTransport(m_pSerialTransport.get())
{
    // A refused address falls back to 1, so the frame starts with a valid address whatever was
    // passed in.
    if (!SetAddress(address))
        m_frame[0] = 1;
    m_pfnReceive = &CModbusLink::OnLinkByteReceived;
    m_pfnUnclaimed = &CModbusLink::OnUnclaimedByte;
}

CModbusLink::~CModbusLink()
{
    // A trace may end before its link: what is left is not told.
    m_pTrace = nullptr;
    Close();
}

// Address 0 is accepted: the bootloader commands treat it as a broadcast, while ReadData and
// ReadDeviceId refuse it. A refused address leaves the previous one in force.
BOOL CModbusLink::SetAddress(BYTE address)
{
    if (address > kMaxSlaveAddress)
        return FALSE;
    m_frame[0] = address;
    return TRUE;
}

BOOL CModbusLink::Open(int port, CWnd* owner, unsigned txSize, unsigned rxSize)
{
    // A size of 0 still allocates one byte, so the pointer is not null after Open; m_nRxSize stays
    // 0 and ResponseDataEnd then clamps to 0.
    m_pRxBuf = std::make_unique<BYTE[]>(rxSize ? rxSize : 1);
    m_nRxLen = 0;
    m_nTxSize = txSize;
    m_nRxSize = rxSize;
    const BOOL usb = port == kLinkUsbPortNumber;
    ILinkTransport& transport = usb ? static_cast<ILinkTransport&>(*m_pUsbTransport) : *m_pSerialTransport;
    if (!transport.Open(port, owner, txSize, rxSize))
        return FALSE;
    // A serial port opened beside a USB link stays unused, as it always was.
    if (usb)
        SelectTransport(TRUE);
    return TRUE;
}

// Changes only which transport later calls go to; it neither opens nor closes one.
void CModbusLink::SelectTransport(BOOL usb)
{
    m_bUsb = usb;
    m_pTransport = usb ? static_cast<ILinkTransport*>(m_pUsbTransport.get()) : m_pSerialTransport.get();
}

void CModbusLink::Close()
{
    m_pTransport->Close();
    // What came after the last answer, until the line was closed.
    m_pTransport->TraceDropped(m_pTrace);
    // Must come after the two calls above: they act on the selected transport, and switching first
    // would leave an open USB link unclosed and its dropped bytes untold.
    SelectTransport(FALSE);
    m_pRxBuf.reset();
    m_nRxLen = 0;
    m_nTxSize = 0;
    m_nRxSize = 0;
}

void CModbusLink::OnDeviceChange(UINT message, WPARAM event, LPARAM data)
{
    m_pUsbTransport->OnDeviceChange(message, event, data);
}

unsigned CModbusLink::GetUsbCloseCount() const
{
    return m_pUsbTransport->GetCloseCount();
}

BOOL CModbusLink::Configure(unsigned baudRate, BYTE dataBits, BYTE stopBits, BYTE parity, unsigned timeout)
{
    return m_pTransport->Configure(baudRate, dataBits, stopBits, parity, timeout);
}

void CModbusLink::SetTimeout(unsigned milliseconds)
{
    m_pTransport->SetTimeout(milliseconds);
}

BOOL CModbusLink::SendFrame(const BYTE* frame, int length)
{
    m_nRecvCount.store(0);
    // What came since the last reply was taken belongs before this request.
    m_pTransport->TraceDropped(m_pTrace);
    // Once the user has asked to stop, nothing more goes to the drive.
    if (IsStopRequested())
        return FALSE;
    if (!m_pTrace) [[likely]]
        return m_pTransport->Send(frame, length);
    // Taken before the send, so the elapsed time that ReceiveFrame reports covers sending as well
    // as waiting.
    m_traceStart = std::chrono::steady_clock::now();
    const BOOL sent = m_pTransport->Send(frame, length);
    // A request that failed to go out is traced too, with bSent telling the difference.
    LinkTraceSend traced = m_pTransport->TraceRequest(frame, length);
    traced.bSent = sent != FALSE;
    m_pTrace->OnSend(traced);
    return sent;
}

BOOL CModbusLink::ReceiveFrame(unsigned expectedCount)
{
    // The result is held until both trace calls are done, so a failed or partial answer reaches
    // the trace as well. Callers still check the integrity themselves.
    const BOOL ok = m_pTransport->Receive(expectedCount, m_pRxBuf.get(), m_nRxSize, m_nRxLen);
    if (m_pTrace) [[unlikely]] {
        LinkTraceReply reply = m_pTransport->TraceReply(m_pRxBuf.get(), m_nRxLen, expectedCount);
        const auto elapsed = std::chrono::steady_clock::now() - m_traceStart;
        reply.elapsedMs = std::chrono::duration<double, std::milli>(elapsed).count();
        reply.error = m_nError;
        m_pTrace->OnReceive(reply);
    }
    // Frames the wait passed over as not its answer, after the one it took.
    m_pTransport->TraceDropped(m_pTrace);
    return ok;
}

// The cast holds because the port handed in is this link itself, which installed the callback in
// its constructor.
void CModbusLink::OnLinkByteReceived(CSerialPort* port, BYTE byte)
{
    // The transport appends the byte, checks that the frame it starts answers the
    // request in flight, and applies the completion rule to it.
    static_cast<CModbusLink*>(port)->m_pSerialTransport->OnByteReceived(byte);
}

void CModbusLink::OnUnclaimedByte(CSerialPort* port, BYTE byte)
{
    static_cast<CModbusLink*>(port)->m_pSerialTransport->OnUnclaimedByte(byte);
}

// Index just past the answer's last data byte, as the active transport reckons it, held within the
// receive buffer. Parsers compare against it before they read a byte; without a buffer it is 0.
int CModbusLink::ResponseDataEnd() const
{
    if (!m_pRxBuf)
        return 0;
    const int end = m_pTransport->DataEnd(m_nRxLen);
    return std::clamp(end, 0, static_cast<int>(m_nRxSize));
}

// ---- standard requests ------------------------------------------------------------

BOOL CModbusLink::BeginRequest(int length)
{
    // Cleared before sending, so a request that is stopped or fails to go out does not show the
    // error, length or garbled flag of the one before.
    m_nError = 0;
    m_nRxLen = 0;
    m_bAnswerGarbled = false;
    return SendFrame(m_frame, length);
}

BOOL CModbusLink::IsResponseIntact() const
{
    return m_pTransport->CheckIntegrity(m_pRxBuf.get(), m_nRxLen);
}

// Sends the request built in m_frame and takes its answer, which must pass the
// transport's integrity check (-201).
BOOL CModbusLink::ExchangeRequest(int length)
{
    // The order matters: when nothing was sent, there is no wait for an answer.
    if (!BeginRequest(length) || !ReceiveFrame(0xFFFFFFFF))
        return FALSE;
    if (!IsResponseIntact()) {
        m_nError = kLinkCrcError;
        return FALSE;
    }
    return TRUE;
}

// Functions 1 and 2 hand back packed bits as they came; 3 and 4 hand back registers with the low
// byte first. The arguments are checked before the frame is changed, and byteCount is 0 unless
// something was handed back.
BOOL CModbusLink::ReadData(BYTE function, WORD start, WORD quantity, BYTE& byteCount, BYTE* data, std::size_t dataSize)
{
    byteCount = 0;
    if (data && dataSize)
        data[0] = 0;
    if (m_frame[0] == 0) {
        m_nError = kLinkBroadcastNotAllowed;
        return FALSE;
    }
    if (function < 1 || function > 4)
        return FALSE;
    // Both limits come to 250 data bytes, 2000 / 8 and 125 * 2, so the answer's byte count fits
    // its single byte.
    const unsigned limit = function <= 2 ? 2000 : 125;
    if (quantity == 0 || quantity > limit) {
        m_nError = kLinkArgumentOutOfRange;
        return FALSE;
    }
    m_frame[1] = function;
    m_frame[2] = static_cast<BYTE>(start >> 8);
    m_frame[3] = static_cast<BYTE>(start);
    m_frame[4] = static_cast<BYTE>(quantity >> 8);
    m_frame[5] = static_cast<BYTE>(quantity);
    if (!ExchangeRequest(AppendCrc16(m_frame, 6)))
        return FALSE;
    const int end = ResponseDataEnd();
    const BYTE* rx = m_pRxBuf.get();
    // An exception answer repeats the function code with the high bit set, 0x83 for function 3,
    // and the exception code follows. The caller gets these two bytes if its buffer has room for
    // them.
    if (end > 1 && (rx[1] & 0x80)) {
        if (data && dataSize >= 2) {
            byteCount = 2;
            data[0] = rx[1];
            data[1] = end > 2 ? rx[2] : 0;
        }
        m_nError = kLinkExceptionResponse;
        return FALSE;
    }
    if (end <= 2)
        return FALSE;  // no byte count: nothing that could be handed back
    // Never past what arrived nor past the caller's buffer.
    const std::size_t announced = rx[2];
    // Address, function and byte count come before the data; the check on end above keeps this
    // from going below zero.
    const std::size_t available = static_cast<std::size_t>(end - 3);
    std::size_t n = std::min({announced, available, data ? dataSize : 0});
    if (function <= 2) {
        if (n)
            std::memcpy(data, rx + 3, n);
    } else {
        // Half a register is not handed back. With 4 bytes announced and 3 arrived, n goes from 3
        // to 2, and byteCount below becomes 2.
        n &= ~std::size_t{1};
        for (std::size_t j = 0; j < n; j += 2) {
            // Registers arrive high byte first: 0x12 0x34 on the line becomes 0x34 0x12 in data.
            data[j + 1] = rx[3 + j];
            data[j] = rx[4 + j];
        }
    }
    // A whole answer reports its own byte count (an odd last register byte is dropped
    // by design); a cut one reports what was handed back.
    const bool whole = function <= 2 ? n == announced : n == (announced & ~std::size_t{1});
    byteCount = static_cast<BYTE>(whole ? announced : n);
    return TRUE;
}

// Hands the objects back as they stand in the answer: an id byte, a length byte, then the value.
// The list may be shorter than the drive announced, so callers go by objectCount.
BOOL CModbusLink::ReadDeviceId(BYTE readCode, BYTE objectId, BYTE& conformity, BYTE& moreFollows, BYTE& nextObjectId,
                               BYTE& objectCount, BYTE* objects, std::size_t objectsSize)
{
    conformity = moreFollows = nextObjectId = objectCount = 0;
    if (objects && objectsSize)
        objects[0] = 0;
    if (m_frame[0] == 0) {
        m_nError = kLinkBroadcastNotAllowed;
        return FALSE;
    }
    if (readCode < 1 || readCode > 4) {
        m_nError = kLinkArgumentOutOfRange;
        return FALSE;
    }
    m_frame[1] = kFunctionReadDeviceId;
    m_frame[2] = kMeiReadDeviceId;
    m_frame[3] = readCode;
    m_frame[4] = objectId;
    if (!ExchangeRequest(AppendCrc16(m_frame, 5)))
        return FALSE;
    const int end = ResponseDataEnd();
    const BYTE* rx = m_pRxBuf.get();
    if (end > 1 && (rx[1] & 0x80)) {
        // Up to three bytes from the function code on, with 0 for those that did not arrive.
        // objectCount stays 0, so the error code is what tells them from objects.
        for (int i = 0; i < 3 && static_cast<std::size_t>(i) < objectsSize && objects; ++i)
            objects[i] = 1 + i < end ? rx[1 + i] : 0;
        m_nError = kLinkExceptionResponse;
        return FALSE;
    }
    if (end < 8)
        return FALSE;  // the header of the object list did not arrive
    conformity = rx[4];
    moreFollows = rx[5];
    nextObjectId = rx[6];
    // Objects are handed back whole, as many as arrived and fit the caller's buffer;
    // objectCount says how many that is.
    const int announced = rx[7];
    std::size_t at = 0;
    int p = 8;
    int copied = 0;
    // The second condition makes sure the id and length bytes have arrived before the length is
    // read.
    while (copied < announced && p + 2 <= end) {
        const int m = rx[p + 1];
        // A value of 5 bytes takes 7. With p at 15 and end at 20 it would reach 22, so the loop
        // stops and the object is left out.
        const std::size_t size = static_cast<std::size_t>(m) + 2;
        if (p + static_cast<int>(size) > end || !objects || at + size > objectsSize)
            break;
        std::memcpy(objects + at, rx + p, size);
        at += size;
        p += static_cast<int>(size);
        ++copied;
    }
    objectCount = static_cast<BYTE>(copied);
    return TRUE;
}

// Joins the values into one text, each cut at its first zero byte. Both outputs stay empty when
// the request fails.
BOOL CModbusLink::ReadDeviceIdText(BYTE readCode, BYTE objectId, int& objectCount, std::string& text)
{
    objectCount = 0;
    text.clear();
    BYTE objects[kDeviceIdObjectBuffer];
    BYTE conformity, moreFollows, nextObjectId, count;
    if (!ReadDeviceId(readCode, objectId, conformity, moreFollows, nextObjectId, count, objects, sizeof objects))
        return FALSE;
    std::size_t p = 0;
    for (int i = 0; i < count; ++i) {
        // Needs no bounds check, because ReadDeviceId counts only objects it has copied whole.
        const std::size_t m = objects[p + 1];
        const BYTE* value = objects + p + 2;
        const std::size_t shown = std::find(value, value + m, BYTE{0}) - value;
        text.append(reinterpret_cast<const char*>(value), shown);
        if (i + 1 < count)
            text += "\r\r\n";
        // Steps by the full length, not by what was shown: a value of 4 bytes with 2 characters
        // and 2 zeros still moves p on by 6.
        p += m + 2;
    }
    objectCount = count;
    return TRUE;
}

// ---- bootloader commands ----------------------------------------------------------

BOOL CModbusLink::SendBootloaderFrame(int length, BYTE* status)
{
    if (!BeginRequest(length))
        return FALSE;
    return RunBootloaderTail(status);
}

// Takes the answer to a command already sent. TRUE means a broadcast, or an intact answer whose
// status byte is 0; a non-zero status gives FALSE without an error code being set here. The
// caller's status is written only when that byte arrived, which is why PreparePage clears it
// first.
BOOL CModbusLink::RunBootloaderTail(BYTE* status)
{
    if (m_frame[0] == 0) {
        // A broadcast has no answer; anything on the line is not ours.
        m_pTransport->DiscardInput();
        m_nRxLen = 0;
        return TRUE;
    }
    const BOOL received = ReceiveFrame(0xFFFFFFFF);
    if (!received || !IsResponseIntact()) {
        // True when an answer came but could not be used: it failed the integrity check with at
        // least one byte present, or the wait ended with kSerialResponseIncomplete. WriteBlocks
        // counts its resends by this.
        m_bAnswerGarbled = received ? m_nRxLen > 0 : m_nError == kSerialResponseIncomplete;
        return FALSE;
    }
    if (ResponseDataEnd() <= 2)
        return FALSE;  // no status byte arrived
    const BYTE value = m_pRxBuf[2];
    if (status)
        *status = value;
    return value == 0 ? TRUE : FALSE;
}

BOOL CModbusLink::PreparePage(BOOL flag, BYTE target, DWORD address, DWORD length, BYTE& status)
{
    status = 0;
    m_frame[1] = kFunctionPreparePage;
    m_frame[2] = 0x00;
    m_frame[3] = flag ? 1 : 0;
    m_frame[4] = target;
    // Both values go out high byte first: address 0x00012000 fills bytes 5 to 8 with 00 01 20 00.
    // The length takes 9 to 12, which makes 13 bytes before the CRC.
    for (int i = 0; i < 4; ++i) {
        m_frame[5 + i] = static_cast<BYTE>(address >> (24 - 8 * i));
        m_frame[9 + i] = static_cast<BYTE>(length >> (24 - 8 * i));
    }
    const int n = AppendCrc16(m_frame, 13);
    return SendBootloaderFrame(n, &status);
}

BOOL CModbusLink::WriteBlock(BYTE function, const BYTE* data, BYTE n)
{
    // The frame buffer holds 250 data bytes at most; more would write past it.
    if (n > kMaxBlockLength) {
        m_nError = kLinkArgumentOutOfRange;
        return FALSE;
    }
    m_frame[1] = function;
    m_frame[2] = 0x00;
    m_frame[3] = n;
    if (n)
        std::memcpy(m_frame + 4, data, n);
    const int length = AppendCrc16(m_frame, n + 4);
    return SendBootloaderFrame(length, nullptr);
}

// Sends the data in order and reports progress only after a block has succeeded. blockLength must
// be positive and no more than kMaxBlockLength, since n is narrowed to a BYTE before WriteBlock
// checks it. On failure the earlier blocks have already been sent.
BOOL CModbusLink::WriteBlocks(BYTE function, const BYTE* data, int length, int blockLength, int attempts,
                              CBlockProgress progress)
{
    for (int offset = 0; offset < length; offset += blockLength) {
        // The last block may be shorter: 600 bytes in blocks of 250 go out as 250, 250 and 100.
        const int n = std::min(blockLength, length - offset);
        int attempt = 0;
        while (!WriteBlock(function, data + offset, static_cast<BYTE>(n))) {
            // attempts includes the first send, so 1 means no resend. With 3, a block that keeps
            // failing is sent three times and adds 2 to nRetries.
            if (++attempt >= attempts)
                return FALSE;
            ++m_counts.nRetries;
            if (m_bAnswerGarbled)
                ++m_counts.nResentAfterGarbledAnswer;
        }
        ++m_counts.nBlocks;
        progress(offset + n, n);
    }
    return TRUE;
}

BOOL CModbusLink::WriteData(BYTE function, const BYTE* data, int length)
{
    // One attempt for each block: the first failure ends the transfer.
    return WriteBlocks(function, data, length, kDataBlockLength, 1);
}

BOOL CModbusLink::SendRunMode()
{
    CProgressDlg window(nullptr);
    window.m_progress.SendMessage(PBM_SETPOS, 0);
    window.m_progress.SendMessage(PBM_SETRANGE, 0, static_cast<LPARAM>(MAKELONG(0, 100)));
    window.m_text.SetWindowText("Sending run mode...");

    m_frame[1] = kFunctionRunMode;
    // Sending and waiting are separate calls here, unlike in SendBootloaderFrame, so that the bar
    // can be filled between them.
    if (!BeginRequest(AppendCrc16(m_frame, 2)))
        return FALSE;
    window.m_progress.SendMessage(PBM_SETPOS, 100);
    return RunBootloaderTail(nullptr);
}

BOOL CModbusLink::WriteDataWithProgress(BYTE function, const BYTE* data, int length, CProgressDlg& window)
{
    return WriteBlocks(function, data, length, kDataBlockLength, 1, [&](int written, int n) {
        // Moves the bar on from where it stands, so its range and start are the caller's to set;
        // the text counts this call's bytes alone.
        window.m_progress.SendMessage(PBM_DELTAPOS, static_cast<WPARAM>(n));
        window.m_text.SetWindowText(Format("%d of %d bytes transferred", written, length));
    });
}
