#pragma once
// The Settings command (32775): runs the Communication Settings dialog on a copy
// of the settings; on OK stores it and tells whether the chosen port is usable.

#include "app/CCommSettingsDlg.h"

#include <functional>

class CDownloaderApp;

// runModal shows the dialog modally over `dialog` and returns true for OK.
// Returns true when the settings were stored.
bool OnSettings(CDownloaderApp& app, const std::function<bool(CCommSettingsDlg& dialog)>& runModal,
                CCommSettingsDlg::ProbeFunction probe = {});
