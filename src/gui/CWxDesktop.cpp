#include "gui/CWxDesktop.h"

#include "gui/CMessageBox.h"
#include "gui/CWxDialogWindow.h"
#include "gui/MainLoopWake.h"

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/utils.h>
#include <wx/window.h>

#include <chrono>

namespace {

long BoxStyle(UINT type)
{
    long style = 0;
    switch (type & MB_TYPEMASK) {
    case MB_YESNO:
        style |= wxYES_NO;
        if ((type & MB_DEFMASK) == MB_DEFBUTTON2)
            style |= wxNO_DEFAULT;
        break;
    case MB_OKCANCEL:
        style |= wxOK | wxCANCEL;
        break;
    default:
        style |= wxOK;
        break;
    }
    switch (type & MB_ICONMASK) {
    case MB_ICONERROR:
        style |= wxICON_ERROR;
        break;
    case MB_ICONQUESTION:
        style |= wxICON_QUESTION;
        break;
    case MB_ICONWARNING:
        style |= wxICON_WARNING;
        break;
    case MB_ICONINFORMATION:
        style |= wxICON_INFORMATION;
        break;
    default:
        // No icon flag at all: the box then draws none (wxICON_NONE would make
        // it look one up).
        break;
    }
    return style;
}

int BoxAnswer(int wxAnswer)
{
    switch (wxAnswer) {
    case wxID_YES:
        return IDYES;
    case wxID_NO:
        return IDNO;
    case wxID_CANCEL:
        return IDCANCEL;
    default:
        return IDOK;
    }
}

} // namespace

wxWindow* ToWxWindow(CWnd* wnd)
{
    return wnd ? dynamic_cast<wxWindow*>(wnd) : nullptr;
}

CWxDesktop::CWxDesktop() = default;
CWxDesktop::~CWxDesktop() = default;

int CWxDesktop::MessageBox(const std::string& text, const std::string& caption, UINT type)
{
    wxWindow* owner = m_pMainWindow && m_pMainWindow->IsShown() ? m_pMainWindow : nullptr;
    CMessageBox box(owner, wxString::FromUTF8(text),
                        wxString::FromUTF8(caption.empty() ? kAppName : caption.c_str()), BoxStyle(type));
    return BoxAnswer(box.ShowModal());
}

void CWxDesktop::PostMessageBox(const std::string& text, const std::string& caption, UINT type)
{
    // CallAfter queues an event, which is safe from any thread; the box then
    // opens on the user-interface thread when it dispatches that event.
    if (wxTheApp)
        wxTheApp->CallAfter([this, text, caption, type] { MessageBox(text, caption, type); });
}

std::unique_ptr<IDialogWindow> CWxDesktop::CreateDialogWindow(const DialogTemplate& tmpl, CWnd* parent)
{
    return std::make_unique<CWxDialogWindow>(tmpl, ToWxWindow(parent));
}

PendingMessage CWxDesktop::PeekMessage()
{
    if (m_bClosePending.load())
        return PendingMessage::Close;
    const wxEventLoopBase* loop = wxEventLoopBase::GetActive();
    if (loop && loop->Pending())
        return PendingMessage::Other;
    if (wxTheApp && wxTheApp->HasPendingEvents())
        return PendingMessage::Other;
    return PendingMessage::None;
}

bool CWxDesktop::DispatchMessage()
{
    if (m_beforeDispatch)
        m_beforeDispatch();
    // Posted work (boxes from other threads) first: a busy stream of toolkit
    // events, a progress bar's repaints say, must not hold it back.
    if (wxTheApp && wxTheApp->HasPendingEvents()) {
        wxTheApp->ProcessPendingEvents();
        return true;
    }
    wxEventLoopBase* loop = wxEventLoopBase::GetActive();
    if (loop && loop->Pending())
        return loop->Dispatch();
    return false;
}

void CWxDesktop::SetBeforeDispatch(std::function<void()> hook)
{
    m_beforeDispatch = std::move(hook);
}

void CWxDesktop::WaitMessage(unsigned timeoutMs)
{
    if (m_bWoken.exchange(false) || PeekMessage() != PendingMessage::None)
        return;
    if (m_beforeDispatch)
        m_beforeDispatch();
    wxEventLoopBase* loop = wxEventLoopBase::GetActive();
    if (loop && wxIsMainThread()) {
        // One iteration of the GLib main context: it returns when a source was
        // dispatched, when Wake() woke the context, or when the limit's timer fired.
        loop->DispatchTimeout(timeoutMs);
    } else {
        std::unique_lock lock(m_mutex);
        m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return m_bWoken.load(); });
    }
    m_bWoken.store(false);
}

void CWxDesktop::Wake()
{
    {
        std::lock_guard lock(m_mutex);
        m_bWoken.store(true);
    }
    m_cv.notify_all();
    WakeMainLoop();
}

void CWxDesktop::BeginWaitCursor()
{
    wxBeginBusyCursor();
}

void CWxDesktop::EndWaitCursor()
{
    if (wxIsBusy())
        wxEndBusyCursor();
}

void CWxDesktop::SetMainWindow(wxWindow* window)
{
    m_pMainWindow = window;
}

wxWindow* CWxDesktop::GetMainWindow() const
{
    return m_pMainWindow;
}

void CWxDesktop::RememberClose()
{
    m_bClosePending.store(true);
    Wake();
}

bool CWxDesktop::IsClosePending() const
{
    return m_bClosePending.load();
}

bool CWxDesktop::TakeClose()
{
    return m_bClosePending.exchange(false);
}
