#include "gui/CWxDialogWindow.h"

#include "gui/TemplateControls.h"
#include "platform/TickCount.h"

#include <wx/dialog.h>
#include <wx/control.h>
#include <wx/evtloop.h>
#include <wx/gauge.h>
#include <wx/thread.h>
#include <wx/utils.h>

#include <utility>

namespace {
constexpr unsigned kRepaintMs = 40;
// How long a new window's first picture is waited for: the window manager maps it
// and the toolkit draws it in a few milliseconds.
constexpr unsigned kFirstPaintMs = 300;
}

CWxDialogWindow::CWxDialogWindow(const DialogTemplate& tmpl, wxWindow* parent)
{
    m_pDialog = CreateTemplateDialog(tmpl, parent);
    m_pDialog->Bind(wxEVT_PAINT, [this](wxPaintEvent& e) {
        m_bPainted = true;
        e.Skip();
    });
    for (const DialogControl& c : tmpl.controls)
        if (c.kind == DialogControl::ProgressBar && c.id >= 0)
            m_bars[c.id] = ProgressBarState{};
    m_pDialog->CentreOnScreen();
    m_pDialog->Show();
    m_pDialog->Raise();  // over its owner, with or without a window manager
    Repaint(true);
}

CWxDialogWindow::~CWxDialogWindow()
{
    // Destroy() only schedules the deletion; hide at once so the window is gone
    // from the screen the moment its operation lets go of it.
    m_pDialog->Hide();
    m_pDialog->Destroy();
}

void CWxDialogWindow::SetItemText(int id, const std::string& text)
{
    if (auto* w = dynamic_cast<wxControl*>(m_pDialog->FindWindow(id))) {
        // Label text, not markup: a path with '&' shows as it is.
        w->SetLabelText(wxString::FromUTF8(text));
        Repaint(std::exchange(m_bTextOwed, false));
        PaintFirstPicture();
    }
}

void CWxDialogWindow::PaintFirstPicture()
{
    // The first text is on the screen before the operation goes on: one that blocks
    // at once ("Sending run mode...", a single request) would leave the window
    // unpainted, showing what lay below it. Only the toolkit's own paint and layout
    // events are handled here, no input and no timer.
    wxEventLoopBase* loop = wxEventLoopBase::GetActive();
    if (m_bPainted || !loop || loop->IsYielding() || !wxIsMainThread())
        return;
    const unsigned start = GetTickCount();
    while (!m_bPainted && GetTickCount() - start < kFirstPaintMs) {
        loop->YieldFor(wxEVT_CATEGORY_UI);
        if (!m_bPainted)
            wxMilliSleep(1);
    }
}

std::string CWxDialogWindow::GetItemText(int id) const
{
    const auto* w = dynamic_cast<wxControl*>(m_pDialog->FindWindow(id));
    return w ? w->GetLabelText().utf8_string() : std::string();
}

void CWxDialogWindow::ShowItem(int id, bool show)
{
    if (wxWindow* w = m_pDialog->FindWindow(id)) {
        w->Show(show);
        Repaint(true);
    }
}

LRESULT CWxDialogWindow::SendItemMessage(int id, UINT msg, WPARAM wParam, LPARAM lParam)
{
    const auto it = m_bars.find(id);
    auto* gauge = dynamic_cast<wxGauge*>(m_pDialog->FindWindow(id));
    if (it == m_bars.end() || !gauge)
        return 0;
    ProgressBarState& bar = it->second;
    const LRESULT result = bar.Apply(msg, wParam, lParam);
    const int value = static_cast<int>(bar.Fraction() * gauge->GetRange() + 0.5);
    if (gauge->GetValue() != value) {
        gauge->SetValue(value);
        // A full bar is always drawn: it is the last picture before the window goes.
        if (Repaint(value == gauge->GetRange()))
            m_bTextOwed = true;
    }
    return result;
}

ProgressBarState CWxDialogWindow::GetBarState(int id) const
{
    const auto it = m_bars.find(id);
    return it == m_bars.end() ? ProgressBarState{} : it->second;
}

bool CWxDialogWindow::Repaint(bool force)
{
    const unsigned now = GetTickCount();
    if (!force && now - m_nLastPaint < kRepaintMs)
        return false;
    m_nLastPaint = now;
#ifdef __WXGTK3__
    // GTK 3 lays changed widgets out only in its frame clock, which runs when the
    // waits dispatch: a paint forced before it draws the bar at its old value and
    // uses up the bar's redraw, so it stayed a page behind its text for good.
    // The frame clock draws texts and bars together, as the last operation left them.
    return false;
#else
    m_pDialog->Update();
    return true;
#endif
}
