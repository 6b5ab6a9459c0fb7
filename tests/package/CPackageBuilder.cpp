/*
 * Builds zip archives for tests with minizip and zlib, both ordinary ones and ones whose recorded
 * size, CRC or method does not fit their data. The constructor creates the file, each Add call
 * writes one complete member and returns the builder for chaining, and Close writes the directory.
 * Methods that minizip would not write are noted on the way and patched into the finished file by
 * Close, so an archive that uses them needs that call. The free functions work on finished files:
 * they run the zip tool, change a recorded size, or read and write whole files. Failures of
 * minizip, zlib and file access are thrown as runtime_error.
 */
#include "CPackageBuilder.h"

#include <zip.h>
#include <zlib.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace {
void Check(int err, const char* what)
{
    if (err != ZIP_OK)
        throw std::runtime_error(std::string("zip: ") + what + " failed");
}

std::string RawDeflate(std::string_view bytes)
{
    z_stream zs{};
    // Negative window bits give a bare deflate stream without zlib's header and checksum, the form
    // a zip member holds.
    if (deflateInit2(&zs, Z_BEST_SPEED, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    // deflateBound gives room for the worst case, so a single call with Z_FINISH can take all the
    // input and must end in Z_STREAM_END.
    std::string out(deflateBound(&zs, static_cast<uLong>(bytes.size())), '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    zs.avail_in = static_cast<uInt>(bytes.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    const int err = deflate(&zs, Z_FINISH);
    // The size is taken while the stream still exists, and deflateEnd runs before the check, so
    // its memory is freed even when this throws.
    out.resize(zs.total_out);
    deflateEnd(&zs);
    if (err != Z_STREAM_END)
        throw std::runtime_error("deflate");
    return out;
}
}

CPackageBuilder::CPackageBuilder(const std::string& path)
    : m_zip(zipOpen64(path.c_str(), APPEND_STATUS_CREATE))
    , m_strPath(path)
{
    if (!m_zip)
        throw std::runtime_error("cannot create " + path);
}

// Closes an archive that was left open. The result is dropped, since a destructor must not throw,
// and the noted methods are not patched in here.
CPackageBuilder::~CPackageBuilder()
{
    if (m_zip)
        zipClose(m_zip, nullptr);
}

CPackageBuilder& CPackageBuilder::AddFile(const std::string& name, std::string_view bytes, bool bDeflate)
{
    zip_fileinfo zi{};
    Check(zipOpenNewFileInZip64(m_zip, name.c_str(), &zi, nullptr, 0, nullptr, 0, nullptr,
                                bDeflate ? Z_DEFLATED : 0, bDeflate ? Z_DEFAULT_COMPRESSION : 0, 0),
          "open member");
    // An empty member is just opened and closed, which records a size of 0.
    if (!bytes.empty())
        Check(zipWriteInFileInZip(m_zip, bytes.data(), static_cast<unsigned>(bytes.size())), "write member");
    Check(zipCloseFileInZip(m_zip), "close member");
    return *this;
}

CPackageBuilder& CPackageBuilder::AddFolder(const std::string& name)
{
    // A folder is an empty stored member. The name goes in as given, so the caller has to supply
    // the slash at its end.
    return AddFile(name, {}, false);
}

CPackageBuilder& CPackageBuilder::AddEncrypted(const std::string& name, std::string_view bytes, const char* pszPassword)
{
    zip_fileinfo zi{};
    // The encryption header is written before the data and contains part of the CRC, so the CRC
    // has to be known when the member is opened.
    Check(zipOpenNewFileInZip3_64(m_zip, name.c_str(), &zi, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                  Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY, pszPassword,
                                  Crc32Of(bytes), 0),
          "open encrypted member");
    Check(zipWriteInFileInZip(m_zip, bytes.data(), static_cast<unsigned>(bytes.size())), "write member");
    Check(zipCloseFileInZip(m_zip), "close member");
    return *this;
}

CPackageBuilder& CPackageBuilder::AddForged(const std::string& name, std::string_view bytes,
                                            std::uint64_t recordedSize, std::uint32_t recordedCrc)
{
    const std::string raw = RawDeflate(bytes);
    zip_fileinfo zi{};
    // The last two arguments ask for raw mode and Zip64. In raw mode minizip copies the bytes as
    // they are and records the size and CRC given at the close, so 10 bytes can claim to be
    // 5,000,000,000; Zip64 makes room for a number that large.
    Check(zipOpenNewFileInZip2_64(m_zip, name.c_str(), &zi, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                  Z_DEFAULT_COMPRESSION, 1, 1),
          "open raw member");
    Check(zipWriteInFileInZip(m_zip, raw.data(), static_cast<unsigned>(raw.size())), "write member");
    Check(zipCloseFileInZipRaw64(m_zip, recordedSize, recordedCrc), "close raw member");
    return *this;
}

CPackageBuilder& CPackageBuilder::AddWithMethod(const std::string& name, int method, std::string_view rawBytes)
{
    zip_fileinfo zi{};
    // Opened as stored, method 0, because minizip rejects method numbers it does not know. The
    // real number is noted for Close.
    Check(zipOpenNewFileInZip2_64(m_zip, name.c_str(), &zi, nullptr, 0, nullptr, 0, nullptr, 0, 0, 1, 0),
          "open raw member");
    m_methodPatches.emplace_back(name, method);
    Check(zipWriteInFileInZip(m_zip, rawBytes.data(), static_cast<unsigned>(rawBytes.size())), "write member");
    Check(zipCloseFileInZipRaw64(m_zip, rawBytes.size(), Crc32Of(rawBytes)), "close raw member");
    return *this;
}

void CPackageBuilder::Close()
{
    if (m_zip) {
        const int err = zipClose(m_zip, nullptr);
        // Cleared before the check, because zipClose has freed the handle even when it reports an
        // error. If Check throws, the destructor must not close it again.
        m_zip = nullptr;
        Check(err, "close archive");
    }
    if (m_methodPatches.empty())
        return;
    std::string archive = ReadWholeFile(m_strPath);
    for (const auto& [name, method] : m_methodPatches) {
        // The name follows the local header at 30 and the directory entry at 46;
        // the method sits at 8 and 10 of them.
        for (std::size_t at = archive.find(name); at != std::string::npos; at = archive.find(name, at + 1)) {
            if (at >= 30 && archive.compare(at - 30, 4, "PK\x03\x04") == 0)
                archive[at - 30 + 8] = static_cast<char>(method);
            else if (at >= 46 && archive.compare(at - 46, 4, "PK\x01\x02") == 0)
                archive[at - 46 + 10] = static_cast<char>(method);
        }
    }
    WriteWholeFile(m_strPath, archive);
}

bool ZipWithTool(const std::string& package, const std::string& folder, const std::string& options)
{
    // Running inside the folder makes the member names relative to it. For the same reason package
    // should be an absolute path. The options are not quoted, so they can hold several words.
    const std::string command = "cd '" + folder + "' && zip -q -r " + options + " '" + package + "' . 2>'" + package + ".zip-errors'";
    return std::system(command.c_str()) == 0;
}

bool SetZip64RecordedSize(const std::string& package, const std::string& member, std::uint64_t size)
{
    std::string archive = ReadWholeFile(package);
    // Zip stores its numbers with the low byte first: 1C 00 reads as 28.
    const auto word = [&](std::size_t at) {
        return static_cast<std::size_t>(static_cast<unsigned char>(archive[at]) |
                                        static_cast<unsigned char>(archive[at + 1]) << 8);
    };
    int nPatched = 0;
    // Local header: name length at 26, extra length at 28, name at 30. Directory
    // entry: name length at 28, extra length at 30, comment length at 32, name at 46.
    for (const auto& [signature, nameAt] : {std::pair<std::string, std::size_t>{"PK\x03\x04", 26},
                                            std::pair<std::string, std::size_t>{"PK\x01\x02", 28}}) {
        // Where the name starts, counted from the signature: 30 bytes in a local header, 46 in a
        // directory entry. The length of the extra field follows the name's length in both, at
        // nameAt + 2.
        const std::size_t fixed = nameAt == 26 ? 30 : 46;
        for (std::size_t at = archive.find(signature); at != std::string::npos && at + fixed <= archive.size();
             at = archive.find(signature, at + 1)) {
            // Signature bytes can occur in data by chance, so the lengths must stay inside the
            // archive and the name must be the member's.
            const std::size_t nName = word(at + nameAt), nExtra = word(at + nameAt + 2);
            if (at + fixed + nName + nExtra > archive.size() || archive.compare(at + fixed, nName, member) != 0)
                continue;
            // Walks the records of the extra field, each with a 2-byte id, a 2-byte length and its
            // data. A record of length 16 puts the next one 20 bytes on.
            for (std::size_t e = at + fixed + nName, end = e + nExtra; e + 4 <= end; e += 4 + word(e + 2)) {
                // Id 1 is the Zip64 record; its first 8 bytes are the ones overwritten, so a
                // shorter record is passed over.
                if (word(e) != 0x0001 || word(e + 2) < 8)
                    continue;
                for (int i = 0; i < 8; ++i)
                    archive[e + 4 + static_cast<std::size_t>(i)] = static_cast<char>(size >> (8 * i));
                ++nPatched;
            }
        }
    }
    WriteWholeFile(package, archive);
    // False means that no Zip64 record was found for the member, and the file was written back
    // unchanged.
    return nPatched > 0;
}

std::uint32_t Crc32Of(std::string_view bytes)
{
    return static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

std::string ReadWholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    std::ostringstream s;
    // An empty file sets the fail bit of s here, but s.str() still gives the empty string that is
    // wanted.
    s << in.rdbuf();
    return s.str();
}

void WriteWholeFile(const std::string& path, std::string_view bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // One check covers both a file that could not be opened and a failed write, since writing to
    // an unopened stream fails as well.
    if (!out)
        throw std::runtime_error("cannot write " + path);
}
