#include "app/SettingsCommand.h"

#include "app/CDownloaderApp.h"
#include "app/CPortTestCommand.h"
#include "platform/IDesktop.h"

#include <string>

bool OnSettings(CDownloaderApp& app, const std::function<bool(CCommSettingsDlg& dialog)>& runModal,
                CCommSettingsDlg::ProbeFunction probe)
{
    CCommSettingsDlg dialog(app.m_comm, probe);
    if (!runModal(dialog))
        return false;
    app.m_comm = dialog.m_comm;

    const int port = app.m_comm.port;
    const bool usable = dialog.Probe(port);
    std::string text = PortTestResult::BoxText(port, usable);
    // Below it, why a serial port does not open, as brisel-cli probe says it. A probe
    // given by the caller says yes or no only.
    if (!usable && port != kUsbPort && !probe) {
        const PortTestResult test = CPortTestCommand(port).Run();
        if (!test.bUsable && !test.diagnosis.empty())
            text += "\n" + test.diagnosis;
    }
    Desktop().MessageBox(text, PortTestResult::BoxCaption(port), MB_OK);
    return true;
}
