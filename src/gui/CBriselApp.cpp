#include "gui/CBriselApp.h"

#include "gui/CMainFrame.h"
#include "gui/CStationFrame.h"
#include "platform/ProgramInstance.h"

#include <wx/msgdlg.h>

WindowArguments CBriselApp::s_startArguments;

void CBriselApp::SetStartArguments(WindowArguments arguments)
{
    s_startArguments = std::move(arguments);
}

bool CBriselApp::OnInit()
{
    SetDesktop(&m_desktop);
    SetAppName("brisel");
    SetAppDisplayName(kAppName);
    MarkProgramRunning();
    if (const std::string problem = GetSystemProblem(); !problem.empty()) {
        wxMessageBox(wxString::FromUTF8(problem), kAppName, wxOK | wxICON_ERROR);
        return false;
    }
    if (s_startArguments.bStation) {
        OpenStationWindow(m_desktop, s_startArguments);
    } else {
        auto* frame = new CMainFrame(m_desktop);
        frame->Show();
        if (!s_startArguments.file.empty())
            frame->CallAfter([frame, path = s_startArguments.file] { frame->OpenFile(path); });
    }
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
