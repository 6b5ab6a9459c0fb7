// The S-record reader and the image layout on arbitrary text: the list is taken
// whole or not at all, the measured size is the laid-out size, and the Open
// command of every S-record model ends with a status and never a crash.

#include "FuzzSupport.h"

#include "catalogue/Catalogue.h"
#include "firmware/CSRecordList.h"
#include "firmware/FirmwareIdentification.h"
#include "firmware/ImageLayout.h"

#include <sstream>


extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::COpenCommand& open = fuzz::OpenCommand();
    if (size == 0)
        return 0;
    static const std::vector<EquipmentModel> models = fuzz::ModelsOfKind(FirmwareKind::SRecord);
    const EquipmentModel row = models[data[0] % models.size()];
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

    CSRecordList list;
    std::istringstream in(text);
    const int result = list.Load(in);
    FUZZ_CHECK(result != kRecordOk);
    if (result != kRecordEndOfFile)
        FUZZ_CHECK(list.IsEmpty());

    const std::uint32_t base = GetImageBase(row);
    const std::uint64_t measured = MeasureImage(list, base);
    for (int i = 0; i < list.GetSize(); ++i) {
        const CSRecordView record = list[i];
        if (record.m_Type == '0')
            (void)TestHeaderName(NormaliseHeaderName(record.m_Data, row), row);
    }
    std::vector<BYTE> image;
    const bool laidOut = LayOutImage(list, base, image);
    FUZZ_CHECK(laidOut == (measured <= kMaxFirmwareImageSize));
    FUZZ_CHECK(laidOut ? image.size() == measured : image.empty());
    FUZZ_CHECK(list.IsEmpty());

    // The same text through the Open command: loaded means the image it laid out.
    open.Open(row, fuzz::WriteInput("firmware.mot", data + 1, size - 1));
    FUZZ_CHECK(!open.view.GetItemText(IDC_STATUS).empty());
    if (open.view.IsItemEnabled(IDC_DOWNLOAD))
        FUZZ_CHECK(laidOut && open.dlg.m_FirmwareImage == image);
    open.dlg.OnFileClose();
    return 0;
}
