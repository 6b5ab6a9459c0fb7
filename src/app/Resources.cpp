#include "app/Resources.h"

#include <map>
#include <stdexcept>

namespace {
using C = DialogControl;

const DialogTemplate kAbout{IDD_ABOUTBOX, "About Brisel", 235, 55, false, true,
    {{C::Icon, IDR_MAINFRAME, 11, 17, 20, 20, ""},
     {C::Label, -1, 40, 10, 119, 8, "Brisel Version 2.61"},
     {C::DefaultButton, 1, 178, 7, 50, 14, "OK"}}};

const DialogTemplate kProgress{IDD_PROGRESS, "Status", 300, 44, false, false,
    {{C::CenteredLabel, IDC_PROGRESS_TEXT, 7, 6, 286, 12, "Loading file ..."},
     {C::ProgressBar, IDC_PROGRESS_BAR, 7, 22, 286, 15, ""}}};

const DialogTemplate kTransfer{IDD_TRANSFER, "Status", 200, 76, true, false,
    {{C::CenteredLabel, IDC_FILE_TEXT, 7, 7, 186, 12, "10 of 20 files transferred"},
     {C::ProgressBar, IDC_FILE_PROGRESS, 7, 22, 186, 12, ""},
     {C::CenteredLabel, IDC_BYTE_TEXT, 7, 42, 186, 12, "10 of 20 bytes transferred"},
     {C::ProgressBar, IDC_BYTE_PROGRESS, 7, 57, 186, 12, ""}}};

const std::map<int, std::string>& StringTable()
{
    static const std::map<int, std::string> table{
        {IDS_ABOUTBOX, "&About Brisel..."},
    };
    return table;
}
}

const DialogTemplate& GetDialogTemplate(int id)
{
    switch (id) {
    case IDD_ABOUTBOX: return kAbout;
    case IDD_PROGRESS: return kProgress;
    case IDD_TRANSFER: return kTransfer;
    default: throw std::out_of_range("no dialog template " + std::to_string(id));
    }
}

std::string LoadResourceString(int id)
{
    const auto& table = StringTable();
    const auto it = table.find(id);
    return it == table.end() ? std::string() : it->second;
}
