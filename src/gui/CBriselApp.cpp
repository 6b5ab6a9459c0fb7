#include "gui/CBriselApp.h"

#include "gui/CMainFrame.h"

bool CBriselApp::OnInit()
{
    SetDesktop(&m_desktop);
    SetAppName("brisel");
    SetAppDisplayName(kAppName);
    auto* frame = new CMainFrame(m_desktop);
    frame->Show();
    // A session's end or a kill from a shell closes the window the way its close
    // box does; queued, so the signal's source returns before any box opens.
    m_pSignalCloser = std::make_unique<CSignalCloser>([this] {
        CallAfter([this] {
            if (wxWindow* window = m_desktop.GetMainWindow())
                window->Close();
        });
    });
    return true;
}

int CBriselApp::OnExit()
{
    m_pSignalCloser.reset();
    SetDesktop(nullptr);
    return wxApp::OnExit();
}
