// The binary image check on arbitrary files: an image is loaded only with a good
// CRC and one of the two magics, whole and unchanged; the Open command agrees.

#include "FuzzSupport.h"

#include "firmware/BinaryImage.h"
#include "link/frame/ModbusFrame.h"

#include <algorithm>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::COpenCommand& open = fuzz::OpenCommand();
    static const EquipmentModel row = fuzz::ModelsOfKind(FirmwareKind::Binary).front();
    // The first byte chooses whether the file gets its correct CRC appended, so the
    // checks past the CRC are reached as often as the CRC itself is tried.
    if (size == 0)
        return 0;
    std::vector<BYTE> file(data + 1, data + size);
    if (data[0] & 1) {
        file.resize(file.size() + 2);
        AppendCrc16(file.data(), static_cast<int>(file.size() - 2));
    }
    const std::string path = fuzz::WriteInput("firmware.bin", file.data(), file.size());
    data = file.data();
    size = file.size();

    std::vector<BYTE> image;
    std::uint32_t magic = 0;
    const BinaryImageResult result = LoadBinaryImage(path, image, magic);
    const bool crcGood = ComputeFileCrc(path) == 0;
    if (result == BinaryImageResult::Loaded) {
        FUZZ_CHECK(crcGood && size >= 8 && IsBinaryImageMagic(data + 4));
        FUZZ_CHECK(image.size() == size && std::equal(image.begin(), image.end(), data));
        FUZZ_CHECK(magic == PackImageMagic(data + 4));
    } else {
        FUZZ_CHECK(image.empty());
        FUZZ_CHECK((result == BinaryImageResult::BadCrc) == !crcGood);
    }

    open.Open(row, path);
    const bool loaded = open.view.IsItemEnabled(IDC_DOWNLOAD);
    FUZZ_CHECK(loaded == (result == BinaryImageResult::Loaded));
    FUZZ_CHECK(!loaded || open.dlg.m_FirmwareImage == image);
    open.dlg.OnFileClose();
    return 0;
}
