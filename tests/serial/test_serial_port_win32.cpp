// The Windows serial port. Cases without a port run anywhere; the ComPort cases
// need BRISEL_TEST_COM (a port number) naming a COM port with a simulated drive
// behind it (scripts/test-windows maps wine's COM1 to brisel-drive-sim's pty), and
// BRISEL_TEST_MODEL, the model the drive was started as.

#include "link/frame/ModbusFrame.h"
#include "serial/CSerialPort.h"
#include "serial/LineErrors.h"
#include "serial/LineSettings.h"
#include "serial/PortDevices.h"
#include "serial/PortDiagnosis.h"
#include "support/CHeadlessDesktop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {
using Bytes = std::vector<BYTE>;

Bytes WithCrc(Bytes frame)
{
    const std::uint16_t crc = CalcCrc16(frame.data(), static_cast<int>(frame.size()));
    frame.push_back(static_cast<BYTE>(crc & 0xFF));
    frame.push_back(static_cast<BYTE>(crc >> 8));
    return frame;
}

// Read Device Identification, object 1 (the identification text), read code 4.
const Bytes kIdentify = WithCrc({0x01, 0x2B, 0x0E, 0x04, 0x01});

class CTestPort : public CSerialPort
{
public:
    CTestPort() { m_pfnReceive = &CTestPort::Receive; }
    using CSerialPort::m_bMonitorRunning;
    using CSerialPort::m_lineErrors;
    using CSerialPort::m_waitHandles;
    using CSerialPort::m_hPort;
    using CSerialPort::m_hStopEvent;
    using CSerialPort::m_nCharGap;
    using CSerialPort::m_nError;
    using CSerialPort::m_nRecvCount;
    using CSerialPort::m_nResponseTimeout;
    using CSerialPort::m_pMonitorThread;
    using CSerialPort::m_pRecvBuf;

    // One exchange as the link makes it; the response's bytes, whatever the outcome.
    Bytes Exchange(const Bytes& request, bool& complete)
    {
        m_nRecvCount.store(0);
        complete = WritePort(request.data(), static_cast<unsigned>(request.size())) && WaitForResponse(0xFFFFFFFF);
        return Bytes(m_pRecvBuf.get(), m_pRecvBuf.get() + m_nRecvCount.load());
    }

private:
    static void Receive(CSerialPort* port, BYTE byte)
    {
        AppendReceivedByte(port, byte);
        auto* self = static_cast<CTestPort*>(port);
        if (IsResponseComplete(self->m_pRecvBuf.get(), static_cast<int>(self->m_nRecvCount.load())))
            self->m_bResponseComplete.store(1);
    }
};

class SerialPortWin32Test : public ::testing::Test
{
protected:
    void SetUp() override { SetDesktop(&m_desktop); }
    void TearDown() override
    {
        SetDesktop(nullptr);
        for (int port = kFirstComPort; port <= kLastComPort; ++port)
            SetPortDevice(port, "");
    }
    CHeadlessDesktop m_desktop;
};

TEST_F(SerialPortWin32Test, ComPortsAreTheDeviceNamespacesNames)
{
    EXPECT_EQ(GetPortDevice(1), "\\\\.\\COM1");
    EXPECT_EQ(GetPortDevice(8), "\\\\.\\COM8");
    EXPECT_EQ(GetPortDevice(0), "");
    EXPECT_EQ(GetPortDevice(9), "");
    EXPECT_FALSE(IsPortDeviceBound(1));
}

// A name that is no device, and a device that is no serial port (NUL takes every
// byte and answers nothing): refused, with nothing left behind and no box.
TEST_F(SerialPortWin32Test, OpenRefusesWhatIsNoPortAndLeavesNothingBehind)
{
    struct Case
    {
        const char* device;
        DWORD error;
        const char* told;
    };
    for (const Case& c : {Case{"\\\\.\\BriselNoSuchPort", ERROR_FILE_NOT_FOUND, "there is no such port"},
                          Case{"NUL", ERROR_INVALID_FUNCTION, "not a serial device"}}) {
        SCOPED_TRACE(c.device);
        SetPortDevice(3, c.device);
        CTestPort port;
        EXPECT_FALSE(port.OpenPort(3, nullptr, 512, 512));
        EXPECT_EQ(port.m_nError, -1);
        EXPECT_EQ(port.GetOpenErrno(), static_cast<int>(c.error));
        EXPECT_EQ(port.m_hPort, INVALID_HANDLE_VALUE);
        EXPECT_EQ(port.m_hStopEvent, nullptr);
        EXPECT_EQ(port.m_pRecvBuf, nullptr);
        EXPECT_EQ(port.m_pMonitorThread, nullptr);
        EXPECT_EQ(port.m_bMonitorRunning.load(), 0);
        EXPECT_NE(DescribeSerialOpenFailure(c.device, port.GetOpenErrno()).find(c.told), std::string::npos)
            << DescribeSerialOpenFailure(c.device, port.GetOpenErrno());
        int error = 0;
        EXPECT_FALSE(ProbeSerialDevice(c.device, &error));
        EXPECT_EQ(error, static_cast<int>(c.error));
        port.ClosePort();
        port.ClosePort();
    }
    EXPECT_TRUE(m_desktop.BoxTexts().empty());
}

TEST_F(SerialPortWin32Test, AClosedPortRefusesConfigurationAndRequests)
{
    CTestPort port;
    EXPECT_FALSE(port.ConfigurePort(9600, 8, 0, 2, 100));
    EXPECT_EQ(port.m_nError, -1);
    EXPECT_EQ(port.m_nResponseTimeout, 100u) << "taken over even so";
    const BYTE byte = 0;
    EXPECT_FALSE(port.WritePort(&byte, 1));
    EXPECT_EQ(port.m_nError, -1);
    EXPECT_EQ(m_desktop.BoxTexts(), std::vector<std::string>{"INVALID PORT --> CSerialPort::WritePort"});
    EXPECT_FALSE(port.WaitForResponse(0xFFFFFFFF)) << "the refusal ends the wait at once";
}

// Windows' own words, and what to do about them.
TEST_F(SerialPortWin32Test, OpenFailuresGetTheSystemsTextAndAdvice)
{
    struct Case
    {
        DWORD error;
        const char* advice;
        const char* shortText;
    };
    for (const Case& c : {Case{ERROR_ACCESS_DENIED, "another program holds the port", "In use by another program"},
                          Case{ERROR_SHARING_VIOLATION, "another program holds the port", "In use by another program"},
                          Case{ERROR_FILE_NOT_FOUND, "install its driver", "No such port: adapter or driver missing"},
                          Case{ERROR_INVALID_FUNCTION, "not a serial device", "Not a serial port"}}) {
        SCOPED_TRACE(c.error);
        const std::string text = DescribeSerialOpenFailure("\\\\.\\COM4", static_cast<int>(c.error));
        EXPECT_NE(text.find(c.advice), std::string::npos) << text;
        EXPECT_EQ(DescribeSerialOpenFailureShort("\\\\.\\COM4", static_cast<int>(c.error)), c.shortText);
    }
    // The system's text leads, without its line break.
    const std::string denied = DescribeSerialOpenFailure("\\\\.\\COM4", ERROR_ACCESS_DENIED);
    EXPECT_EQ(denied.find('\n'), std::string::npos);
    EXPECT_GT(denied.find(';'), 0u);
    EXPECT_EQ(DescribeSerialOpenFailureShort("\\\\.\\COM4", ERROR_NOT_ENOUGH_MEMORY), "");
}

TEST_F(SerialPortWin32Test, LineSettingsTheLineCannotHaveAreNamedWithoutAPort)
{
    // The device control block's own rules, before any driver is asked.
    EXPECT_EQ(DescribeRefusedSetting(LineSetting::StopBits, 9600, 8, 1, 0), "the port cannot take 1.5 stop bits");
    EXPECT_EQ(DescribeRefusedSetting(LineSetting::StopBits, 9600, 5, 2, 0),
              "the port cannot take 2 stop bits with 5 data bits");
    const std::string state = DescribeRefusedSetting(LineSetting::State, 9600, 8, 0, 0, ERROR_ACCESS_DENIED);
    EXPECT_EQ(state.rfind("the line settings cannot be read or written (", 0), 0u) << state;
    EXPECT_EQ(state.find('\n'), std::string::npos);
}

// What another program may leave in a port, one field at a time and all at once:
// the line the link runs on has none of it, and keeps rate, framing and the special
// characters as found.
TEST(TransparentLineTest, ClearsWhatAnotherProgramLeftAndKeepsTheRest)
{
    DCB plain{};
    plain.DCBlength = sizeof plain;
    plain.BaudRate = 19200;
    plain.ByteSize = 7;
    plain.Parity = ODDPARITY;
    plain.StopBits = TWOSTOPBITS;
    plain.XonChar = 0x11;
    plain.XoffChar = 0x13;
    plain.EvtChar = 0x7E;
    plain.XonLim = 100;
    struct Case
    {
        const char* name;
        void (*preset)(DCB&);
    };
    const Case cases[] = {
        {"nothing", [](DCB&) {}},
        {"XON/XOFF out", [](DCB& d) { d.fOutX = TRUE; }},
        {"XON/XOFF in", [](DCB& d) { d.fInX = TRUE; }},
        {"CTS flow", [](DCB& d) { d.fOutxCtsFlow = TRUE; }},
        {"DSR flow", [](DCB& d) { d.fOutxDsrFlow = TRUE; }},
        {"DSR sensitivity", [](DCB& d) { d.fDsrSensitivity = TRUE; }},
        {"NUL stripping", [](DCB& d) { d.fNull = TRUE; }},
        {"abort on error", [](DCB& d) { d.fAbortOnError = TRUE; }},
        {"error character", [](DCB& d) { d.fErrorChar = TRUE; d.ErrorChar = '?'; }},
        {"DTR off", [](DCB& d) { d.fDtrControl = DTR_CONTROL_DISABLE; }},
        {"DTR handshake", [](DCB& d) { d.fDtrControl = DTR_CONTROL_HANDSHAKE; }},
        {"RTS off", [](DCB& d) { d.fRtsControl = RTS_CONTROL_DISABLE; }},
        {"RTS handshake", [](DCB& d) { d.fRtsControl = RTS_CONTROL_HANDSHAKE; }},
        {"RTS toggle", [](DCB& d) { d.fRtsControl = RTS_CONTROL_TOGGLE; }},
        {"text mode", [](DCB& d) { d.fBinary = FALSE; d.fParity = FALSE; }},
        {"all of it", [](DCB& d) {
             d.fOutX = d.fInX = d.fOutxCtsFlow = d.fOutxDsrFlow = d.fDsrSensitivity = TRUE;
             d.fNull = d.fAbortOnError = d.fErrorChar = TRUE;
             d.fDtrControl = DTR_CONTROL_HANDSHAKE;
             d.fRtsControl = RTS_CONTROL_HANDSHAKE;
         }},
    };
    for (const Case& c : cases) {
        for (const bool toggle : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (toggle ? ", RS-485" : ""));
            DCB found = plain;
            c.preset(found);
            const DCB line = TransparentLine(found, toggle);
            EXPECT_TRUE(line.fBinary);
            EXPECT_TRUE(line.fParity);
            EXPECT_FALSE(line.fOutX);
            EXPECT_FALSE(line.fInX);
            EXPECT_FALSE(line.fOutxCtsFlow);
            EXPECT_FALSE(line.fOutxDsrFlow);
            EXPECT_FALSE(line.fDsrSensitivity);
            EXPECT_FALSE(line.fNull);
            EXPECT_FALSE(line.fAbortOnError);
            EXPECT_FALSE(line.fErrorChar);
            EXPECT_EQ(line.fDtrControl, static_cast<DWORD>(DTR_CONTROL_ENABLE));
            EXPECT_EQ(line.fRtsControl, static_cast<DWORD>(toggle ? RTS_CONTROL_TOGGLE : RTS_CONTROL_ENABLE));
            EXPECT_EQ(line.BaudRate, 19200u);
            EXPECT_EQ(line.ByteSize, 7);
            EXPECT_EQ(line.Parity, ODDPARITY);
            EXPECT_EQ(line.StopBits, TWOSTOPBITS);
            EXPECT_EQ(line.XonChar, 0x11);
            EXPECT_EQ(line.XoffChar, 0x13);
            EXPECT_EQ(line.EvtChar, 0x7E);
            EXPECT_EQ(line.XonLim, 100);
            EXPECT_EQ(line.DCBlength, sizeof(DCB));
        }
    }
}

// A write may take twice its time on the wire and a second more, at every rate the
// CLI takes; reads still return at once.
TEST(TransparentLineTest, WritesAreBoundedByTheirTimeOnTheWire)
{
    COMMTIMEOUTS found{};
    found.ReadIntervalTimeout = MAXDWORD;
    for (const unsigned baud : kSettableBaudRates) {
        SCOPED_TRACE(baud);
        const COMMTIMEOUTS t = WriteTimeouts(found, baud);
        EXPECT_EQ(t.ReadIntervalTimeout, MAXDWORD);
        EXPECT_EQ(t.ReadTotalTimeoutMultiplier, 0u);
        EXPECT_EQ(t.ReadTotalTimeoutConstant, 0u);
        // 512 bytes of 12 bits: the longest request there is.
        const double wireMs = 512.0 * 12 * 1000 / baud;
        const double boundMs = 512.0 * t.WriteTotalTimeoutMultiplier + t.WriteTotalTimeoutConstant;
        EXPECT_GE(boundMs, 2 * wireMs + 1000);
        EXPECT_LE(boundMs, 2 * wireMs + 1000 + 2 * 512 + 1);
        EXPECT_GT(t.WriteTotalTimeoutConstant, 0u) << "never unbounded";
    }
}

// Each ClearCommError that reports an error adds one of its kind; what is no
// line error adds nothing.
TEST(LineErrorTest, CommErrorFlagsAreCountedByKind)
{
    struct Case
    {
        DWORD flags;
        LineErrorCounts added;
    };
    const Case cases[] = {
        {0, {0, 0, 0}},
        {CE_FRAME, {1, 0, 0}},
        {CE_RXPARITY, {0, 1, 0}},
        {CE_OVERRUN, {0, 0, 1}},
        {CE_RXOVER, {0, 0, 1}},
        {CE_OVERRUN | CE_RXOVER, {0, 0, 1}},
        {CE_FRAME | CE_RXPARITY | CE_OVERRUN, {1, 1, 1}},
        {CE_BREAK | CE_TXFULL, {0, 0, 0}},
    };
    CLineErrorTally tally;
    LineErrorCounts expected;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        tally.AddCommErrors(c.flags);
        expected.framing += c.added.framing;
        expected.parity += c.added.parity;
        expected.overrun += c.added.overrun;
        EXPECT_EQ(tally.Counts(), expected);
    }
    EXPECT_EQ(DescribeLineErrors(tally.Counts()), "line errors: framing 2, parity 2, overrun 4");
    tally.Reset();
    EXPECT_FALSE(tally.Counts().Any());
}

// A cancelled transfer is over when FinishCancelledIo returns: what arrives after
// it is not written into the buffer the transfer had (a pipe's pending read here).
TEST(CancelledIoTest, APendingReadIsOverWhenItsCancelReturns)
{
    const std::string name = "\\\\.\\pipe\\brisel-cancel-" + std::to_string(GetCurrentProcessId());
    const HANDLE server = CreateNamedPipeA(name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                           PIPE_TYPE_BYTE | PIPE_WAIT, 1, 64, 64, 0, nullptr);
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    const HANDLE client = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(client, INVALID_HANDLE_VALUE);
    OVERLAPPED record{};
    record.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    BYTE buffer[8] = {};
    DWORD done = 0;
    ASSERT_FALSE(ReadFile(server, buffer, sizeof buffer, &done, &record));
    ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));

    FinishCancelledIo(server, record);
    EXPECT_TRUE(HasOverlappedIoCompleted(&record));
    EXPECT_EQ(record.Internal, static_cast<ULONG_PTR>(0xC0000120)) << "STATUS_CANCELLED";
    const BYTE late[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(client, late, sizeof late, &written, nullptr));
    Sleep(50);
    EXPECT_EQ(Bytes(buffer, buffer + sizeof buffer), Bytes(sizeof buffer, 0));
    CloseHandle(record.hEvent);
    CloseHandle(client);
    CloseHandle(server);
}

// ---- on a COM port with a simulated drive behind it ----

class ComPortTest : public SerialPortWin32Test
{
protected:
    void SetUp() override
    {
        SerialPortWin32Test::SetUp();
        const char* port = std::getenv("BRISEL_TEST_COM");
        const char* model = std::getenv("BRISEL_TEST_MODEL");
        if (!port || !model)
            GTEST_SKIP() << "no COM port with a simulated drive (BRISEL_TEST_COM, BRISEL_TEST_MODEL)";
        m_nPort = std::atoi(port);
        m_strModel = model;
        ASSERT_GE(m_nPort, kFirstComPort);
        ASSERT_LE(m_nPort, kLastComPort);
    }

    // The identification reply: address, function, MEI type, the object's text, CRC.
    void ExpectIdentification(const Bytes& reply)
    {
        ASSERT_GE(reply.size(), 10u);
        EXPECT_EQ(reply[0], 0x01);
        EXPECT_EQ(reply[1], 0x2B);
        EXPECT_EQ(reply[2], 0x0E);
        const std::uint16_t crc = CalcCrc16(reply.data(), static_cast<int>(reply.size() - 2));
        EXPECT_EQ(reply[reply.size() - 2], crc & 0xFF);
        EXPECT_EQ(reply[reply.size() - 1], crc >> 8);
        const std::string text(reply.begin(), reply.end());
        EXPECT_NE(text.find(m_strModel), std::string::npos) << "the drive names its model";
    }

    int m_nPort = 0;
    std::string m_strModel;
};

TEST_F(ComPortTest, ConfiguresTheLineAndIdentifiesTheDrive)
{
    CTestPort port;
    ASSERT_TRUE(port.OpenPort(m_nPort, nullptr, 512, 512)) << DescribeSerialOpenFailure("", port.GetOpenErrno());
    EXPECT_EQ(port.m_nError, 0);
    EXPECT_EQ(port.m_bMonitorRunning.load() || port.m_pMonitorThread != nullptr, true);
    ASSERT_TRUE(port.ConfigurePort(9600, 8, 0, 2, 100));
    EXPECT_EQ(port.GetRefusedSetting(), LineSetting::None);
    EXPECT_EQ(port.m_nCharGap, 27u);
    EXPECT_EQ(port.m_nResponseTimeout, 100u);
    ASSERT_TRUE(port.ConfigurePort(19200, 8, 0, 2, 100))
        << DescribeRefusedSetting(port.GetRefusedSetting(), 19200, 8, 0, 2, port.GetLineErrno());
    EXPECT_EQ(port.m_nCharGap, 14u);
    ASSERT_TRUE(port.ConfigurePort(38400, 8, 0, 2, 100));
    EXPECT_EQ(port.m_nCharGap, 7u);

    bool complete = false;
    const Bytes reply = port.Exchange(kIdentify, complete);
    EXPECT_TRUE(complete) << "error " << port.m_nError << ", " << reply.size() << " bytes";
    ExpectIdentification(reply);
    port.ClosePort();
    EXPECT_EQ(port.m_hPort, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(m_desktop.BoxTexts().empty());
}

// Bytes that come in while the monitor thread is between reading the queue and
// waiting again must not wait for the next byte: many exchanges in a row, each one
// complete and whole.
TEST_F(ComPortTest, EveryExchangeOfALongRunIsCompleteAndWhole)
{
    CTestPort port;
    ASSERT_TRUE(port.OpenPort(m_nPort, nullptr, 512, 512));
    ASSERT_TRUE(port.ConfigurePort(9600, 8, 0, 2, 1000));
    for (int i = 0; i < 40; ++i) {
        SCOPED_TRACE(i);
        bool complete = false;
        const Bytes reply = port.Exchange(kIdentify, complete);
        ASSERT_TRUE(complete) << "error " << port.m_nError << ", " << reply.size() << " bytes";
        ExpectIdentification(reply);
    }
}

// A request for another slave is answered by nobody: the wait ends after the
// timeout with -5, and the next request is answered again.
TEST_F(ComPortTest, NoAnswerEndsTheWaitAfterTheTimeout)
{
    CTestPort port;
    ASSERT_TRUE(port.OpenPort(m_nPort, nullptr, 512, 512));
    ASSERT_TRUE(port.ConfigurePort(9600, 8, 0, 2, 100));
    bool complete = true;
    const auto start = std::chrono::steady_clock::now();
    const Bytes reply = port.Exchange(WithCrc({0x05, 0x2B, 0x0E, 0x04, 0x01}), complete);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_FALSE(complete);
    EXPECT_EQ(port.m_nError, -5);
    EXPECT_TRUE(reply.empty());
    EXPECT_GE(waited, std::chrono::milliseconds(100));
    const Bytes again = port.Exchange(kIdentify, complete);
    EXPECT_TRUE(complete);
    ExpectIdentification(again);
}

// A second OpenPort on an open port is refused and leaves it working. A second
// program's open of the same COM port is refused by Windows (share mode 0); wine
// lets it through on a pty, so what is checked is that the first port keeps working
// whichever way it went.
TEST_F(ComPortTest, ASecondOpenLeavesTheOpenPortWorking)
{
    CTestPort port;
    ASSERT_TRUE(port.OpenPort(m_nPort, nullptr, 512, 512));
    ASSERT_TRUE(port.ConfigurePort(9600, 8, 0, 2, 1000));
    EXPECT_FALSE(port.OpenPort(m_nPort, nullptr, 512, 512));
    EXPECT_EQ(port.m_nError, -1);

    const HANDLE other = OpenSerialDevice(GetPortDevice(m_nPort));
    if (other == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        EXPECT_TRUE(error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION) << error;
    } else {
        CloseSerialDevice(other);
    }

    bool complete = false;
    const Bytes reply = port.Exchange(kIdentify, complete);
    EXPECT_TRUE(complete);
    ExpectIdentification(reply);
}

// Closing while the monitor thread waits is prompt, and the port opens again with
// fresh events.
TEST_F(ComPortTest, ClosesPromptlyAndOpensAgain)
{
    CTestPort port;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(port.OpenPort(m_nPort, nullptr, 512, 512));
        ASSERT_TRUE(port.ConfigurePort(9600, 8, 0, 2, 1000));
        bool complete = false;
        ExpectIdentification(port.Exchange(kIdentify, complete));
        EXPECT_TRUE(complete);
        const auto start = std::chrono::steady_clock::now();
        port.ClosePort();
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
        EXPECT_EQ(port.m_bMonitorRunning.load(), 0);
        EXPECT_EQ(port.m_hStopEvent, nullptr);
    }
}

// Read Holding Registers, register 24: the drive started with --register24 4881
// answers 0x13 0x11, XOFF and XON.
const Bytes kReadRegister24 = WithCrc({0x01, 0x03, 0x00, 0x18, 0x00, 0x01});

// Sets what another program may leave in a port on a handle of its own; what the
// driver kept of it is the answer (wine keeps what termios can hold).
DCB PresetLine(const std::string& device, void (*preset)(DCB&))
{
    DCB kept{};
    kept.DCBlength = sizeof kept;
    const HANDLE handle = OpenSerialDevice(device);
    EXPECT_NE(handle, INVALID_HANDLE_VALUE) << device;
    if (handle == INVALID_HANDLE_VALUE)
        return kept;
    DCB line{};
    line.DCBlength = sizeof line;
    EXPECT_TRUE(GetCommState(handle, &line));
    preset(line);
    EXPECT_TRUE(SetCommState(handle, &line));
    EXPECT_TRUE(GetCommState(handle, &kept));
    CloseSerialDevice(handle);
    return kept;
}

DCB LineOf(const std::string& device)
{
    DCB line{};
    line.DCBlength = sizeof line;
    const HANDLE handle = OpenSerialDevice(device);
    if (handle != INVALID_HANDLE_VALUE) {
        GetCommState(handle, &line);
        CloseSerialDevice(handle);
    }
    return line;
}

void LeaveFlowControl(DCB& d)
{
    d.fOutX = d.fInX = TRUE;
    d.fOutxCtsFlow = TRUE;
    d.fRtsControl = RTS_CONTROL_HANDSHAKE;
    d.fNull = TRUE;
    d.fDsrSensitivity = TRUE;
    d.fAbortOnError = TRUE;
}

void LeavePlainLine(DCB& d)
{
    d = TransparentLine(d, false);
}

// A port another program left with XON/XOFF, CTS flow and NUL stripping on: the
// link's line has none of it once configured (an answer holding 0x13 0x11 comes
// whole), and the port is left as found at close.
TEST_F(ComPortTest, ALineLeftWithFlowControlIsTransparentAndFoundAgainAfterClose)
{
    const std::string device = GetPortDevice(m_nPort);
    const DCB preset = PresetLine(device, &LeaveFlowControl);
    // What the fixture relies on: the driver kept software and hardware flow control.
    ASSERT_TRUE(preset.fOutX || preset.fInX);
    ASSERT_TRUE(preset.fOutxCtsFlow);

    CTestPort port;
    ASSERT_TRUE(port.OpenPort(m_nPort, nullptr, 512, 512));
    ASSERT_TRUE(port.ConfigurePort(38400, 8, 0, 2, 500));
    DCB now{};
    now.DCBlength = sizeof now;
    ASSERT_TRUE(GetCommState(port.m_hPort, &now));
    EXPECT_TRUE(now.fBinary);
    EXPECT_FALSE(now.fOutX);
    EXPECT_FALSE(now.fInX);
    EXPECT_FALSE(now.fOutxCtsFlow);
    EXPECT_FALSE(now.fOutxDsrFlow);
    EXPECT_FALSE(now.fNull);
    EXPECT_FALSE(now.fDsrSensitivity);
    EXPECT_FALSE(now.fAbortOnError);
    EXPECT_NE(now.fRtsControl, static_cast<DWORD>(RTS_CONTROL_HANDSHAKE));
    EXPECT_EQ(now.BaudRate, 38400u);
    for (int i = 0; i < 3; ++i) {
        bool complete = false;
        const Bytes reply = port.Exchange(kReadRegister24, complete);
        EXPECT_TRUE(complete) << "error " << port.m_nError << ", " << reply.size() << " bytes";
        EXPECT_EQ(reply, WithCrc({0x01, 0x03, 0x02, 0x13, 0x11}));
    }
    port.ClosePort();

    const DCB after = LineOf(device);
    EXPECT_EQ(after.fOutX, preset.fOutX);
    EXPECT_EQ(after.fInX, preset.fInX);
    EXPECT_EQ(after.fOutxCtsFlow, preset.fOutxCtsFlow);
    EXPECT_EQ(after.fRtsControl, preset.fRtsControl);
    EXPECT_EQ(after.fNull, preset.fNull);
    EXPECT_EQ(after.BaudRate, preset.BaudRate);
    PresetLine(device, &LeavePlainLine);
    EXPECT_TRUE(m_desktop.BoxTexts().empty());
}

// Runs the desktop's posted messages until a box was shown or the time is up.
bool PumpUntilBox(CHeadlessDesktop& desktop, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (desktop.PeekMessage() != PendingMessage::None && desktop.BoxTexts().empty())
        desktop.DispatchMessage();
    while (desktop.BoxTexts().empty() && std::chrono::steady_clock::now() < end) {
        if (desktop.PeekMessage() != PendingMessage::None)
            desktop.DispatchMessage();
        else
            desktop.WaitMessage(20);
    }
    return !desktop.BoxTexts().empty();
}

// A wait set the monitor thread cannot wait on: said once, the thread ends, and
// every later request is refused at once instead of waiting for a thread that is
// gone; the port still closes.
TEST_F(ComPortTest, AFailedWaitIsToldAndLaterRequestsAreRefused)
{
    CTestPort port;
    ASSERT_TRUE(port.OpenPort(m_nPort, nullptr, 512, 512));
    ASSERT_TRUE(port.ConfigurePort(38400, 8, 0, 2, 300));
    // The thread waits on its copy of the set already; the next wait takes this one.
    // (The test's own write of a handle the thread reads between two waits.)
    const HANDLE sendEvent = port.m_waitHandles[2];
    reinterpret_cast<volatile HANDLE&>(port.m_waitHandles[2]) = reinterpret_cast<HANDLE>(static_cast<INT_PTR>(0x7FFC));
    bool complete = false;
    port.Exchange(kIdentify, complete);
    ASSERT_TRUE(PumpUntilBox(m_desktop, std::chrono::seconds(5)));
    EXPECT_NE(m_desktop.BoxTexts().front().find("WaitForMultipleObjects()"), std::string::npos)
        << m_desktop.BoxTexts().front();
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(port.Exchange(kIdentify, complete).size() > 0 && complete);
        EXPECT_EQ(port.m_nError, -1);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(port.m_bMonitorRunning.load(), 0);
    port.m_waitHandles[2] = sendEvent;
    port.ClosePort();
    EXPECT_EQ(port.m_hPort, INVALID_HANDLE_VALUE);
}

// ---- on a COM port whose other side has stopped reading ----

// BRISEL_TEST_STALLED_COM names a port whose pty nobody reads (scripts/test-windows
// stops the drive behind it): the driver's queue fills and a write can no longer go
// out, as with a CTS held off.
class StalledComPortTest : public SerialPortWin32Test
{
protected:
    void SetUp() override
    {
        SerialPortWin32Test::SetUp();
        const char* port = std::getenv("BRISEL_TEST_STALLED_COM");
        if (!port)
            GTEST_SKIP() << "no COM port with a stopped reader (BRISEL_TEST_STALLED_COM)";
        m_nPort = std::atoi(port);
    }
    int m_nPort = 0;
};

// A write that cannot go out ends by its time-out as a failed write, so the next
// request is not held up until the port closes; the close is prompt.
TEST_F(StalledComPortTest, AWriteThatCannotGoOutFailsWithinItsTimeOut)
{
    CTestPort port;
    ASSERT_TRUE(port.OpenPort(m_nPort, nullptr, 512, 512));
    ASSERT_TRUE(port.ConfigurePort(115200, 8, 0, 0, 100));
    const Bytes request(512, 0x55);
    const auto start = std::chrono::steady_clock::now();
    // The pty takes some kilobytes before it holds a write up.
    int written = 0;
    for (; written < 400 && m_desktop.BoxTexts().empty(); ++written) {
        ASSERT_TRUE(port.WritePort(request.data(), static_cast<unsigned>(request.size())));
        // The monitor thread's box is posted: it shows once the messages are run.
        PumpUntilBox(m_desktop, std::chrono::milliseconds(0));
        if (std::chrono::steady_clock::now() - start > std::chrono::seconds(30))
            break;
    }
    ASSERT_TRUE(PumpUntilBox(m_desktop, std::chrono::seconds(10))) << written << " requests went out";
    EXPECT_NE(m_desktop.BoxTexts().front().find("WriteFile()"), std::string::npos) << m_desktop.BoxTexts().front();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    const auto closing = std::chrono::steady_clock::now();
    port.ClosePort();
    EXPECT_LT(std::chrono::steady_clock::now() - closing, std::chrono::seconds(3));
}
}
