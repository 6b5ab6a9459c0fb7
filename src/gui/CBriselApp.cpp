#include "gui/CBriselApp.h"

#include "gui/CMainFrame.h"

bool CBriselApp::OnInit()
{
    SetDesktop(&m_desktop);
    SetAppName("brisel");
    SetAppDisplayName(kAppName);
    auto* frame = new CMainFrame(m_desktop);
    frame->Show();
    return true;
}

int CBriselApp::OnExit()
{
    SetDesktop(nullptr);
    return wxApp::OnExit();
}
