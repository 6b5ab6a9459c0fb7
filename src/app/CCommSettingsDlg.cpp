#include "app/CCommSettingsDlg.h"

#include "app/CPortTestCommand.h"
#include "app/CommSettingsTemplate.h"
#include "app/PortChoice.h"
#include "serial/PortDevices.h"
#include "serial/SerialPortList.h"

#include <algorithm>
#include <cstdlib>
#include <string>

CCommSettingsDlg::CCommSettingsDlg(const CommSettings& settings, ProbeFunction probe, HighPortsFunction highPorts)
    : m_comm(settings), m_probe(std::move(probe)), m_highPorts(std::move(highPorts))
{
}

std::vector<int> CCommSettingsDlg::ListHighPorts()
{
    std::vector<int> numbers;
    if (HighestComNumber() <= kLastComPort)
        return numbers;
    std::string problem;
    for (const SerialPortInfo& port : ListSerialPorts(problem))
        if (const int n = ComNumberOfPort(PortOfComName(port.device)); n > kLastComPort)
            numbers.push_back(n);
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    return numbers;
}

void CCommSettingsDlg::AddHighPorts(ICommSettingsView& view)
{
    std::vector<int> numbers = m_highPorts ? m_highPorts() : ListHighPorts();
    // The port chosen before stays in the list while its adapter is away.
    if (IsSystemComPort(m_comm.port) &&
        std::find(numbers.begin(), numbers.end(), ComNumberOfPort(m_comm.port)) == numbers.end())
        numbers.push_back(ComNumberOfPort(m_comm.port));
    m_listedHighPorts.clear();
    for (const int n : numbers) {
        const int port = PortOfComNumber(n);
        if (!IsSystemComPort(port))
            continue;
        m_listedHighPorts.push_back(port);
        view.AddListText(IDC_COMM_PORT, ComPortName(port));
    }
}

int CCommSettingsDlg::PortAt(int p) const
{
    const int high = p - kUsbPort;
    if (high >= 0 && high < static_cast<int>(m_listedHighPorts.size()))
        return m_listedHighPorts[static_cast<std::size_t>(high)];
    return p + 1;
}

bool CCommSettingsDlg::ProbePort(int port)
{
    return CPortTestCommand::IsUsable(port);
}

bool CCommSettingsDlg::Probe(int port) const
{
    return m_probe ? m_probe(port) : ProbePort(port);
}

void CCommSettingsDlg::OnInitDialog(ICommSettingsView& view)
{
    if (m_comm.port <= 0)
        m_comm.port = 1;
    AddHighPorts(view);
    int position = m_comm.port - 1;
    for (std::size_t i = 0; i < m_listedHighPorts.size(); ++i)
        if (m_listedHighPorts[i] == m_comm.port)
            position = kUsbPort + static_cast<int>(i);
    view.SetCurSel(IDC_COMM_PORT, position);
    if (m_comm.address <= 0)
        m_comm.address = 1;
    view.SetCurSel(IDC_COMM_ADDRESS, m_comm.address - 1);

    // The first entry that begins with the stored rate: 3 finds "38400", an
    // unknown rate falls back to "9600".
    const std::string rate = std::to_string(m_comm.baudRate);
    int baud = 0;
    for (int i = 0;; ++i) {
        const std::string entry = view.GetListText(IDC_COMM_BAUDRATE, i);
        if (entry.empty())
            break;
        if (entry.compare(0, rate.size(), rate) == 0) {
            baud = i;
            break;
        }
    }
    view.SetCurSel(IDC_COMM_BAUDRATE, baud);

    view.SetCurSel(IDC_COMM_PARITY, m_comm.parity);
    view.SetCurSel(IDC_COMM_DATABITS, m_comm.dataBits - 4);
    view.SetCurSel(IDC_COMM_STOPBITS, m_comm.stopBits);

    if (m_comm.port == kUsbPort)
        ShowSerialItems(view, false);
    ShowPortStatus(view);
}

void CCommSettingsDlg::OnSelChangePort(ICommSettingsView& view)
{
    const int p = view.GetCurSel(IDC_COMM_PORT);
    ShowSerialItems(view, p != kUsbPort - 1);
    if (m_comm.port != PortAt(p)) {
        m_comm.port = PortAt(p);
        ShowPortStatus(view);
    }
}

void CCommSettingsDlg::OnSelChangeAddress(ICommSettingsView& view)
{
    m_comm.address = view.GetCurSel(IDC_COMM_ADDRESS) + 1;
}

void CCommSettingsDlg::OnSelChangeLine(ICommSettingsView& view)
{
    if (m_comm.port != kUsbPort)
        ShowPortStatus(view);
}

void CCommSettingsDlg::OnOK(ICommSettingsView& view)
{
    const int baud = view.GetCurSel(IDC_COMM_BAUDRATE);
    m_comm.baudRate = std::atoi(view.GetListText(IDC_COMM_BAUDRATE, baud).c_str());
    // An empty list gives position -1: parity and stop bits 255, data bits 3.
    m_comm.parity = static_cast<std::uint8_t>(view.GetCurSel(IDC_COMM_PARITY));
    m_comm.dataBits = static_cast<std::uint8_t>(view.GetCurSel(IDC_COMM_DATABITS) + 4);
    m_comm.stopBits = static_cast<std::uint8_t>(view.GetCurSel(IDC_COMM_STOPBITS));
}

void CCommSettingsDlg::ShowSerialItems(ICommSettingsView& view, bool show)
{
    for (int id = IDC_COMM_ADDRESS_LABEL; id <= IDC_COMM_STOPBITS_LABEL; ++id)
        view.ShowItem(id, show);
    for (int id = IDC_COMM_ADDRESS; id <= IDC_COMM_STOPBITS; ++id)
        view.ShowItem(id, show);
}

void CCommSettingsDlg::ShowPortStatus(ICommSettingsView& view)
{
    bool ok = Probe(m_comm.port);
    // Why a serial port cannot be used, on a second line: why it does not open (with
    // the cure for a missing permission), or the line setting the port refuses (the
    // lists offer some that no Linux port takes); for one that can, an adapter
    // latency worth lowering. Only the real port test can know; a probe given by the
    // caller says yes or no only.
    std::string why;
    if (m_comm.port != kUsbPort && !m_probe) {
        if (!ok) {
            why = CPortTestCommand::DescribeOpenFailure(m_comm.port);
        } else {
            const int baud = view.GetCurSel(IDC_COMM_BAUDRATE);
            const int parity = view.GetCurSel(IDC_COMM_PARITY);
            const int dataBits = view.GetCurSel(IDC_COMM_DATABITS);
            const int stopBits = view.GetCurSel(IDC_COMM_STOPBITS);
            if (baud >= 0 && parity >= 0 && dataBits >= 0 && stopBits >= 0) {
                const int rate = std::atoi(view.GetListText(IDC_COMM_BAUDRATE, baud).c_str());
                why = CPortTestCommand::DescribeLine(m_comm.port, static_cast<unsigned>(rate), dataBits + 4, stopBits, parity);
            }
            // The profile's RS-485 mode, which this dialog does not set.
            if (why.empty())
                why = CPortTestCommand::DescribeRs485(m_comm.port);
            ok = why.empty();
            // A usable port can still be slow: the adapter's latency, as advice only.
            if (ok)
                why = CPortTestCommand::DescribeLatency(m_comm.port);
        }
    }
    std::string status = PortTestResult::StatusText(m_comm.port, ok);
    if (!why.empty())
        status += "\n" + why;
    view.SetItemText(IDC_COMM_STATUS, status);
}
