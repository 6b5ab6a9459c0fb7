#pragma once
// The Communication Settings dialog's logic (dialog 11047): it edits a copy of the
// settings, tests a port as soon as it is chosen, and hides the serial parameters
// for USB. The port list has COM1 … COM8 and USB, then (Windows) the COM ports above
// COM8 the system has, and the one chosen before should it be gone. Toolkit-neutral;
// a view draws it.

#include "app/CommSettings.h"
#include "app/ICommSettingsView.h"

#include <functional>
#include <string>
#include <vector>

class CCommSettingsDlg
{
public:
    using ProbeFunction = std::function<bool(int port)>;
    // The numbers n of the ports COMn above COM8 there are now.
    using HighPortsFunction = std::function<std::vector<int>()>;

    // probe: the port test; by default ProbePort. highPorts: by default ListHighPorts.
    explicit CCommSettingsDlg(const CommSettings& settings, ProbeFunction probe = {}, HighPortsFunction highPorts = {});

    // The settings being edited; read them after OnOK.
    CommSettings m_comm;

    void OnInitDialog(ICommSettingsView& view);
    void OnSelChangePort(ICommSettingsView& view);
    void OnSelChangeAddress(ICommSettingsView& view);
    // Baud rate, parity, data bits or stop bits chosen: the port is tested again with them.
    void OnSelChangeLine(ICommSettingsView& view);
    // Reads the line parameters; the dialog then closes with OK.
    void OnOK(ICommSettingsView& view);

    bool Probe(int port) const;

    // The port test of the dialog: true when the port can be used now
    // (CPortTestCommand::IsUsable).
    static bool ProbePort(int port);
    // The system's COM ports above COM8, by number (none where the platform has none).
    static std::vector<int> ListHighPorts();

private:
    void ShowSerialItems(ICommSettingsView& view, bool show);
    void ShowPortStatus(ICommSettingsView& view);
    void AddHighPorts(ICommSettingsView& view);
    // The port at list position p.
    int PortAt(int p) const;

    ProbeFunction m_probe;
    HighPortsFunction m_highPorts;
    // The ports of the entries after USB, in their order.
    std::vector<int> m_listedHighPorts;
};
