#include "firmware/FirmwareIdentification.h"

#include <cstring>

namespace {
bool IsTrailingBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The part of a text that the C-string operations see.
std::string UpToZero(const std::string& s)
{
    return s.substr(0, std::strlen(s.c_str()));
}
}

std::string NormaliseHeaderName(std::span<const BYTE> data, EquipmentModel row)
{
    std::string name(reinterpret_cast<const char*>(data.data()), data.size());
    // Upper-casing and searching end at the first zero byte; the position tests
    // below look at the stored characters, zero bytes included.
    const std::size_t visible = std::strlen(name.c_str());
    for (std::size_t i = 0; i < visible; ++i)
        if (name[i] >= 'a' && name[i] <= 'z')
            name[i] = static_cast<char>(name[i] - 'a' + 'A');

    const std::size_t mot = std::string_view(name.data(), visible).find("MOT");
    if (mot != std::string::npos && mot > 0) {
        name.resize(mot);
        while (!name.empty() && IsTrailingBlank(name.back()))
            name.pop_back();
    }
    if (name.size() >= 4 && name[3] == '-')
        name.erase(3, 1);
    if (!name.empty() && name.back() == '-')
        name.pop_back();
    if (IsEquipmentRow(row) && GetEquipmentRow(row).bHeaderDropsUnderscore && name.size() > 5 && name[5] == '_')
        name.erase(5, 1);
    return UpToZero(name);
}

HeaderVerdict TestHeaderName(const std::string& name, EquipmentModel row)
{
    const std::string selected = GetEquipmentName(row);
    bool bRevision = false;  // R: the sister model of another hardware revision
    bool bById = false;      // K: accepted through a drive identification text
    if (IsEquipmentRow(row)) {
        const EquipmentRow& r = GetEquipmentRow(row);
        const std::string sister = r.nSisterHeaderRow >= 0 ? GetEquipmentName(r.nSisterHeaderRow) : std::string();
        if (r.sisterHeader == SisterHeaderMatch::Contains)
            bRevision = name.find(sister) != std::string::npos;
        else if (r.sisterHeader == SisterHeaderMatch::Equals)
            bRevision = name == sister;
        if (r.bHeaderAcceptsAny)
            bById = true;
        else if (r.pszDriveIdText && !bRevision)
            bById = name == r.pszDriveIdText;
    }
    if ((name.find(selected) != std::string::npos && !bRevision) || bById)
        return HeaderVerdict::Accepted;
    return bRevision ? HeaderVerdict::RevisionMismatch : HeaderVerdict::ModelMismatch;
}
