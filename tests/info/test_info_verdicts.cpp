// info's verdicts are the ones `open` and `download` give: for a table of files,
// every model's Open status, Download's check of the file and the exit status of
// `info --model`, compared with what the two commands answer themselves.
#include "../package/CPackageBuilder.h"
#include "common/CliProcessTest.h"
#include "common/SRecordText.h"
#include "link/frame/ModbusFrame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>

namespace {
using clitest::LastLine;
using clitest::Result;

// Takes the address width from the record type, so callers give just type, address and data.
std::string Line(char type, std::uint32_t address, const std::string& data)
{
    return srec::Line(type, address, srec::AddressBytes(type), data, "\n");
}

// Four bytes at address 0, none of them zero, because a zero in the literal would cut the data
// short when it becomes a string.
const std::string kData = Line('1', 0, "\x01\x02\x03\x04");
const std::string kEnd = Line('9', 0, "");

// Builds a complete file of header, data and end record. Files made this way differ in their
// header alone, so a different verdict can only come from the name in it.
std::string Mot(const std::string& header)
{
    return Line('0', 0, header) + kData + kEnd;
}

// Appends the CRC-16 of the body low byte first, so 0x1234 ends the file as 34 12. The CRC is
// taken before the appends, since it must not cover itself.
std::string WithCrc(std::string body)
{
    const std::uint16_t crc =
        CalcCrc16(reinterpret_cast<const std::uint8_t*>(body.data()), static_cast<int>(body.size()));
    body += static_cast<char>(crc & 0xFF);
    body += static_cast<char>(crc >> 8);
    return body;
}

// The value of the first line starting with prefix, or nullopt.
std::optional<std::string> Field(const std::string& text, const std::string& prefix)
{
    std::istringstream in(text);
    // A search from the end limited to position 0 matches at the start of the line only. Callers
    // end the prefix with a colon and a space, so "open RVK40: " does not pick up the line of
    // RVK40XT.
    for (std::string line; std::getline(in, line);)
        if (line.rfind(prefix, 0) == 0)
            return line.substr(prefix.size());
    return std::nullopt;
}

// Matches a whole line, not a part of it, so extra text on a line counts as a difference.
bool HasLine(const std::string& text, const std::string& wanted)
{
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line == wanted)
            return true;
    return false;
}

// Lists the models a file of the given kind is tried against. The text is turned into a
// std::string because comparing the pointers would not compare the characters. Any kind other than
// "binary" and "package" gets the S-record models, so a misspelt kind goes unnoticed here.
std::vector<std::string> ModelsOf(const char* kind)
{
    if (std::string(kind) == "binary")
        return {"DLE07"};
    if (std::string(kind) == "package")
        return {"RVK200", "RVK201", "NQB800"};
    return {"RVK40", "MXT40", "TLM4100", "RVK40XT", "HRB600", "PGN300", "ZEN300"};
}

// Holds the comparison the table tests share: the expected verdicts are not written down but taken
// from running the open and download commands on the same file.
class InfoVerdicts : public clitest::CCliProcessTest
{
protected:
    std::string Write(const std::string& name, const std::string& bytes)
    {
        const std::string path = m_root + "/" + name;
        WriteWholeFile(path, bytes);
        return path;
    }

    // Adds the members in the order given and closes the archive before the path is returned, so a
    // command can read it at once.
    std::string Package(const std::string& name, const std::vector<std::pair<std::string, std::string>>& members)
    {
        const std::string path = m_root + "/" + name;
        CPackageBuilder zip(path);
        for (const auto& [member, bytes] : members)
            zip.AddFile(member, bytes);
        zip.Close();
        return path;
    }

    // info's lines for every model against `open`, then Download's check of the
    // file (a port that does not exist: the check comes before any port opens),
    // then the exit status and last line of `info --model`.
    void ExpectSameVerdicts(const std::string& file, const std::vector<std::string>& models)
    {
        const Result info = Run({"info", file});
        // Status 0 is expected even when no model takes the file, since describing it succeeded. A
        // failure here leaves this helper only; the calling test goes on with its next file.
        ASSERT_EQ(info.status, 0) << info.out;
        // A missing line becomes "?", which is no model's name, so the count below fails for any
        // model that fits.
        const std::string fits = Field(info.out, "fits: ").value_or("?");
        for (const std::string& model : models) {
            SCOPED_TRACE(model);
            const Result open = Run({"open", "--model", model, file});
            // A missing line gives nullopt, which equals no text, so info must have a verdict for
            // every model in the list.
            EXPECT_EQ(Field(info.out, "open " + model + ": "), LastLine(open.out)) << info.out;
            bool bFits = false;
            // The text `info --model` must end with: Open's own status, replaced by Download's
            // refusal where Open succeeds and the name check does not.
            std::string ending = LastLine(open.out);
            if (open.status == 0) {
                const Result download = Run({"download", "--model", model, "--port", m_root + "/no-port", "--no", file});
                const std::string refused = "Firmware incompatible to \"" + model + "\"";
                const std::optional<std::string> said = Field(info.out, "download " + model + ": ");
                ASSERT_TRUE(said) << info.out;
                if (LastLine(download.out) == refused) {
                    EXPECT_EQ(*said, refused);
                    ending = refused;
                } else {
                    // Failing on the port proves that the check of the file was passed, because
                    // that check comes first.
                    EXPECT_EQ(LastLine(download.out), "Fail on communication port!") << download.out << download.err;
                    // Only the start is compared: what follows names the answers expected from the
                    // drive and differs from model to model.
                    EXPECT_EQ(said->rfind("the file passes", 0), 0u) << *said;
                    bFits = true;
                }
            } else {
                // Download is not run after a refused Open, and info must not offer a verdict for
                // it either.
                EXPECT_FALSE(Field(info.out, "download " + model + ": ")) << "no Download after a refused Open";
            }
            std::vector<std::string> named;
            std::istringstream list(fits);
            // Skipping white space removes the blank after each comma, so "RVK200, RVK201" gives
            // two clean names. Splitting is needed because RVK40 is also the beginning of RVK40XT,
            // and a plain search would find it there.
            for (std::string name; std::getline(list >> std::ws, name, ',');)
                named.push_back(name);
            // The exact count also fails a model that is listed twice.
            EXPECT_EQ(std::count(named.begin(), named.end(), model), bFits ? 1 : 0) << "fits: " << fits;
            const Result one = Run({"info", "--model", model, file});
            // This is stricter than the status of `open`: a file that Open takes but Download
            // refuses by its name ends with 1 here.
            EXPECT_EQ(one.status, bFits ? 0 : 1);
            EXPECT_EQ(LastLine(one.out), ending);
        }
    }
};
}

TEST_F(InfoVerdicts, SRecordFilesForEveryModel)
{
    // The table holds no expected verdicts. Each file is run against all seven S-record models, so
    // every row covers refusals as well as acceptances.
    const std::pair<const char*, std::string> files[] = {
        {"sample.mot", clitest::Slurp(BRISEL_SOURCE_DIR "/samples/RVK40-demo.mot")},
        // Drive identification texts stand for their model's name.
        {"rv40d.mot", Mot("RV40D")},
        {"rv40dxt.mot", Mot("RV40DXT")},
        {"zen.mot", Mot("ZEN300")},
        {"tlmd.mot", Mot("TLMD4100")},
        // RVK40 and RVK40XT drop the '_', the others keep it.
        {"underscore.mot", Mot("rvk40_xt mot")},
        {"mxt.mot", Mot("MXT40 v2")},
        {"hrb.mot", Mot("HRB600")},
        // The last header tested is the name kept.
        {"two-headers.mot", Line('0', 0, "RVK40") + kData + Line('0', 0, "ZEN300") + kEnd},
        // No header: Open tests none, Download has no name to take.
        {"no-header.mot", kData + kEnd},
        {"headers-only.mot", Line('0', 0, "RVK40") + kEnd},
    };
    for (const auto& [name, text] : files) {
        SCOPED_TRACE(name);
        ExpectSameVerdicts(Write(name, text), ModelsOf("srecord"));
    }
}

TEST_F(InfoVerdicts, BinaryImagesAndPackages)
{
    const std::string body = std::string("\x00\x01\x02\x03", 4);
    std::string badCrc = WithCrc(body + "DLE7payload");
    // Offset 9 lies in the payload, behind 4 leading bytes and 4 of magic. Flipping a bit there
    // leaves the magic and the stored CRC alone, so the two no longer agree on the body only.
    badCrc[9] ^= 1;
    ExpectSameVerdicts(Write("dle7.bin", WithCrc(body + "DLE7payload")), ModelsOf("binary"));
    ExpectSameVerdicts(Write("dl72.bin", WithCrc(body + "DL72payload")), ModelsOf("binary"));
    ExpectSameVerdicts(Write("badcrc.bin", badCrc), ModelsOf("binary"));

    // Two bytes at 0x1000 without a header, so that each package below can put its own header in
    // front or leave it out.
    const std::string app = Line('1', 0x1000, "\x11\x22");
    const std::vector<std::vector<std::pair<std::string, std::string>>> packages = {
        {{"RVK200/App.mot", Line('0', 0, "RVK200") + app}, {"RVK201/App.mot", Line('0', 0, "RVK201") + app},
         {"NQB800/App.mot", Line('0', 0, "NQB800") + app}, {"common/Lang12.bin", "twelve"}},
        // Loads for every model (no header to refuse), taken by none.
        {{"App.mot", app}, {"Param3.bin", "three"}},
        // An empty S-record file lays out no image to write.
        {{"App.mot", ""}, {"Param3.bin", "three"}},
        {{"a/One.mot", Line('0', 0, "RVK200") + app}, {"b/Two.mot", Line('0', 0, "RVK200") + app}},
        {{"Param3.bin", "no S-record file at all"}},
        // A drive identification text is no package model's name.
        {{"App.mot", Line('0', 0, "RV40D") + app}},
    };
    for (std::size_t i = 0; i < packages.size(); ++i) {
        SCOPED_TRACE("package " + std::to_string(i));
        ExpectSameVerdicts(Package("p" + std::to_string(i) + ".fw", packages[i]), ModelsOf("package"));
    }
    ExpectSameVerdicts(BRISEL_SOURCE_DIR "/samples/RVK200-demo.fw", ModelsOf("package"));
}

// --model reads the file as that model's Open does, whatever its content says,
// and ends with that Open's status also where the file is none of that kind.
TEST_F(InfoVerdicts, ModelOfAnotherKindReadsTheFileAsThatKind)
{
    const std::string sample = BRISEL_SOURCE_DIR "/samples/RVK40-demo.mot";
    const std::string notMot = Write("text.mot", "no records here\n");
    const std::string big = m_root + "/big.bin";
    // The comma expression first creates the file empty, because resize_file needs an existing
    // one. The size is 16 x 1,048,576 + 1 = 16,777,217 bytes, one more than 16 MiB.
    std::filesystem::resize_file((WriteWholeFile(big, ""), big), (16u << 20) + 1);
    const std::pair<const char*, std::string> cases[] = {
        {"DLE07", sample}, {"RVK200", sample}, {"RVK40", notMot}, {"DLE07", big}};
    for (const auto& [model, file] : cases) {
        SCOPED_TRACE(std::string(model) + " " + file);
        const Result open = Run({"open", "--model", model, file});
        const Result info = Run({"info", "--model", model, file});
        EXPECT_EQ(info.status, 1);
        EXPECT_EQ(LastLine(info.out), LastLine(open.out)) << info.out;
        // What info prints on stderr must be found within what open prints; open may print more.
        // An empty text is found in any other, so a silent info passes too.
        EXPECT_NE(open.err.find(info.err), std::string::npos) << "the boxes open shows: " << info.err;
    }
    // The kind follows the model asked for, while the extension and content in brackets still tell
    // what the file looks like.
    const Result info = Run({"info", "--model", "DLE07", sample});
    EXPECT_TRUE(HasLine(info.out, "kind: binary image (extension \".mot\": S-record file; content: S-record text)"))
        << info.out;
}

// Where the drive's answers decide, info says what they must be; two simulated
// drives that answer otherwise get the two outcomes it foretells.
TEST_F(InfoVerdicts, WhatTheDriveMustAnswerIsSaidAndHolds)
{
    const std::string sample = BRISEL_SOURCE_DIR "/samples/RVK40-demo.mot";
    const Result info = Run({"info", sample});
    EXPECT_TRUE(HasLine(info.out, "download RVK40: the file passes; then the drive decides: identification (object 1) "
                                  "contains \"RVK40\", not \"RVK40XT\"; hardware revision (object 160) not answered"))
        << info.out;
    const Result mxt = Run({"info", Write("m.mot", Mot("MXT40"))});
    EXPECT_TRUE(HasLine(mxt.out, "download MXT40: the file passes; the drive's answers decide nothing more")) << mxt.out;
    // With RV40D as header the same model is asked for revision 4, where the header RVK40 above
    // wants the revision not answered.
    const Result id = Run({"info", Write("id.mot", Mot("RV40D"))});
    EXPECT_TRUE(HasLine(id.out, "download RVK40: the file passes; then the drive decides: identification (object 1) "
                                "contains \"RVK40\", not \"RVK40XT\"; hardware revision (object 160) 4"))
        << id.out;

    struct Drive
    {
        std::vector<std::string> args;
        std::string status;
        std::string box;  // on stderr; empty: none
    };
    // The first drive meets both conditions info named for the sample. The second answers a
    // hardware revision, and the third has an identification that does contain "RVK40" but is the
    // excluded "RVK40XT".
    const Drive drives[] = {
        {{"--model", "RVK40"}, "Success on download!", ""},
        // The revision's warning, then the identification stage fails as a whole.
        {{"--model", "RVK40", "--revision", "4"}, "Fail on Read Identification", "This file is not compatible with this"},
        {{"--model", "RVK40", "--id", "RVK40XT"}, "Invalid firmware", "and the equipment connected is \"RVK40XT\""},
    };
    for (const Drive& drive : drives) {
        // The last argument differs in every row, so it is enough to tell the rows apart.
        SCOPED_TRACE(drive.args.back());
        StartSim(drive.args);
        const Result r = Run({"download", "--model", "RVK40", "--port", m_device, "--no", sample});
        EXPECT_EQ(LastLine(r.out), drive.status) << r.err;
        if (!drive.box.empty()) {
            EXPECT_NE(r.err.find(drive.box), std::string::npos) << r.err;
        }
        // Each row needs a drive with its own arguments. The checks above do not leave the loop
        // when they fail, so this drive is stopped before the next one is started.
        StopSim();
    }
}

// Each way a package is refused as a whole has its own reason; one whose member
// fails its check on the way out still shows its members.
TEST_F(InfoVerdicts, RefusedPackagesSayWhy)
{
    struct Case
    {
        const char* name;
        // A plain function pointer is enough because the lambdas in the table capture nothing; all
        // they need is the builder.
        void (*build)(CPackageBuilder&);
        const char* reason;
    };
    const Case cases[] = {
        {"members.fw",
         [](CPackageBuilder& z) {
             // Counting from 0 to 10000 adds 10,001 members, which is over the limit even without
             // first.bin.
             for (int i = 0; i <= 10000; ++i)
                 z.AddFile("m" + std::to_string(i), "", false);
         },
         "A package over this program's limit: more than 10,000 files and folders."},
        {"deep.fw",
         [](CPackageBuilder& z) {
             std::string path;
             // 32 folders and the file name make a path of 33 parts, one more than the 32 levels
             // allowed.
             for (int level = 0; level < 32; ++level)
                 path += "d/";
             z.AddFile(path + "f.bin", "x");
         },
         "A package over this program's limit: a member path deeper than 32 levels."},
        {"large.fw",
         [](CPackageBuilder& z) {
             // The data is one byte; only the sizes given are large. 256 MiB and 256 MiB + 1 byte
             // are each below the limit, so the refusal must come from the sum, 536,870,913 bytes
             // or more.
             z.AddForged("half1.bin", "x", 256ull << 20, Crc32Of("x"));
             z.AddForged("half2.bin", "x", (256ull << 20) + 1, Crc32Of("x"));
         },
         "A package over this program's limit: more than 512 MiB unpacked."},
        {"encrypted.fw", [](CPackageBuilder& z) { z.AddEncrypted("a.bin", "x", "secret"); },
         "Not a package this program can unpack: a member is encrypted."},
        {"control.fw", [](CPackageBuilder& z) { z.AddFile("a\nb.bin", "x"); },
         "Not a package this program takes: a member name holds a control character."},
        {"folded.fw", [](CPackageBuilder& z) { z.AddFile("common/Lang12.bin", "x").AddFile("COMMON/lang12.BIN", "y"); },
         "Not a package this program takes: member names that Windows takes as one, or not as written."},
        {"method.fw", [](CPackageBuilder& z) { z.AddWithMethod("a.bin", 12, "x"); },
         "Not a package this program can unpack (a ZIP archive of stored or deflated members)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = m_root + "/" + c.name;
        {
            CPackageBuilder zip(path);
            // A sound member comes first in every archive, so the result shows that one bad member
            // refuses the whole package.
            zip.AddFile("first.bin", "fine");
            c.build(zip);
            zip.Close();
        }
        const Result r = Run({"info", path});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(LastLine(r.out), c.reason);
        // Open keeps its one text.
        EXPECT_EQ(LastLine(Run({"open", "--model", "RVK200", path}).out), "Fail on read firmware!");
    }

    const std::string damaged = m_root + "/damaged.fw";
    {
        CPackageBuilder zip(damaged);
        zip.AddFile("RVK200/App.mot", Line('0', 0, "RVK200") + Line('1', 0x1000, "\x11"));
        // The length 6 is right for "twelve" and one bit of the CRC-32 is flipped, so the checksum
        // is all that can fail.
        zip.AddForged("common/Lang12.bin", "twelve", 6, Crc32Of("twelve") ^ 1);
        zip.Close();
    }
    const Result r = Run({"info", damaged});
    // Info could still describe the package, so it ends with 0. Asked for one model, as at the end
    // of this test, it ends with that model's refusal and 1.
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(HasLine(r.out, "member: \"common/Lang12.bin\" (6 bytes)")) << r.out;
    EXPECT_TRUE(HasLine(r.out, "package unreadable: A member of the package is damaged: its data fails its CRC-32 or "
                               "length."))
        << r.out;
    EXPECT_TRUE(HasLine(r.out, "open RVK200: Fail on read firmware!")) << r.out;
    EXPECT_TRUE(HasLine(r.out, "fits: none")) << r.out;
    EXPECT_EQ(Run({"info", "--model", "RVK200", damaged}).status, 1);
}

// A file without an end record loads as before; info and open say it has none.
TEST_F(InfoVerdicts, MissingEndRecordIsSaidByInfoAndOpen)
{
    const std::string warning =
        "warning: the S-record file has no end record (S7, S8 or S9): it may have been cut short";
    const std::string cut = Write("cut.mot", Line('0', 0, "RVK40") + kData);
    const std::string whole = Write("whole.mot", Mot("RVK40"));
    // The S-record member lacks its end record, so the warning must also come for a file inside a
    // package.
    const std::string cutPackage =
        Package("cut.fw", {{"App.mot", Line('0', 0, "RVK200") + Line('1', 0x1000, "\x11")}});
    struct Case
    {
        std::string file;
        const char* model;
        bool bEnd;
    };
    const Case cases[] = {{cut, "RVK40", false}, {whole, "RVK40", true}, {cutPackage, "RVK200", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const Result info = Run({"info", c.file});
        EXPECT_EQ(info.status, 0);
        EXPECT_EQ(Field(info.out, "end record: "),
                  c.bEnd ? "yes" : "none (no S7, S8 or S9: the file may have been cut short)")
            << info.out;
        const Result open = Run({"open", "--model", c.model, c.file});
        EXPECT_EQ(open.status, 0);
        EXPECT_EQ(LastLine(open.out), "Ready to download!");
        // Tested in both directions: the warning must be there without an end record and absent
        // with one. It goes to stderr and leaves the status and the last line of open unchanged.
        EXPECT_EQ(open.err.find(warning) != std::string::npos, !c.bEnd) << open.err;
    }
}

// info shows nothing of the commands it runs: no box, no Status-window text.
TEST_F(InfoVerdicts, NothingLeaksOntoStderr)
{
    const std::string refused = Write("refused.mot", Mot("MXT40"));
    // The second element is made a std::string explicitly, because a braced list in a range loop
    // needs elements of one type.
    for (const std::string& file : {refused, std::string(BRISEL_SOURCE_DIR "/samples/RVK200-demo.fw")}) {
        const Result r = Run({"info", file});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "") << file;
    }
}
