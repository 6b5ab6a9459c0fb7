#include "app/SettingsCommand.h"

#include "app/CDownloaderApp.h"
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
    if (port == kUsbPort) {
        Desktop().MessageBox(usable ? "USB connected" : "USB not connected", "Status USB", MB_OK);
    } else {
        const std::string text = "COM" + std::to_string(port) + " " + (usable ? "avaliable" : "not avaliable");
        Desktop().MessageBox(text, "Status Serial", MB_OK);
    }
    return true;
}
