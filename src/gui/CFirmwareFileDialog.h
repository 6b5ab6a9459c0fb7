#pragma once
// The file-open dialog as the core asks for it. wxGTK's chooser reports a path
// set from code only once it has read the folder, so the dialog keeps the
// initial file and the path set last itself.

#include <wx/filedlg.h>

class CFirmwareFileDialog : public wxFileDialog
{
public:
    CFirmwareFileDialog(wxWindow* parent, const wxString& folder, const wxString& name, const wxString& wildcard)
        : wxFileDialog(parent, "Open", folder, name, wildcard, wxFD_OPEN),
          m_strInitialFile(folder.empty() ? name : folder + "/" + name)
    {
    }

    void SetPath(const wxString& path) override
    {
        wxFileDialog::SetPath(path);
        m_strSetPath = path;
    }

    wxString GetChosenPath() const { return m_strSetPath.empty() ? GetPath() : m_strSetPath; }
    const wxString& GetInitialFile() const { return m_strInitialFile; }

private:
    wxString m_strInitialFile;
    wxString m_strSetPath;
};
