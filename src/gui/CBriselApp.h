#pragma once
// The wx application object: installs the wx desktop for the core and runs the
// main window; the process ends when that window is gone.

#include "gui/CSignalCloser.h"
#include "gui/CWxDesktop.h"

#include <wx/app.h>

#include <memory>

class CBriselApp : public wxApp
{
public:
    bool OnInit() override;
    int OnExit() override;

private:
    CWxDesktop m_desktop;
    std::unique_ptr<CSignalCloser> m_pSignalCloser;
};
