#pragma once
// The Communication Settings dialog's logic (dialog 11047): it edits a copy of the
// settings, tests a port as soon as it is chosen, and hides the serial parameters
// for USB. Toolkit-neutral; a view draws it.

#include "app/CommSettings.h"
#include "app/ICommSettingsView.h"

#include <functional>
#include <string>

class CCommSettingsDlg
{
public:
    using ProbeFunction = std::function<bool(int port)>;

    // probe: the port test; by default ProbePort.
    explicit CCommSettingsDlg(const CommSettings& settings, ProbeFunction probe = {});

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

private:
    void ShowSerialItems(ICommSettingsView& view, bool show);
    void ShowPortStatus(ICommSettingsView& view);

    ProbeFunction m_probe;
};
