// brisel-cli info as a technician runs it: what a firmware file holds, without a drive.
#include "../package/CPackageBuilder.h"
#include "common/CliProcessTest.h"
#include "common/SRecordText.h"
#include "link/frame/ModbusFrame.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <sstream>

namespace fs = std::filesystem;

namespace {
using clitest::LastLine;
using clitest::Result;

// Splits on '\n' with getline, so a final newline adds no empty element: "a\nb\n" gives "a" and
// "b", and empty text gives an empty vector.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Compares whole lines of standard output, never parts of them. An expected "fits: RVK40"
// therefore also proves that no second model is listed, and a changed space or number anywhere in
// a line fails the test.
bool HasLine(const Result& r, const std::string& line)
{
    const std::vector<std::string> lines = Lines(r.out);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Asks the system's sha256sum tool, so the expected digest does not come from the program under
// test. The shell sees the path in single quotes, so the path must hold none itself. If the pipe
// cannot be opened the result is empty, and the line expected by the caller is then not found.
std::string Sha256Sum(const std::string& path)
{
    std::FILE* p = ::popen(("sha256sum '" + path + "'").c_str(), "r");
    if (!p)
        return {};
    char digest[65] = {};
    // The tool prints the 64 hex digits first and the file name after them; reading 64 characters
    // keeps just the digest.
    const std::size_t n = std::fread(digest, 1, 64, p);
    ::pclose(p);
    return std::string(digest, n);
}

std::string Crc16Hex(const std::string& bytes)
{
    // "0x", four digits and the terminator need 7 of the 8 bytes.
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X",
                  CalcCrc16(reinterpret_cast<const std::uint8_t*>(bytes.data()), static_cast<int>(bytes.size())));
    return text;
}

// The record type decides how many address bytes are written, so a test picks S1 or S2 by the type
// character alone and the address field follows.
std::string Line(char type, std::uint32_t address, const std::string& data)
{
    return srec::Line(type, address, srec::AddressBytes(type), data, "\n");
}

// Gives each test files below m_root to run the command on, and a check that the run cleaned up
// its cache folder there.
class InfoCli : public clitest::CCliProcessTest
{
protected:
    std::string Write(const std::string& name, const std::string& bytes)
    {
        const std::string path = m_root + "/" + name;
        WriteWholeFile(path, bytes);
        return path;
    }
    // This instance's workspace and every other one are gone once info returns.
    void ExpectNoWorkspaceLeft()
    {
        // The error_code overloads report a failure through ec instead of throwing. A cache folder
        // that was never made counts as nothing left behind.
        std::error_code ec;
        const fs::path cache = m_root + "/cache/brisel";
        if (!fs::exists(cache, ec))
            return;
        for (const auto& entry : fs::directory_iterator(cache, ec))
            ADD_FAILURE() << "left behind: " << entry.path();
    }
};

// A binary image with its CRC-16 appended low byte first.
std::string WithCrc(std::string body)
{
    // Taken before anything is appended, because the CRC covers the body alone. A CRC of 0x1234
    // then ends the file as the bytes 34 12.
    const std::uint16_t crc =
        CalcCrc16(reinterpret_cast<const std::uint8_t*>(body.data()), static_cast<int>(body.size()));
    body += static_cast<char>(crc & 0xFF);
    body += static_cast<char>(crc >> 8);
    return body;
}
}

// The image info describes is the one open writes: its size, CRC-16 and SHA-256
// match that file, and the ranges show the gap the layout fills.
TEST_F(InfoCli, SRecordSampleShowsHeaderRangesAndTheImageOpenWrites)
{
    const std::string sample = BRISEL_SOURCE_DIR "/samples/RVK40-demo.mot";
    const std::string image = m_root + "/image.bin";
    // Must succeed before info is run: every size and checksum expected below is taken from the
    // image file this command writes.
    ASSERT_EQ(Run({"open", "--model", "RVK40", sample, "--image", image}).status, 0);
    const std::string bytes = ReadWholeFile(image);

    const Result r = Run({"info", sample});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(HasLine(r, "kind: S-record file (extension \".mot\": S-record file; content: S-record text)")) << r.out;
    EXPECT_TRUE(HasLine(r, "header: \"RVK40\" normalised \"RVK40\"")) << r.out;
    EXPECT_TRUE(HasLine(r, "range: 0x00000000-0x00000FFF (4096 bytes)")) << r.out;
    // The second range starts at 0x1400 and the first ends at 0xFFF, which leaves 0x400 = 1024
    // bytes between them. With the ranges the image spans 4096 + 1024 + 1024 = 6144 bytes from
    // address 0.
    EXPECT_TRUE(HasLine(r, "gap: 0x00001000-0x000013FF (1024 bytes of 0xFF)")) << r.out;
    EXPECT_TRUE(HasLine(r, "range: 0x00001400-0x000017FF (1024 bytes)")) << r.out;
    EXPECT_TRUE(HasLine(r, "image: base 0x00000000, " + std::to_string(bytes.size()) + " bytes")) << r.out;
    EXPECT_TRUE(HasLine(r, "image CRC-16: " + Crc16Hex(bytes))) << r.out;
    EXPECT_TRUE(HasLine(r, "image SHA-256: " + Sha256Sum(image))) << r.out;
    EXPECT_TRUE(HasLine(r, "file SHA-256: " + Sha256Sum(sample))) << r.out;
    // ZEN300's Open takes any header, but its Download wants the name; RVK40XT is
    // the sister of another revision.
    EXPECT_TRUE(HasLine(r, "fits: RVK40")) << r.out;
    // ZEN300 has an Open line that succeeds and a Download line that refuses, which is why it is
    // missing from the fits line above: a model must pass both to be listed.
    EXPECT_TRUE(HasLine(r, "open ZEN300: Ready to download!")) << r.out;
    EXPECT_TRUE(HasLine(r, "download ZEN300: Firmware incompatible to \"ZEN300\"")) << r.out;
    EXPECT_TRUE(HasLine(r, "open RVK40XT: Invalid firmware!")) << r.out;
    EXPECT_TRUE(HasLine(r, "end record: yes")) << r.out;
    EXPECT_TRUE(r.err.empty()) << r.err;
}

// Raw bytes as stored (a control byte escaped, so no header can forge a line),
// normalised as the model test reads them; an out-of-order record is said.
TEST_F(InfoCli, HeadersAreShownRawAndNormalisedAndRangesInListOrder)
{
    // Five records, three of them data. 0x20 and 0x22 join into one range of 3 bytes that ends at
    // 0x22; the S2 record at 0x10 then lies below that end and cannot extend it.
    const std::string mot = Write("odd.mot", Line('0', 0, "rvk-40 demo.mot\x01") + Line('1', 0x20, "\x01\x02") +
                                                 Line('1', 0x22, "\x03") + Line('2', 0x10, "\x04") +
                                                 Line('9', 0, ""));
    const Result r = Run({"info", mot});
    EXPECT_EQ(r.status, 0) << r.err;
    // The raw form shows the control byte as the four characters \x01. The normalised form is in
    // upper case, has lost the '-' and stops after the dot.
    EXPECT_TRUE(HasLine(r, "header: \"rvk-40 demo.mot\\x01\" normalised \"RVK40 DEMO.\"")) << r.out;
    EXPECT_TRUE(HasLine(r, "records: 5")) << r.out;
    EXPECT_TRUE(HasLine(r, "gap: 0x00000000-0x0000001F (32 bytes of 0xFF)")) << r.out;
    EXPECT_TRUE(HasLine(r, "range: 0x00000020-0x00000022 (3 bytes)")) << r.out;
    EXPECT_TRUE(HasLine(r, "order: the next range starts below the end of the one before; it follows directly"))
        << r.out;
    // 32 bytes of gap, 3 of the first range and 1 of the record at 0x10, which is placed straight
    // after them instead of at its own address: 36.
    EXPECT_TRUE(HasLine(r, "image: base 0x00000000, 36 bytes")) << r.out;
}

TEST_F(InfoCli, BinaryImagesShowMagicAndCrcVerdict)
{
    // The length 4 is given because the text begins with a zero byte, which would otherwise end
    // the string at once. The magic follows at offsets 4 to 7 and the payload from offset 8.
    const std::string good = WithCrc(std::string("\x00\x01\x02\x03", 4) + "DLE7" + "payload");
    std::string badCrc = good;
    // Offset 9 is the second payload byte, 'a', which becomes '!'. Magic and stored CRC stay as
    // they were, so the CRC verdict is the only thing that changes.
    badCrc[9] ^= 0x40;
    // The CRC is computed over the wrong magic, so it is valid and the refusal can come from the
    // magic alone.
    const std::string badMagic = WithCrc(std::string("\x00\x01\x02\x03", 4) + "XXXX" + "payload");
    struct Case
    {
        const char* name;
        std::string bytes;
        const char* magic;
        bool crcValid;
        const char* verdict;
    };
    const Case cases[] = {
        {"good.bin", good, "magic: \"DLE7\" (known)", true, "open DLE07: Ready to download!"},
        {"badcrc.bin", badCrc, "magic: \"DLE7\" (known)", false, "open DLE07: Invalid CRC!"},
        {"badmagic.bin", badMagic, "magic: \"XXXX\" (unknown)", true,
         "open DLE07: This file is not a firmware of DLE07!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Write(c.name, c.bytes);
        const Result r = Run({"info", path});
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_TRUE(HasLine(r, c.magic)) << r.out;
        // The last two bytes are the stored CRC, low byte first: 34 12 is printed as 0x1234. The
        // casts to unsigned char below keep a byte of 0x80 or more from being sign-extended into
        // the upper digits.
        const std::string stored = c.bytes.substr(c.bytes.size() - 2);
        char crcLine[64];
        std::snprintf(crcLine, sizeof crcLine, "stored CRC-16: 0x%04X, computed %s: %s",
                      static_cast<unsigned char>(stored[0]) | static_cast<unsigned char>(stored[1]) << 8,
                      Crc16Hex(c.bytes.substr(0, c.bytes.size() - 2)).c_str(), c.crcValid ? "valid" : "INVALID");
        EXPECT_TRUE(HasLine(r, crcLine)) << r.out;
        // A binary file is its own image, the two CRC bytes included, so the digest is that of the
        // whole file.
        EXPECT_TRUE(HasLine(r, "image SHA-256: " + Sha256Sum(path))) << r.out;
        EXPECT_TRUE(HasLine(r, c.verdict)) << r.out;
        // Index 8 is the first letter inside the quotes of the magic line: 'D' for DLE7, 'X' for
        // XXXX. Only the file with both a known magic and a valid CRC fits.
        EXPECT_TRUE(HasLine(r, c.crcValid && c.magic[8] == 'D' ? "fits: DLE07" : "fits: none")) << r.out;
    }
}

// Members as stored, the transfer list with the numbers the drive receives for
// each model, and the sister-model rule deciding which models it fits.
TEST_F(InfoCli, PackageShowsMembersTransferListsAndFittingModels)
{
    const std::string path = m_root + "/made.fw";
    {
        CPackageBuilder zip(path);
        zip.AddFolder("docs/");
        zip.AddFile("RVK200/App_RVK200.mot", Line('0', 0, "RVK200 V1") + Line('1', 0x1000, "\x11\x22"));
        // One data byte at 0x1002, yet the image expected for RVK201 has 3 bytes from 0x1000: two
        // of fill and the data byte.
        zip.AddFile("RVK201/App_RVK201.mot", Line('0', 0, "RVK201 V1") + Line('1', 0x1002, "\x33"), false);
        zip.AddFile("common/Lang7.bin", "seven!!");
        zip.AddFile("common/readme.txt", "no digits");
        zip.Close();
    }
    const Result r = Run({"info", path});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(HasLine(r, "member: \"docs/\" (folder)")) << r.out;
    EXPECT_TRUE(HasLine(r, "member: \"common/Lang7.bin\" (7 bytes)")) << r.out;
    EXPECT_TRUE(HasLine(r, "member: \"common/readme.txt\" (9 bytes)")) << r.out;
    // The file number follows the digits in the member's name: Lang7.bin gives 7, readme.txt has
    // none and gives 0, $FILE125.BIN gives 125.
    EXPECT_TRUE(HasLine(r, "transfer RVK200: \"common/Lang7.bin\" (7 bytes) as file 7")) << r.out;
    EXPECT_TRUE(HasLine(r, "transfer RVK200: \"common/readme.txt\" (9 bytes) as file 0")) << r.out;
    // The S-record member is listed under the name of its laid-out image, and the size is that of
    // the image, 2 bytes, not of the record text.
    EXPECT_TRUE(HasLine(r, "transfer RVK200: \"RVK200/$FILE125.BIN\" (2 bytes) as file 125")) << r.out;
    // RVK201 drops the RVK200 folder and lays out its own file from 0x1000.
    EXPECT_TRUE(HasLine(r, "transfer RVK201: \"RVK201/$FILE125.BIN\" (3 bytes) as file 125")) << r.out;
    EXPECT_TRUE(HasLine(r, "open NQB800: Invalid firmware!")) << r.out;
    EXPECT_TRUE(HasLine(r, "fits: RVK200, RVK201")) << r.out;
    EXPECT_TRUE(HasLine(r, "S-record file for RVK200: \"RVK200/App_RVK200.mot\"")) << r.out;
    EXPECT_TRUE(HasLine(r, "image: base 0x00001000, 2 bytes")) << r.out;
    EXPECT_TRUE(HasLine(r, "image CRC-16: " + Crc16Hex("\x11\x22"))) << r.out;
    ExpectNoWorkspaceLeft();

    // --model chooses the S-record file shown and ends with the Open command's status.
    const Result m = Run({"info", "--model", "rvk201", path});
    // The model name was given in lower case and is still taken as RVK201.
    EXPECT_EQ(m.status, 0);
    EXPECT_TRUE(HasLine(m, "S-record file for RVK201: \"RVK201/App_RVK201.mot\"")) << m.out;
    EXPECT_TRUE(HasLine(m, "image: base 0x00001000, 3 bytes")) << m.out;
    EXPECT_EQ(LastLine(m.out), "Ready to download!");
    ExpectNoWorkspaceLeft();
}

TEST_F(InfoCli, PackageSampleFitsBothRevisions)
{
    const Result r = Run({"info", BRISEL_SOURCE_DIR "/samples/RVK200-demo.fw"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(HasLine(r, "fits: RVK200, RVK201")) << r.out;
    EXPECT_TRUE(HasLine(r, "transfer RVK201: \"RVK201/Param4.bin\" (64 bytes) as file 4")) << r.out;
    ExpectNoWorkspaceLeft();
}

// --model gives the Open command's verdict for that model, as `open` ends: its
// status text last, its box on stderr, exit 1 for a refusal.
TEST_F(InfoCli, ModelAddsTheOpenVerdict)
{
    const std::string sample = BRISEL_SOURCE_DIR "/samples/RVK40-demo.mot";
    Result r = Run({"info", "--model", "rvk40", sample});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(LastLine(r.out), "Ready to download!");
    r = Run({"info", "--model", "MXT40", sample});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(LastLine(r.out), "Invalid firmware!");
    EXPECT_NE(r.err.find("and the equipment is configurated to \"MXT40\""), std::string::npos) << r.err;
}

TEST_F(InfoCli, UnreadableFilesEndWithTheReasonAndUsageErrorsWithTwo)
{
    fs::create_directory(m_root + "/folder.mot");
    // The first line is a valid empty S1 record: its count is 03, its address 0000, and the
    // complement of their sum 0x03 is FC. The refusal is thus due to the second line.
    const std::string badMot = Write("bad.mot", "S1030000FC\nnot a record\n");
    const std::string badZip = Write("bad.fw", std::string("PK\x03\x04", 4) + "garbage");
    struct Case
    {
        std::string path;
        std::string reason;
    };
    // The folder carries a firmware extension, so it must be refused for what it is and not for
    // its name. Reading /dev/zero to its end would never finish, so the type has to be checked
    // before the content.
    const Case cases[] = {
        {m_root + "/missing.mot", m_root + "/missing.mot was not found."},
        {m_root + "/folder.mot", m_root + "/folder.mot is not a regular file."},
        {"/dev/zero", "/dev/zero is not a regular file."},
        {badMot, "Not an S-record file: a line does not start with 'S'."},
        {badZip, "Not a package this program can unpack (a ZIP archive of stored or deflated members)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const Result r = Run({"info", c.path});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(LastLine(r.out), c.reason);
    }
    ExpectNoWorkspaceLeft();
    EXPECT_EQ(Run({"info"}).status, 2);
    // The file given here is itself unreadable, which alone would end with 1. The 2 shows that an
    // unknown model is a usage error whatever the file holds.
    EXPECT_EQ(Run({"info", "--model", "NOPE", badMot}).status, 2);
}
