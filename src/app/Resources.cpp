/*
 * Holds the program's fixed dialog templates and strings and finds them by id. Dialogs of this
 * program come from the constants here, while the two Status windows are passed on to
 * GetStatusTemplate. The two lookups treat an unknown id differently: a template throws, a string
 * comes back empty.
 */
#include "app/Resources.h"

#include "platform/IDesktop.h"

#include <map>
#include <stdexcept>

namespace {
using C = DialogControl;

// Controls with id -1 are fixed captions; several share it in one template, so it cannot be used
// to address one.
const DialogTemplate kAbout{IDD_ABOUTBOX, "About Brisel", 235, 55, false, true,
    {{C::Icon, IDR_MAINFRAME, 11, 17, 20, 20, ""},
     {C::Label, -1, 40, 10, 119, 8, "Brisel Version 2.61"},
     {C::DefaultButton, 1, 178, 7, 50, 14, "OK"}}};

// The main window: the Equipment list is filled and sorted by the control, the
// File Name box shows its text in capitals.
const DialogTemplate kDownloader{IDD_DOWNLOADER_DIALOG, kAppName, 301, 130, false, true,
    {{C::LineLabel, -1, 7, 7, 60, 12, "Equipment:"},
     {C::LineLabel, -1, 7, 27, 50, 12, "File Name:"},
     {C::LineLabel, IDC_LOADED, 7, 77, 283, 12, ""},
     {C::Label, IDC_STATUS, 7, 97, 155, 27, ""},
     {C::SortedList, IDC_EQUIPMENT, 70, 7, 132, 12, ""},
     {C::ReadOnlyTextBox, IDC_FILENAME, 7, 42, 287, 30, ""},
     {C::Button, IDC_OPEN, 175, 97, 57, 27, "Open File"},
     {C::Button, IDC_DOWNLOAD, 237, 97, 57, 27, "Download Firmware"}}};

const std::map<int, std::string>& StringTable()
{
    // Built on the first call and kept, so it does not depend on the start-up order of other
    // files.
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
    case IDD_DOWNLOADER_DIALOG: return kDownloader;
    case IDD_PROGRESS:
    case IDD_TRANSFER: return GetStatusTemplate(id);
    default: throw std::out_of_range("no dialog template " + std::to_string(id));
    }
}

std::string LoadResourceString(int id)
{
    const auto& table = StringTable();
    const auto it = table.find(id);
    return it == table.end() ? std::string() : it->second;
}
