// The response path of the Modbus link on arbitrary bytes arriving after a
// request: the completion rule, the CRC, ReadData, ReadDeviceId, ReadDeviceIdText
// and the bootloader status, over a real pseudo-terminal (the serial transport,
// its monitor thread and receive buffer) and over the simulated USB bus.
//
// Input: byte 0 chooses the request (bits 0-2), the transport (bit 3: USB) and
// whether the serial answer gets its correct CRC appended (bit 4); bytes 1 and 2
// are the request's parameters; the rest is the answer the drive gives.

#include "FuzzSupport.h"

#include "CSimUsbDriver.h"
#include "link/CModbusLink.h"
#include "link/frame/ModbusFrame.h"
#include "serial/PortDevices.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {
constexpr unsigned kBufferSize = 512;
constexpr unsigned kTimeoutMs = 15;

using Bytes = std::vector<std::uint8_t>;

// The answer of the drive for the next request; taken once.
class CAnswer
{
public:
    void Arm(Bytes bytes)
    {
        std::lock_guard lock(m_mutex);
        m_bytes = std::move(bytes);
        m_bArmed = true;
    }
    bool Take(Bytes& bytes)
    {
        std::lock_guard lock(m_mutex);
        if (!m_bArmed)
            return false;
        m_bArmed = false;
        bytes = m_bytes;
        return true;
    }

private:
    std::mutex m_mutex;
    Bytes m_bytes;
    bool m_bArmed = false;
};

// The drive's side of a pseudo-terminal bound to COM1: every request read is
// answered with the armed answer, if any.
class CPtyDrive
{
public:
    CPtyDrive()
    {
        char name[256] = {};
        termios tio{};
        cfmakeraw(&tio);
        if (::openpty(&m_master, &m_slave, name, &tio, nullptr) != 0)
            std::abort();
        SetPortDevice(1, name);
        m_thread = std::thread([this] { Run(); });
    }
    ~CPtyDrive()
    {
        m_bStop = true;
        m_thread.join();
        ::close(m_master);
        ::close(m_slave);
    }
    CAnswer answer;

private:
    void Run()
    {
        while (!m_bStop) {
            pollfd p{m_master, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0)
                continue;
            std::uint8_t request[512];
            if (::read(m_master, request, sizeof request) <= 0)
                continue;
            Bytes bytes;
            if (answer.Take(bytes) && !bytes.empty())
                [[maybe_unused]] const ssize_t n = ::write(m_master, bytes.data(), bytes.size());
        }
    }
    int m_master = -1;
    int m_slave = -1;
    std::atomic<bool> m_bStop{false};
    std::thread m_thread;
};

struct CLinks
{
    CHeadlessDesktop desktop;
    CPtyDrive pty;
    CSimUsbDriver usbBus;
    CAnswer usbAnswer;
    std::unique_ptr<CModbusLink> serial;
    std::unique_ptr<CModbusLink> usb;

    CLinks()
    {
        desktop.SetKeepEvents(false);
        SetDesktop(&desktop);
        serial = std::make_unique<CModbusLink>(1);
        if (!serial->Open(1, nullptr, kBufferSize, kBufferSize) ||
            !serial->Configure(115200, 8, 0, 0, kTimeoutMs))
            std::abort();
        SetUsbDriver(&usbBus);
        SimUsbDriveSetup setup;
        setup.responder = [this](const std::uint8_t*, std::size_t) {
            Bytes bytes;
            usbAnswer.Take(bytes);
            return bytes;
        };
        usbBus.AttachDrive(setup);
        usb = std::make_unique<CModbusLink>(1);
        if (!usb->Open(kLinkUsbPortNumber, nullptr, kBufferSize, kBufferSize) ||
            !usb->Configure(0, 8, 0, 0, kTimeoutMs))
            std::abort();
    }
};

// The objects a ReadDeviceId handed back: each whole, all of them inside the buffer.
void CheckObjects(const BYTE* objects, std::size_t size, BYTE count)
{
    std::size_t at = 0;
    for (int i = 0; i < count; ++i) {
        FUZZ_CHECK(at + 2 <= size);
        at += 2 + objects[at + 1];
        FUZZ_CHECK(at <= size);
    }
}
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static CLinks links;
    if (size < 3)
        return 0;
    const BYTE op = data[0] & 7;
    const bool overUsb = data[0] & 8;
    const BYTE p1 = data[1];
    const BYTE p2 = data[2];
    Bytes answer(data + 3, data + size);
    if (!overUsb && (data[0] & 16)) {
        answer.resize(answer.size() + 2);
        AppendCrc16(answer.data(), static_cast<int>(answer.size() - 2));
    }
    if (overUsb)
        links.usbAnswer.Arm(answer);
    else
        links.pty.answer.Arm(answer);
    CModbusLink& link = overUsb ? *links.usb : *links.serial;

    // Buffers exactly as large as the caller says, so a write past one is seen.
    const std::size_t bufferSize = p2 % 300;
    auto buffer = std::make_unique<BYTE[]>(bufferSize ? bufferSize : 1);
    switch (op) {
    case 0:
    case 1: {
        const BYTE function = static_cast<BYTE>(1 + p1 % 4);
        const WORD quantity = static_cast<WORD>(1 + p1 / 4);
        BYTE byteCount = 0;
        if (link.ReadData(function, 0, quantity, byteCount, buffer.get(), bufferSize))
            FUZZ_CHECK(byteCount <= bufferSize || (function > 2 && byteCount == bufferSize + 1));
        break;
    }
    case 2:
    case 3: {
        BYTE conformity, more, next, count;
        if (link.ReadDeviceId(static_cast<BYTE>(1 + p1 % 4), p1, conformity, more, next, count, buffer.get(),
                              bufferSize))
            CheckObjects(buffer.get(), bufferSize, count);
        break;
    }
    case 4: {
        int count = 0;
        std::string text;
        // The objects fit 248 bytes with their two-byte headers; "\r\r\n" joins them.
        if (link.ReadDeviceIdText(static_cast<BYTE>(1 + p1 % 4), p1, count, text)) {
            FUZZ_CHECK(count >= 0 && count <= 124);
            FUZZ_CHECK(text.size() <= static_cast<std::size_t>(248 - 2 * count + 3 * std::max(count - 1, 0)));
        }
        break;
    }
    case 5: {
        BYTE status = 0;
        const BOOL ok = link.PreparePage(p1 & 1, p2, 0x1000, 0x100, status);
        FUZZ_CHECK(!ok || status == 0);
        break;
    }
    case 6: {
        const BYTE block[4] = {1, 2, 3, 4};
        (void)link.WriteBlock(0x48, block, sizeof block);
        break;
    }
    case 7:
        (void)link.SendRunMode();
        break;
    }
    FUZZ_CHECK(link.GetResponseLength() >= 0 && static_cast<unsigned>(link.GetResponseLength()) <= kBufferSize);
    // Nothing of this answer may be left for the next input.
    Bytes stale;
    links.usbAnswer.Take(stale);
    links.pty.answer.Take(stale);
    return 0;
}
