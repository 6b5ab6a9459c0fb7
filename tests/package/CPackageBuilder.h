#pragma once
// Builds ZIP packages inside a test with minizip's zip interface, including the
// broken and hostile ones a downloader must refuse.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class CPackageBuilder
{
public:
    explicit CPackageBuilder(const std::string& path);
    ~CPackageBuilder();
    CPackageBuilder(const CPackageBuilder&) = delete;
    CPackageBuilder& operator=(const CPackageBuilder&) = delete;

    // A member with the stored name exactly as given ("../x", "C:\\y" included).
    CPackageBuilder& AddFile(const std::string& name, std::string_view bytes, bool bDeflate = true);
    CPackageBuilder& AddFolder(const std::string& name);
    CPackageBuilder& AddEncrypted(const std::string& name, std::string_view bytes, const char* pszPassword);
    // A deflated member whose directory records recordedSize and recordedCrc,
    // whatever its data really inflates to.
    CPackageBuilder& AddForged(const std::string& name, std::string_view bytes, std::uint64_t recordedSize,
                               std::uint32_t recordedCrc);
    // A member recorded with another compression method number (minizip writes
    // only stored and deflated ones, so the headers are patched on Close).
    CPackageBuilder& AddWithMethod(const std::string& name, int method, std::string_view rawBytes);
    void Close();

private:
    void* m_zip = nullptr;
    std::string m_strPath;
    std::vector<std::pair<std::string, int>> m_methodPatches;
};

// Packs every entry of folder (names relative to it) into package with the
// common `zip` tool and its options, e.g. "-fz" for Zip64 headers; false when the
// tool is missing or fails.
bool ZipWithTool(const std::string& package, const std::string& folder, const std::string& options);
// Overwrites the uncompressed size that the Zip64 extra fields of member record,
// in its local header and its directory entry; false when member has none.
bool SetZip64RecordedSize(const std::string& package, const std::string& member, std::uint64_t size);

std::uint32_t Crc32Of(std::string_view bytes);
std::string ReadWholeFile(const std::string& path);
void WriteWholeFile(const std::string& path, std::string_view bytes);
