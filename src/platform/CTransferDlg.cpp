#include "platform/CTransferDlg.h"

#include "platform/StatusResources.h"
#include "platform/Text.h"

CTransferDlg::CTransferDlg(const std::vector<std::string>* pFileList, CWnd* pParent)
    : m_pWindow(Desktop().CreateDialogWindow(GetStatusTemplate(IDD_TRANSFER), pParent)),
      m_fileText(m_pWindow, IDC_FILE_TEXT),
      m_fileProgress(m_pWindow, IDC_FILE_PROGRESS),
      m_byteText(m_pWindow, IDC_BYTE_TEXT),
      m_byteProgress(m_pWindow, IDC_BYTE_PROGRESS),
      m_pFileList(pFileList)
{
    const int count = m_pFileList ? static_cast<int>(m_pFileList->size()) : 0;
    m_fileProgress.SetCounts(BarCounts::Files);
    m_fileText.SetCounts(BarCounts::Files);
    m_byteProgress.SetCounts(BarCounts::Bytes);
    m_byteText.SetCounts(BarCounts::Bytes);
    m_fileProgress.SendMessage(PBM_SETRANGE32, 0, count);
    SetFile(0, count);
}

CTransferDlg::~CTransferDlg() = default;

void CTransferDlg::DestroyWindow()
{
    m_pWindow.reset();
}

void CTransferDlg::SetFile(int index, int count)
{
    // The bar first: whenever the text is drawn, the bar shows its value already.
    SetFilesDone(index > 0 ? index - 1 : 0);
    m_fileText.SetWindowText(Format("Transfering file %d of %d", index, count));
}

void CTransferDlg::SetFilesDone(int done)
{
    m_fileProgress.SendMessage(PBM_SETPOS, static_cast<WPARAM>(done), 0);
}

void CTransferDlg::BeginFile(int size)
{
    m_nFileSize = size;
    m_nFileDone = 0;
    m_byteProgress.SendMessage(PBM_SETRANGE32, 0, size);
    // A new range keeps the old position (clamped): the bar of the file before
    // would stand full beside "0 of %d bytes transferred".
    m_byteProgress.SendMessage(PBM_SETPOS, 0, 0);
    AddBytes(0);
}

void CTransferDlg::AddBytes(int count)
{
    m_nFileDone += count;
    m_byteProgress.SendMessage(PBM_DELTAPOS, static_cast<WPARAM>(count), 0);
    m_byteText.SetWindowText(Format("%d of %d bytes transferred", m_nFileDone, m_nFileSize));
}
