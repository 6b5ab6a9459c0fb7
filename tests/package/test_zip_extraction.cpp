// Unpacking packages: what comes out, where it lands, and what is refused.

#include "CPackageBuilder.h"
#include "CScratchFolder.h"
#include "firmware/PackageWorkspace.h"
#include "firmware/WindowsCase.h"
#include "firmware/ZipExtraction.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {
class ZipExtraction : public ::testing::Test
{
protected:
    CScratchFolder m_scratch;
    std::string m_strPackage = m_scratch.Path("package.fw");

    // The instance's workspace; without one, any workspace left in the cache, or
    // else a path inside the scratch folder that does not exist.
    std::string Workspace() const
    {
        // Filled after a successful extraction; a refused one leaves it to the search below.
        if (std::string folder = GetTempFolder(); !folder.empty())
            return folder;
        std::error_code ec;
        // Returns the first entry found. This is what gives the checks for a missing Workspace()
        // their force: a folder forgotten by a refused extraction turns up here although
        // GetTempFolder() is empty. If the cache does not exist, ec is set and the loop body never
        // runs.
        for (fs::directory_iterator it(m_scratch.Path("cache/brisel"), ec), end; !ec && it != end; it.increment(ec))
            return it->path().string();
        return m_scratch.Path("no-workspace");
    }
    // Looks the workspace up on each call, so a path made before an extraction must not be used
    // after it, as the folder changes its name.
    std::string InWorkspace(const std::string& relative) const { return Workspace() + "/" + relative; }

    // The package at source with one bit flipped in a stored member's data, at
    // offset into it: the extraction refuses it and leaves no workspace.
    void ExpectRotRefused(const std::string& source, const std::string& payload, std::size_t offset)
    {
        // Reads the source completely before m_strPackage is written, so both may be the same
        // file.
        std::string archive = ReadWholeFile(source);
        // The payload can be found only if it lies uncompressed in the archive, so the member has
        // to be stored, not deflated.
        const std::size_t at = archive.find(payload);
        ASSERT_NE(at, std::string::npos);
        // The length and the recorded sizes stay the same, so only the CRC-32 can give the change
        // away.
        archive[at + offset] ^= 0x20;
        WriteWholeFile(m_strPackage, archive);
        EXPECT_FALSE(ExtractPackage(m_strPackage));
        EXPECT_FALSE(fs::exists(Workspace()));
    }
};

// A linear congruential generator with a fixed seed: the same bytes on every run, and hardly
// compressible. The 32-bit unsigned product wraps by definition.
std::string Pattern(std::size_t size)
{
    std::string s(size, '\0');
    std::uint32_t x = 12345;
    for (char& c : s) {
        x = x * 1103515245u + 12345u;
        // The top byte is taken because the low bits of such a generator repeat after very few
        // steps.
        c = static_cast<char>(x >> 24);
    }
    return s;
}
}

TEST(ConfineMemberName, KeepsEveryNameInsideItsFolder)
{
    // ".." is dropped, not resolved: "../../a/../b.bin" keeps its a and becomes "a/b.bin".
    // Backslashes separate like slashes, and a drive prefix goes, so "c:../d.bin" becomes "d.bin".
    // "..." is an ordinary name. If nothing is left, the result is empty.
    const struct
    {
        const char* stored;
        const char* confined;
    } cases[] = {
        {"plain.bin", "plain.bin"},
        {"Sub/Mixed.Case", "Sub/Mixed.Case"},
        {"../x.bin", "x.bin"},
        {"../../a/../b.bin", "a/b.bin"},
        {"/etc/passwd", "etc/passwd"},
        {"\\\\server\\share\\z.bin", "server/share/z.bin"},
        {"C:\\win\\w.bin", "win/w.bin"},
        {"c:../d.bin", "d.bin"},
        {"./.\\e.bin", "e.bin"},
        {"dir\\sub/", "dir/sub"},
        {"...", "..."},
        {"..", ""},
        {"/", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ConfineMemberName(c.stored), c.confined) << c.stored;
}

TEST_F(ZipExtraction, UnpacksStoredDeflatedAndFolderMembers)
{
    // Large and hardly compressible, so that the deflated member stays large in the archive too.
    const std::string big = Pattern(300000);
    CPackageBuilder zip(m_strPackage);
    // The last argument, false, stores the member instead of deflating it. Firmware and firmware
    // below are two spellings of one folder name whose files do not collide, which is accepted.
    zip.AddFile("README.txt", "stored text", false)
        .AddFolder("Empty Dir/")
        .AddFile("Firmware/RVK200/App.mot", "S00600004844521B\n")
        .AddFile("firmware/data.BIN", big)
        .AddFile("zero.bin", "");
    zip.Close();

    ASSERT_TRUE(ExtractPackage(m_strPackage));
    EXPECT_EQ(ReadWholeFile(InWorkspace("README.txt")), "stored text");
    EXPECT_TRUE(fs::is_directory(InWorkspace("Empty Dir")));
    EXPECT_EQ(ReadWholeFile(InWorkspace("Firmware/RVK200/App.mot")), "S00600004844521B\n");
    EXPECT_EQ(ReadWholeFile(InWorkspace("firmware/data.BIN")), big);
    EXPECT_EQ(ReadWholeFile(InWorkspace("zero.bin")), "");
}

TEST_F(ZipExtraction, ReplacesAnOldWorkspaceWhole)
{
    const std::string before = m_scratch.Path("before.fw");
    CPackageBuilder(before).AddFile("old/stale.bin", "left from before").Close();
    ASSERT_TRUE(ExtractPackage(before));
    // Has to be fetched before the second extraction, after which Workspace() names the new
    // folder.
    const std::string old = Workspace();
    CPackageBuilder zip(m_strPackage);
    zip.AddFile("new.bin", "fresh");
    zip.Close();

    ASSERT_TRUE(ExtractPackage(m_strPackage));
    EXPECT_FALSE(fs::exists(old));
    EXPECT_FALSE(fs::exists(InWorkspace("old")));
    EXPECT_EQ(ReadWholeFile(InWorkspace("new.bin")), "fresh");
}

TEST_F(ZipExtraction, AnEmptyPackageGivesAnEmptyWorkspace)
{
    // An archive without members is still a valid one, so the result is an empty folder and not a
    // refusal.
    CPackageBuilder(m_strPackage).Close();
    ASSERT_TRUE(ExtractPackage(m_strPackage));
    EXPECT_TRUE(fs::is_directory(Workspace()));
    EXPECT_TRUE(fs::is_empty(Workspace()));
}

TEST_F(ZipExtraction, HostileNamesLandInsideTheWorkspace)
{
    CPackageBuilder zip(m_strPackage);
    // Each name tries another way out: parent steps, a rooted path, a drive letter and
    // backslashes. Confined, the last one becomes a/back.bin, since its two parent steps are
    // dropped while a stays.
    zip.AddFile("../escaped.bin", "1")
        .AddFile("../../../../../../../../tmp/escaped2.bin", "2")
        .AddFile("/abs/rooted.bin", "3")
        .AddFile("C:\\Windows\\drive.bin", "4")
        .AddFile("a\\..\\..\\back.bin", "5");
    zip.Close();

    ASSERT_TRUE(ExtractPackage(m_strPackage));
    EXPECT_EQ(ReadWholeFile(InWorkspace("escaped.bin")), "1");
    EXPECT_EQ(ReadWholeFile(InWorkspace("tmp/escaped2.bin")), "2");
    EXPECT_EQ(ReadWholeFile(InWorkspace("abs/rooted.bin")), "3");
    EXPECT_EQ(ReadWholeFile(InWorkspace("Windows/drive.bin")), "4");
    EXPECT_EQ(ReadWholeFile(InWorkspace("a/back.bin")), "5");
    // Compares the content as well, so a file of that name which something else put into /tmp does
    // not fail the test.
    EXPECT_FALSE(fs::exists("/tmp/escaped2.bin") && ReadWholeFile("/tmp/escaped2.bin") == "2");
    // Outside the workspace, only the package and the workspace's own parents exist.
    for (const std::string& entry : m_scratch.Tree())
        EXPECT_TRUE(entry == "package.fw" || entry == "cache" || entry == "cache/brisel" ||
                    entry.starts_with("cache/brisel/TEMP"))
            << entry;
}

namespace {
// A row builds its fault on top of a package that already holds first.bin, so the members it adds
// count together with that one.
struct RefusedCase
{
    const char* what;
    // Decides whether the test on an untouched output folder uses the row; the test on leftover
    // workspaces takes every row.
    bool bBeforeWriting;  // refused from the directory alone, before any member is written
    void (*build)(CPackageBuilder&, const std::string& payload);
};

// Each package starts with a member that would extract fine.
const RefusedCase kRefused[] = {
    {"encrypted member", true,
     [](CPackageBuilder& z, const std::string& p) { z.AddEncrypted("b.bin", p, "secret"); }},
    {"one member over 512 MiB", true,
     [](CPackageBuilder& z, const std::string& p) { z.AddForged("huge.bin", p, kMaxPackageBytes + 1, Crc32Of(p)); }},
    {"members over 512 MiB in all", true,
     [](CPackageBuilder& z, const std::string& p) {
         // The two recorded halves make exactly 512 MiB, which alone would be allowed. The four
         // bytes of first.bin take the sum over the bound. Only the recorded sizes are large; the
         // data is the short payload.
         z.AddForged("half1.bin", p, kMaxPackageBytes / 2, Crc32Of(p));
         z.AddForged("half2.bin", p, kMaxPackageBytes / 2, Crc32Of(p));
     }},
    {"more than 10000 members", true,
     [](CPackageBuilder& z, const std::string&) {
         // Adds 10000 members; with first.bin that makes 10001, one over the bound.
         for (std::uint64_t i = 1; i <= kMaxPackageMembers; ++i)
             z.AddFile("m" + std::to_string(i), "", false);
     }},
    {"unsupported compression method", true,
     [](CPackageBuilder& z, const std::string& p) { z.AddWithMethod("bzip2.bin", 12, p); }},
    {"file member without a name", true, [](CPackageBuilder& z, const std::string& p) { z.AddFile("..", p); }},
    {"CRC-32 that does not match", false,
     [](CPackageBuilder& z, const std::string& p) { z.AddForged("a.bin", p, p.size(), Crc32Of(p) ^ 1); }},
    {"data shorter than recorded", false,
     [](CPackageBuilder& z, const std::string& p) { z.AddForged("a.bin", p, p.size() + 10, Crc32Of(p)); }},
    {"data inflating past its recorded size", false,
     [](CPackageBuilder& z, const std::string&) {
         // 64 MiB of zeros deflate to very little, while the recorded size says 1024. The checksum
         // is that of the full data, so the length is what has to stop the extraction.
         const std::string bomb(64 << 20, '\0');
         z.AddForged("bomb.bin", bomb, 1024, Crc32Of(bomb));
     }},
    {"file member where a folder is needed", true,
     [](CPackageBuilder& z, const std::string& p) { z.AddFile("x", p).AddFile("x/y", p); }},
    // Names that would forge lines of a listing, or steer a terminal.
    {"line break in a name", true, [](CPackageBuilder& z, const std::string& p) { z.AddFile("x\n/etc/shadow", p); }},
    {"carriage return in a name", true, [](CPackageBuilder& z, const std::string& p) { z.AddFile("a\rb.bin", p); }},
    {"tab in a folder name", true, [](CPackageBuilder& z, const std::string&) { z.AddFolder("tab\there/"); }},
    {"escape in a name", true, [](CPackageBuilder& z, const std::string& p) { z.AddFile("e\x1b[2J.bin", p); }},
    {"DEL in a name", true, [](CPackageBuilder& z, const std::string& p) { z.AddFile("d/\x7f.bin", p); }},
    // A few members whose paths make more folders than the member bound.
    {"more than 10000 files and folders in all", true,
     [](CPackageBuilder& z, const std::string&) {
         // Each path has 29 folders, its tree and 28 levels, so 350 of them make 10150 folders and
         // 350 files from only 351 members. At 30 levels with the leaf, the paths stay within the
         // depth bound, so the total is what refuses the package.
         for (int i = 0; i < 350; ++i) {
             std::string path = "tree" + std::to_string(i);
             for (int level = 0; level < 28; ++level)
                 path += "/" + std::to_string(level);
             z.AddFile(path + "/leaf", "", false);
         }
     }},
    {"a path deeper than 32 levels", true,
     [](CPackageBuilder& z, const std::string& p) {
         std::string path;
         // Makes 32 folders, so the file itself stands on level 33, one too deep.
         for (std::size_t level = 0; level < kMaxMemberDepth; ++level)
             path += "d/";
         z.AddFile(path + "f.bin", p);
     }},
};

const std::string kPayload = "firmware payload that must arrive intact";
}

TEST_F(ZipExtraction, RefusedPackagesLeaveNoWorkspace)
{
    for (const RefusedCase& c : kRefused) {
        SCOPED_TRACE(c.what);
        {
            // The inner block ends the builder's life before the package is read.
            CPackageBuilder zip(m_strPackage);
            zip.AddFile("first.bin", "fine");
            c.build(zip, kPayload);
            zip.Close();
        }
        EXPECT_FALSE(ExtractPackage(m_strPackage));
        // Workspace() searches the cache when the instance has no folder, so a half-filled one
        // left behind would be found.
        EXPECT_FALSE(fs::exists(Workspace()));
    }
}

TEST_F(ZipExtraction, BoundsAndLocksAreCheckedBeforeAnythingIsWritten)
{
    // UnzipToFolder is called directly on a folder the test owns. ExtractPackage clears its
    // workspace after a refusal, which would hide whether anything had been written.
    const std::string out = m_scratch.Path("out");
    for (const RefusedCase& c : kRefused) {
        if (!c.bBeforeWriting)
            continue;
        SCOPED_TRACE(c.what);
        {
            CPackageBuilder zip(m_strPackage);
            // This member stands first and is sound, so a check made member by member would
            // already have written it before reaching the fault.
            zip.AddFile("first.bin", "fine");
            c.build(zip, kPayload);
            zip.Close();
        }
        // Made anew for each row, so the emptiness check cannot see leftovers of an earlier one.
        fs::create_directory(out);
        EXPECT_FALSE(UnzipToFolder(m_strPackage, out));
        EXPECT_TRUE(fs::is_empty(out));
        fs::remove_all(out);
    }
}

TEST_F(ZipExtraction, ACorruptedByteOnDiskFailsTheCrcCheck)
{
    const std::string payload = "stored member whose bytes rot on disk";
    {
        CPackageBuilder zip(m_strPackage);
        // rotten.bin is stored so that its bytes can be found in the archive and changed.
        zip.AddFile("good.bin", "fine").AddFile("rotten.bin", payload, false);
        zip.Close();
    }
    // The intact package has to pass first; the refusal that follows can then only come from the
    // flipped bit. It must also leave nothing of this first workspace.
    ASSERT_TRUE(ExtractPackage(m_strPackage));
    ExpectRotRefused(m_strPackage, payload, 5);
}

TEST_F(ZipExtraction, BoundariesThemselvesAreAccepted)
{
    {
        CPackageBuilder zip(m_strPackage);
        // Exactly 10000 members, m0 to m9999, without the extra first.bin of the refused packages.
        for (std::uint64_t i = 0; i < kMaxPackageMembers; ++i)
            zip.AddFile("m" + std::to_string(i), "", false);
        zip.Close();
    }
    EXPECT_TRUE(ExtractPackage(m_strPackage));
    EXPECT_TRUE(fs::exists(InWorkspace("m9999")));

    // A file 32 levels deep, its name included.
    std::string deep;
    // Starts at 1 and so makes 31 folders; the file name is the 32nd level. One more folder gives
    // the path that the refused case uses.
    for (std::size_t level = 1; level < kMaxMemberDepth; ++level)
        deep += "d/";
    {
        CPackageBuilder zip(m_strPackage);
        zip.AddFile(deep + "deep.bin", "deep");
        zip.Close();
    }
    EXPECT_TRUE(ExtractPackage(m_strPackage));
    EXPECT_EQ(ReadWholeFile(InWorkspace(deep + "deep.bin")), "deep");
}

TEST_F(ZipExtraction, ANulInAMemberNameIsRefused)
{
    // minizip's writer takes the name as a C string: the NUL is put in afterwards.
    {
        CPackageBuilder zip(m_strPackage);
        // The '#' keeps the place of the NUL. Replacing one byte by another leaves the name
        // lengths and offsets in the archive valid.
        zip.AddFile("first.bin", "fine").AddFile("x#/etc/shadow", "forged");
        zip.Close();
    }
    std::string archive = ReadWholeFile(m_strPackage);
    // The name stands in the member's own header and again in the central directory, so every
    // occurrence is patched. A patched one no longer matches, which lets the search go on from the
    // same position.
    for (std::size_t at = archive.find("x#/"); at != std::string::npos; at = archive.find("x#/", at))
        archive[at + 1] = '\0';
    WriteWholeFile(m_strPackage, archive);
    EXPECT_FALSE(ExtractPackage(m_strPackage));
    EXPECT_FALSE(fs::exists(Workspace()));
}

TEST_F(ZipExtraction, Zip64PackagesOpenWithTheirRealSizes)
{
    // As `zip -fz` writes them: every size field holds 0xFFFFFFFF and the real
    // size stands in the Zip64 extra field.
    const std::string tree = m_scratch.Path("tree");
    const std::string big = Pattern(300000);
    // Also creates Firmware, and leaves Empty without files, so the archive must carry a folder
    // entry of its own for it.
    fs::create_directories(tree + "/Firmware/Empty");
    WriteWholeFile(tree + "/Firmware/App.mot", "S00600004844521B\n");
    WriteWholeFile(tree + "/big.bin", big);
    WriteWholeFile(tree + "/zeros.bin", std::string(4 << 20, '\0'));
    // Fatal if it fails: without the zip program there is no package to go on with.
    ASSERT_TRUE(ZipWithTool(m_strPackage, tree, "-fz")) << "the zip tool is needed";

    ASSERT_TRUE(ExtractPackage(m_strPackage));
    EXPECT_EQ(ReadWholeFile(InWorkspace("Firmware/App.mot")), "S00600004844521B\n");
    EXPECT_EQ(ReadWholeFile(InWorkspace("big.bin")), big);
    EXPECT_EQ(ReadWholeFile(InWorkspace("zeros.bin")), std::string(4 << 20, '\0'));
    EXPECT_TRUE(fs::is_directory(InWorkspace("Firmware/Empty")));

    // The same package stored, not deflated.
    fs::remove(m_strPackage);
    // The old archive was removed first because zip updates an existing archive instead of
    // starting a new one.
    ASSERT_TRUE(ZipWithTool(m_strPackage, tree, "-fz -0"));
    ASSERT_TRUE(ExtractPackage(m_strPackage));
    EXPECT_EQ(ReadWholeFile(InWorkspace("big.bin")), big);
}

TEST_F(ZipExtraction, Zip64SizesAreHeldToTheBoundsAndChecks)
{
    const std::string tree = m_scratch.Path("tree");
    const std::string payload = Pattern(5000);
    fs::create_directories(tree);
    WriteWholeFile(tree + "/a.bin", "fine");
    WriteWholeFile(tree + "/b.bin", payload);
    WriteWholeFile(tree + "/zeros.bin", std::string(8 << 20, '\0'));
    const std::string original = m_scratch.Path("original.fw");
    ASSERT_TRUE(ZipWithTool(original, tree, "-fz")) << "the zip tool is needed";
    // A second archive with stored members, because their length is checked on another path than
    // that of inflated data.
    const std::string stored = m_scratch.Path("stored.fw");
    ASSERT_TRUE(ZipWithTool(stored, tree, "-fz -0"));

    const struct
    {
        const char* what;
        // A reference to one of the two strings above, which therefore have to outlive the table.
        const std::string& source;
        const char* member;
        // Takes the place of the real size in the Zip64 field. 1ull << 32 would read as 0 if it
        // were cut to 32 bits, so that row shows whether the whole value is compared with the
        // bound.
        std::uint64_t recorded;
        bool bBeforeWriting;
    } cases[] = {
        {"one member over 512 MiB", original, "b.bin", kMaxPackageBytes + 1, true},
        {"a recorded size of 4 GiB and more", original, "b.bin", 1ull << 32, true},
        {"data longer than recorded", original, "b.bin", payload.size() - 1, false},
        {"data shorter than recorded", original, "b.bin", payload.size() + 1, false},
        {"data inflating past its recorded size", original, "zeros.bin", 1024, false},
        {"stored data longer than recorded", stored, "b.bin", payload.size() - 1, false},
    };
    const std::string out = m_scratch.Path("out");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts from a sound copy each time, because the next step changes the package in place
        // and the changes would otherwise add up.
        fs::copy_file(c.source, m_strPackage, fs::copy_options::overwrite_existing);
        ASSERT_TRUE(SetZip64RecordedSize(m_strPackage, c.member, c.recorded));
        EXPECT_FALSE(ExtractPackage(m_strPackage));
        EXPECT_FALSE(fs::exists(Workspace()));
        fs::create_directory(out);
        EXPECT_FALSE(UnzipToFolder(m_strPackage, out));
        // The other faults show only while the data is being read, when earlier members may
        // already be in out, so nothing is claimed about the folder for them.
        if (c.bBeforeWriting) {
            EXPECT_TRUE(fs::is_empty(out));
        }
        fs::remove_all(out);
    }

    // minizip leaves the CRC-32 of a Zip64 member unchecked.
    ExpectRotRefused(stored, payload, 100);
}

TEST_F(ZipExtraction, WhatIsNotAPackageIsRefused)
{
    EXPECT_FALSE(ExtractPackage(m_scratch.Path("missing.fw")));
    EXPECT_FALSE(fs::exists(Workspace()));
    // Begins like an S-record file and has no zip structure at all.
    WriteWholeFile(m_strPackage, "S00600004844521B\nthis is no archive\n");
    EXPECT_FALSE(ExtractPackage(m_strPackage));
    EXPECT_FALSE(fs::exists(Workspace()));

    // A named pipe nobody writes to: opening it would wait for a writer for ever.
    const std::string pipe = m_scratch.Path("pipe.fw");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // Runs on a thread of its own so that the test can notice a blocked open instead of hanging
    // with it.
    auto extracted = std::async(std::launch::async, [&] { return ExtractPackage(pipe); });
    // If the extraction has not ended after five seconds, the failure is recorded without leaving
    // the test. Opening the pipe for writing then releases the blocked reader, since get() below
    // would otherwise wait for ever.
    if (extracted.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        ADD_FAILURE() << "the open waits on the pipe";
        ::close(::open(pipe.c_str(), O_WRONLY));  // lets it go on
    }
    EXPECT_FALSE(extracted.get());
    EXPECT_FALSE(fs::exists(Workspace()));
}

TEST_F(ZipExtraction, NeverChangesTheCurrentFolder)
{
    CPackageBuilder zip(m_strPackage);
    zip.AddFile("a/b.bin", "x");
    zip.Close();
    // The current folder belongs to the whole process. Taken before both the extraction and the
    // recursive deletion, either of which could change it while walking a tree.
    const fs::path before = fs::current_path();
    ASSERT_TRUE(ExtractPackage(m_strPackage));
    DeleteFolder(Workspace());
    EXPECT_EQ(fs::current_path(), before);
}

TEST(WindowsCase, LettersOfEveryScriptFoldAndOtherBytesStay)
{
    // The texts are UTF-8 written as bytes. Some literals are split before a 'd' or 'D' because
    // that letter is a hex digit and would be read as part of the escape before it. Bytes that
    // form no valid character pass unchanged while the ASCII letters around them still fold.
    const struct
    {
        const char* text;
        const char* upper;
    } cases[] = {
        {"lang12.bin", "LANG12.BIN"},
        {"ger\xC3\xA4t", "GER\xC3\x84T"},                 // a-umlaut
        {"\xC5\x82\xC3\xB3" "d\xC5\xBA", "\xC5\x81\xC3\x93" "D\xC5\xB9"},  // Polish, in the alternating block
        {"\xD1\x84\xD0\xB0\xD0\xB9\xD0\xBB", "\xD0\xA4\xD0\x90\xD0\x99\xD0\x9B"},  // Cyrillic
        {"\xC3\x9F", "\xC3\x9F"},                           // sharp s: its upper case is two letters
        {"\xF0\x9D\x90\x9A", "\xF0\x9D\x90\x9A"},       // outside the plane Windows folds
        {"a\xFF\xC0\xAFz", "A\xFF\xC0\xAFZ"},             // no character, and an overlong '/'
        {"\xE2\x82", "\xE2\x82"},                           // cut short
    };
    for (const auto& c : cases)
        EXPECT_EQ(UpperCaseAsWindows(c.text), c.upper) << c.text;
}

namespace {
// Member names as a package holds them, and whether the package is taken: Windows
// folds case, drops trailing dots and spaces and opens device names, so names it
// takes as one, or not as written, refuse the package on every platform.
struct NameSetCase
{
    const char* what;
    // Added to the package in this order, after first.bin.
    std::vector<const char*> names;  // a trailing '/' makes a folder member
    // The one answer expected from UnzipToFolder, ListPackageMembers and ExtractPackage alike.
    bool bTaken;
};

// The rows with true mark where the rules end. COM10 and com0 are no devices, since only a single
// digit from 1 to 9 makes a port name, and CONSOLE merely starts with one. Folders may differ in
// case as long as no two files below them meet; a.bin and A.BIN would.
const NameSetCase kNameSets[] = {
    {"trailing dot", {"common/Lang12.bin", "common/Lang12.bin."}, false},
    {"trailing space", {"common/Lang12.bin", "common/Lang12.bin "}, false},
    {"a trailing dot alone, without its twin", {"common/Lang12.bin."}, false},
    {"case of the whole path", {"common/Lang12.bin", "COMMON/lang12.BIN"}, false},
    {"case of the file", {"common/Lang12.bin", "common/lang12.bin"}, false},
    {"case of a folder on the way", {"Common/x/a.bin", "common/X/A.bin"}, false},
    {"a folder member where Windows sees a file", {"a.bin", "A.BIN/"}, false},
    {"a file where Windows sees a folder", {"a.bin", "A.BIN/x.bin"}, false},
    {"a folder ending in a dot", {"dir./a.bin"}, false},
    {"a folder ending in a space", {"dir /a.bin"}, false},
    {"a colon: the stream of another file", {"a.bin", "a.bin::$DATA"}, false},
    // Windows keeps these out of names.
    {"?", {"fw?.bin"}, false}, {"*", {"s*.bin"}, false}, {"<", {"a<b.bin"}, false},
    {">", {"dir/m>n"}, false}, {"|", {"x|y/a.bin"}, false}, {"\"", {"q\"t.bin"}, false},
    {"device name", {"CON"}, false},
    {"device name in lower case, with an extension", {"common/nul.txt"}, false},
    {"device name with two extensions", {"aux.tar.gz"}, false},
    {"device name with spaces before its extension", {"prn  .bin"}, false},
    {"serial port", {"com1.bin"}, false},
    {"printer port", {"LPT9"}, false},
    {"serial port with a superscript digit", {"COM\xC2\xB9.bin"}, false},
    {"device name as a folder", {"con/a.bin"}, false},
    {"case of a letter beyond ASCII", {"Ger\xC3\xA4t.bin", "GER\xC3\x84T.bin"}, false},
    {"case of Cyrillic and Greek letters", {"\xD1\x84/\xCE\xB1.bin", "\xD0\xA4/\xCE\x91.bin"}, false},
    {"case of full-width letters", {"\xEF\xBD\x81.bin", "\xEF\xBC\xA1.bin"}, false},
    {"a sharp s is no double s", {"Ma\xC3\x9F.bin", "MASS.bin"}, true},
    {"accents that differ are other letters", {"caf\xC3\xA9.bin", "cafe.bin", "caf\xC3\xA8.bin"}, true},
    {"distinct names", {"common/Lang12.bin", "common/Lang7.bin", "Lang12.bin"}, true},
    {"names that only start like a device",
     {"COM10.bin", "com0.bin", "LPT.bin", "CONSOLE.txt", "nul_x.bin", "auxiliary/a.bin"}, true},
    {"dots inside and in front", {".hidden", "a..b.bin", "v1.2/app.mot"}, true},
    {"a folder member and its files in one spelling", {"Firmware/", "Firmware/app.mot", "Firmware/Sub/"}, true},
    // Windows merges the folders; the files stay apart on both.
    {"folders in two spellings holding other files", {"Common/a.bin", "common/b.bin", "COMMON/"}, true},
    {"the same name twice", {"a.bin", "a.bin"}, true},
};
}

TEST_F(ZipExtraction, NamesWindowsTakesAsOneRefuseThePackageBeforeAnythingIsWritten)
{
    const std::string out = m_scratch.Path("out");
    for (const NameSetCase& c : kNameSets) {
        SCOPED_TRACE(c.what);
        {
            CPackageBuilder zip(m_strPackage);
            // Gives an early write something to leave behind, so the emptiness check below has a
            // meaning.
            zip.AddFile("first.bin", "fine");
            for (std::size_t i = 0; i < c.names.size(); ++i) {
                // Copied into a string for its back(); the trailing slash decides between a folder
                // and a file member.
                const std::string name = c.names[i];
                if (name.back() == '/')
                    zip.AddFolder(name);
                else
                    zip.AddFile(name, "member " + std::to_string(i));
            }
            zip.Close();
        }
        fs::create_directory(out);
        EXPECT_EQ(UnzipToFolder(m_strPackage, out), c.bTaken ? TRUE : FALSE);
        std::vector<PackageMember> listed;
        // Listing must apply the same name rules as unpacking, or a package could be listed that
        // cannot be extracted.
        EXPECT_EQ(ListPackageMembers(m_strPackage, listed), c.bTaken);
        if (c.bTaken) {
            EXPECT_EQ(ReadWholeFile(out + "/first.bin"), "fine");
            const std::string last = c.names.back();
            if (last.back() != '/') {
                // Each file holds its index in names. For "the same name twice" this expects
                // "member 1", so the later of two equal members is the one that remains.
                EXPECT_EQ(ReadWholeFile(out + "/" + last), "member " + std::to_string(c.names.size() - 1));
            }
        } else {
            EXPECT_TRUE(fs::is_empty(out)) << "nothing is written";
        }
        fs::remove_all(out);

        // The whole path through the workspace is tried after the direct one and has to give the
        // same answer.
        EXPECT_EQ(ExtractPackage(m_strPackage) == TRUE, c.bTaken);
        if (!c.bTaken) {
            EXPECT_FALSE(fs::exists(Workspace()));
        }
        // Drops the workspace of an accepted package, so the next row starts with an empty cache.
        RemovePackageWorkspace();
    }
}

