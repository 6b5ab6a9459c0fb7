#pragma once
// The wx application object: installs the wx desktop for the core and runs the
// main window; the process ends when that window is gone.

#include "gui/CSignalCloser.h"
#include "gui/CWxDesktop.h"

#include <wx/app.h>

#include <memory>
#include <string>

class CBriselApp : public wxApp
{
public:
    bool OnInit() override;
    int OnExit() override;

    // The file the command line names, opened once the window is up.
    static void SetStartFile(std::string path);

private:
    static std::string s_strStartFile;

    CWxDesktop m_desktop;
    std::unique_ptr<CSignalCloser> m_pSignalCloser;
};
