/*
 * Drives the main window's dialog logic against a headless view, calling its handlers in the order
 * a user's actions would.
 */
#include "cli/CliSession.h"

#include "app/CDownloaderApp.h"
#include "app/Resources.h"
#include "catalogue/Catalogue.h"

CLI::Validator EquipmentNameValidator()
{
    return CLI::Validator(
        [](std::string& text) -> std::string {
            if (FindEquipmentRowNoCase(text) != kNoEquipment)
                return {};
            std::string names;
            for (EquipmentModel row = 0; row < kEquipmentCount; ++row)
                names += (row ? ", " : "") + GetEquipmentName(row);
            return "unknown model \"" + text + "\" (models: " + names + ")";
        },
        "MODEL");
}

CCliSession::CCliSession() : m_dlg(m_view)
{
    // No window exists to send messages, so creation and destruction are called by hand, once
    // each.
    m_dlg.OnInitDialog({});
}

CCliSession::~CCliSession()
{
    m_dlg.OnDestroy({});
}

bool CCliSession::Open(const std::string& model, const std::string& path)
{
    const EquipmentModel row = FindEquipmentRowNoCase(model);
    // The selection must be handled, and the file name waiting in the view, before OnFileOpen
    // runs. The model must be a catalogue name, since the row is not checked here.
    m_view.SetListSelection(m_dlg.RowToListIndex(row));
    m_dlg.OnSelchangeEquipment();
    m_view.SetNextFileName(path);
    m_dlg.OnFileOpen();
    return !m_dlg.m_FirmwareImage.empty();
}

std::string CCliSession::GetStatusText() const
{
    return m_view.GetItemText(IDC_STATUS);
}
