/*
 * Holds the two status window layouts as constants and hands them out by id, as references to the
 * one shared copy.
 */
#include "platform/StatusResources.h"

#include <stdexcept>
#include <string>

namespace {
using C = DialogControl;

// The two flags are systemModal and closable: only the transfer window is system modal, and the
// user can close neither.
const DialogTemplate kProgress{IDD_PROGRESS, "Status", 300, 44, false, false,
    {{C::CenteredLabel, IDC_PROGRESS_TEXT, 7, 6, 286, 12, "Loading file ..."},
     {C::ProgressBar, IDC_PROGRESS_BAR, 7, 22, 286, 15, ""}}};

// CTransferDlg replaces the file text in its constructor, the byte text only at the first
// BeginFile or AddBytes.
const DialogTemplate kTransfer{IDD_TRANSFER, "Status", 200, 76, true, false,
    {{C::CenteredLabel, IDC_FILE_TEXT, 7, 7, 186, 12, "10 of 20 files transferred"},
     {C::ProgressBar, IDC_FILE_PROGRESS, 7, 22, 186, 12, ""},
     {C::CenteredLabel, IDC_BYTE_TEXT, 7, 42, 186, 12, "10 of 20 bytes transferred"},
     {C::ProgressBar, IDC_BYTE_PROGRESS, 7, 57, 186, 12, ""}}};
}

const DialogTemplate& GetStatusTemplate(int id)
{
    switch (id) {
    case IDD_PROGRESS: return kProgress;
    case IDD_TRANSFER: return kTransfer;
    default: throw std::out_of_range("no status template " + std::to_string(id));
    }
}
