#pragma once
// The "Status" window of a package transfer (template 136): one bar counts the
// files, the other the bytes of the file being sent.

#include "platform/CDialogItem.h"

#include <memory>
#include <string>
#include <vector>

class CTransferDlg
{
public:
    // pFileList is not owned; its count sets the range of the files bar.
    CTransferDlg(const std::vector<std::string>* pFileList, CWnd* pParent);
    virtual ~CTransferDlg();
    CTransferDlg(const CTransferDlg&) = delete;
    CTransferDlg& operator=(const CTransferDlg&) = delete;

    // "Transfering file index of count": the file under way. The files bar counts
    // the files done, index - 1, until SetFilesDone says the file has gone whole.
    void SetFile(int index, int count);
    void SetFilesDone(int done);
    void BeginFile(int size);
    void AddBytes(int count);

    void DestroyWindow();

private:
    std::unique_ptr<IDialogWindow> m_pWindow;

public:
    CDialogItem m_fileText;      // 1017
    CDialogItem m_fileProgress;  // 1018
    CDialogItem m_byteText;      // 1019
    CDialogItem m_byteProgress;  // 1020
    const std::vector<std::string>* m_pFileList;
    int m_nFileSize = 0;
    int m_nFileDone = 0;
};
