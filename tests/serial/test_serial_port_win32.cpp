// The Windows serial port. Cases without a port run anywhere; the ComPort cases
// need BRISEL_TEST_COM (a port number) naming a COM port with a simulated drive
// behind it (scripts/test-windows maps wine's COM1 to brisel-drive-sim's pty), and
// BRISEL_TEST_MODEL, the model the drive was started as.

#include "link/frame/ModbusFrame.h"
#include "serial/CSerialPort.h"
#include "serial/PortDevices.h"
#include "serial/PortDiagnosis.h"
#include "support/CHeadlessDesktop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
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
}
