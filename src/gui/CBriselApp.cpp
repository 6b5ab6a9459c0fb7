#include "gui/CBriselApp.h"

bool CBriselApp::OnInit()
{
    SetDesktop(&m_desktop);
    return true;
}

int CBriselApp::OnExit()
{
    SetDesktop(nullptr);
    return wxApp::OnExit();
}
