#pragma once
// The main window's logic without a window, as the subcommands drive it.

#include "app/CDownloaderDlg.h"
#include "app/CHeadlessDownloaderView.h"
#include "cli/CliCommand.h"

#include <string>

// A CLI11 check for a catalogue name in any case.
CLI::Validator EquipmentNameValidator();

class CCliSession
{
public:
    CCliSession();
    ~CCliSession();

    // Selects the model in the Equipment list as a user would and runs the Open
    // command on path. True when a firmware is loaded.
    bool Open(const std::string& model, const std::string& path);

    // The status line (control 1012).
    std::string GetStatusText() const;

    CHeadlessDownloaderView m_view;
    CDownloaderDlg m_dlg;
};
