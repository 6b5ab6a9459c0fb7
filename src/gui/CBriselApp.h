#pragma once
// The wx application object: installs the wx desktop for the core and runs the
// main window, or with --station the station window; the process ends when that
// window is gone.

#include "gui/CSignalCloser.h"
#include "app/WindowArguments.h"
#include "gui/CWxDesktop.h"

#include <wx/app.h>

#include <memory>
#include <string>

class CBriselApp : public wxApp
{
public:
    bool OnInit() override;
    int OnExit() override;

    // What the command line asks for: the window, and the file it names, opened once
    // the window is up (or the station's firmware).
    static void SetStartArguments(WindowArguments arguments);

private:
    static WindowArguments s_startArguments;

    CWxDesktop m_desktop;
    std::unique_ptr<CSignalCloser> m_pSignalCloser;
};
