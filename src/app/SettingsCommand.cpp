/*
 * Edits stay in the dialog's own settings until runModal reports OK; cancelling returns before
 * anything is stored or probed.
 */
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
    // The settings are already stored, so an unusable port is reported but kept.
    const bool usable = dialog.Probe(port);
    Desktop().MessageBox(PortTestResult::BoxText(port, usable), PortTestResult::BoxCaption(port), MB_OK);
    return true;
}
