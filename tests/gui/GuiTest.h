#pragma once
// The GUI test harness: the cases run inside one wx main loop under Xvfb; modal
// boxes and dialogs are answered by wx's modal-dialog test hooks.

#include <gtest/gtest.h>

#include <wx/bitmap.h>
#include <wx/msgdlg.h>
#include <wx/string.h>

#include <functional>
#include <string>

class CGuiTestHook;
#define wxTEST_DIALOG_HOOK_CLASS CGuiTestHook
#include <wx/modalhook.h>
#include <wx/testing.h>

// Failures of the hook (a box that was not expected, one that never came) are
// test failures, not wx assertions.
class CGuiTestHook : public wxTestingModalHook
{
public:
    CGuiTestHook(const char* file = nullptr, int line = 0, const char* func = nullptr)
        : wxTestingModalHook(file, line, func)
    {
    }

protected:
    void ReportFailure(const wxString& msg) override
    {
        ADD_FAILURE() << msg.utf8_string();
    }
};

// How much of a progress bar is drawn on the screen now, 0.0 … 1.0 (the
// pixels of the toolkit's highlight colour in its fullest row).
double DrawnBarFill(wxWindow* gauge);

// How many pixel rows of a progress bar show the highlight of its filled part.
int DrawnBarHeight(wxWindow* gauge);
// The share, 0.0 … 1.0, of a rectangle of the screen whose pixels are light
// (a painted window of the light theme; an unpainted one shows what is below).
double LightShare(const wxRect& rect);

// The icon a message box shows (an invalid bitmap when it shows none).
wxBitmap BoxIcon(wxDialog* box);

// A message box with exactly this text (and caption), answered with `answer`.
class CExpectBox : public wxExpectModalBase<wxMessageDialogBase, CExpectBox>
{
public:
    CExpectBox(std::string text, int answer = wxID_OK, std::string caption = "Brisel")
        : m_text(std::move(text)), m_caption(std::move(caption)), m_nAnswer(answer)
    {
    }

protected:
    int OnInvoked(wxMessageDialogBase* box) const override
    {
        EXPECT_EQ(box->GetMessage().utf8_string(), m_text);
        EXPECT_EQ(box->GetTitle().utf8_string(), m_caption);
        return m_nAnswer;
    }
    wxString GetDefaultDescription() const override
    {
        return "message box \"" + wxString::FromUTF8(m_text) + "\"";
    }

private:
    std::string m_text;
    std::string m_caption;
    int m_nAnswer;
};

// Any modal dialog of type T, handled by a function that returns the answer.
template <class T>
class CExpectDialog : public wxExpectModalBase<T, CExpectDialog<T>>
{
public:
    explicit CExpectDialog(std::function<int(T*)> handler) : m_handler(std::move(handler)) {}

protected:
    int OnInvoked(T* dialog) const override { return m_handler(dialog); }

private:
    std::function<int(T*)> m_handler;
};

// Dispatches the events waiting now, and idle processing, until nothing is left.
void FlushEvents();
// Pumps events until `done` holds or `timeoutMs` passed; returns `done()`.
bool PumpUntil(const std::function<bool()>& done, unsigned timeoutMs = 5000);
