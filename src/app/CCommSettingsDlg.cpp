#include "app/CCommSettingsDlg.h"

#include "app/CPortTestCommand.h"
#include "app/CommSettingsTemplate.h"

#include <cstdlib>
#include <string>

CCommSettingsDlg::CCommSettingsDlg(const CommSettings& settings, ProbeFunction probe)
    : m_comm(settings), m_probe(std::move(probe))
{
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
    view.SetCurSel(IDC_COMM_PORT, m_comm.port - 1);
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
    if (m_comm.port != p + 1) {
        m_comm.port = p + 1;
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
