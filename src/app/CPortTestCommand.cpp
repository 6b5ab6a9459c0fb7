/*
 * Turns probes of one port into a verdict and into text for the user. Run gathers the whole
 * result: for USB a probe and a diagnosis; for a serial port an open, then the RS-485 mode, then
 * latency advice, each step taken only if the one before passed. The Describe functions each probe
 * afresh for a single question and return an empty string when there is nothing to report.
 * DiagnoseLink works instead from the errors a link has already recorded.
 */
#include "app/CPortTestCommand.h"

#include "app/CommSettingsTemplate.h"
#include "link/CModbusLink.h"
#include "platform/Text.h"
#include "serial/Latency.h"
#include "serial/LineSettings.h"
#include "serial/PortDevices.h"
#include "serial/PortDiagnosis.h"
#include "serial/Rs485.h"
#include "usb/CUsbDevice.h"
#include "usb/UsbProbe.h"

#include <algorithm>


std::string PortTestResult::BoxText(int port, bool usable)
{
    if (port == kUsbPort)
        return usable ? "USB connected" : "USB not connected";
    return ComPortName(port) + " " + (usable ? "avaliable" : "not avaliable");
}

const char* PortTestResult::BoxCaption(int port)
{
    return port == kUsbPort ? "Status USB" : "Status Serial";
}

std::string PortTestResult::StatusText(int port, bool usable)
{
    if (port == kUsbPort)
        return LoadCommSettingsString(usable ? IDS_USB_OK : IDS_USB_ERROR);
    return LoadCommSettingsString(usable ? IDS_SERIAL_OK : IDS_SERIAL_ERROR);
}

PortTestResult CPortTestCommand::Run() const
{
    PortTestResult result;
    result.port = m_nPort;
    if (m_nPort == kUsbPort) {
        result.bUsable = ProbeUsbPort();
        result.diagnosis = DiagnoseUsbPort();
        return result;
    }
    result.device = GetPortDevice(m_nPort);
    int reason = 0;
    // Both probes write to the same reason, so the open failure has to be described before the
    // RS-485 probe can overwrite it.
    result.bUsable = ProbeSerialPort(m_nPort, &reason);
    if (!result.bUsable) {
        result.diagnosis = result.device + ": " + DescribeSerialOpenFailure(result.device, reason);
    } else if (!ProbeSerialRs485(m_nPort, &reason)) {
        // The port opens, but not as the download would use it.
        result.bUsable = false;
        result.diagnosis = DescribeRs485Refusal(result.device, m_nPort, GetPortRs485(m_nPort), reason);
    } else {
        result.latency = AdviseSerialLatency(result.device);
    }
    return result;
}

// Opening is the whole test for a serial port here: one that opens but fails the RS-485 probe
// still counts as usable, while Run reports it as not.
bool CPortTestCommand::IsUsable(int port)
{
    if (port == kUsbPort) {
        CUsbDevice usb;  // the enumeration is discarded with it
        return usb.EnumerateDevices() != FALSE;
    }
    return ProbeSerialPort(port);
}

std::string CPortTestCommand::DescribeOpenFailure(int port)
{
    if (port == kUsbPort)
        return {};
    int error = 0;
    if (ProbeSerialPort(port, &error))
        return {};
    const std::string device = GetPortDevice(port);
    // A cause without a short form still says what the system said.
    std::string text = DescribeSerialOpenFailureShort(device, error);
    if (text.empty())
        text = DescribeSerialOpenFailure(device, error);
    // Raises the first letter, so "in use" becomes "In use". The min keeps the second start within
    // an empty text, where a start of 1 would throw std::out_of_range.
    return ToUpper(text.substr(0, 1)) + text.substr(std::min<std::size_t>(1, text.size()));
}

std::string CPortTestCommand::DescribeLine(int port, unsigned baud, int dataBits, int stopBits, int parity)
{
    // The cast keeps the low eight bits: 8 stays 8, but 256 would arrive as 0.
    const auto byte = [](int value) { return static_cast<BYTE>(value); };
    const LineSetting refused = ProbeSerialLine(port, baud, byte(dataBits), byte(stopBits), byte(parity));
    // A device that cannot be opened now is the port test's to report.
    if (refused == LineSetting::None || refused == LineSetting::State)
        return {};
    std::string text = DescribeRefusedSetting(refused, baud, byte(dataBits), byte(stopBits), byte(parity));
    return ToUpper(text.substr(0, 1)) + text.substr(std::min<std::size_t>(1, text.size()));
}

std::string CPortTestCommand::DescribeLatency(int port)
{
    if (port == kUsbPort)
        return {};
    return DescribeLatencyTimerShort(MeasureSerialLatency(GetPortDevice(port)));
}

std::string CPortTestCommand::DescribeRs485(int port)
{
    int error = 0;
    // USB is ruled out first, so the serial probe does not run for it.
    if (port == kUsbPort || ProbeSerialRs485(port, &error))
        return {};
    const Rs485Settings settings = GetPortRs485(port);
    // Only a bad setting is explained by the settings themselves; other errors get the text below,
    // which for port 3 names COM3.RS485=1.
    if (error == kRs485BadSetting)
        return "RS-485: " + settings.Problem();
    return "The port has no RS-485 mode (COM" + std::to_string(port) + ".RS485=1 in the profile)";
}

std::string CPortTestCommand::DiagnoseLink(const CModbusLink& link, const CommSettings& comm, bool opened)
{
    if (comm.port == kUsbPort)
        return link.GetUsbDevice().m_strError;
    std::string device = GetPortDevice(comm.port);
    if (device.empty())
        device = ComPortName(comm.port);
    // Must precede the plain open failure: opened is false in both cases, and the RS-485 cause
    // would be lost behind the open errno.
    if (!opened && link.GetRs485Error() != 0)
        return DescribeRs485Refusal(device, comm.port, GetPortRs485(comm.port), link.GetRs485Error());
    if (!opened)
        return device + ": " + DescribeSerialOpenFailure(device, link.GetOpenErrno());
    // From here the link did open; a network problem is reported ahead of a refused line setting.
    if (const std::string problem = link.GetNetworkProblem(); !problem.empty())
        return device + ": " + problem;
    return device + ": " +
           DescribeRefusedSetting(link.GetRefusedSetting(), static_cast<unsigned>(comm.baudRate), comm.dataBits,
                                  comm.stopBits, comm.parity, link.GetLineErrno());
}
