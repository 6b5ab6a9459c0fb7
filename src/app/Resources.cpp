#include "app/Resources.h"

#include <map>
#include <stdexcept>

namespace {
using C = DialogControl;

const DialogTemplate kAbout{IDD_ABOUTBOX, "About Brisel", 235, 55, false, true,
    {{C::Icon, IDR_MAINFRAME, 11, 17, 20, 20, ""},
     {C::Label, -1, 40, 10, 119, 8, "Brisel Version 2.61"},
     {C::DefaultButton, 1, 178, 7, 50, 14, "OK"}}};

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
