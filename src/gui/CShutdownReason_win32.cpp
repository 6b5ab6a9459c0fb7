#include "platform/WindowsHeaders.h"

#include "gui/CShutdownReason.h"

#include "platform/CSleepInhibitor.h"

#include <wx/string.h>
#include <wx/window.h>

CShutdownReason::CShutdownReason(wxWindow& window)
{
    const auto hwnd = static_cast<HWND>(window.GetHWND());
    if (::ShutdownBlockReasonCreate(hwnd, wxString::FromUTF8(CSleepInhibitor::kWhy).wc_str()))
        m_hHeld = hwnd;
}

CShutdownReason::~CShutdownReason()
{
    if (m_hHeld)
        ::ShutdownBlockReasonDestroy(static_cast<HWND>(m_hHeld));
}
