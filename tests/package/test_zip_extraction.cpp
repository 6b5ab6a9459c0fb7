// Unpacking packages: what comes out, where it lands, and what is refused.

#include "CPackageBuilder.h"
#include "CScratchFolder.h"
#include "firmware/PackageWorkspace.h"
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
        if (std::string folder = GetTempFolder(); !folder.empty())
            return folder;
        std::error_code ec;
        for (fs::directory_iterator it(m_scratch.Path("cache/brisel"), ec), end; !ec && it != end; it.increment(ec))
            return it->path().string();
        return m_scratch.Path("no-workspace");
    }
    std::string InWorkspace(const std::string& relative) const { return Workspace() + "/" + relative; }
};

std::string Pattern(std::size_t size)
{
    std::string s(size, '\0');
    std::uint32_t x = 12345;
    for (char& c : s) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 24);
    }
    return s;
}
}

TEST(ConfineMemberName, KeepsEveryNameInsideItsFolder)
{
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
    const std::string big = Pattern(300000);
    CPackageBuilder zip(m_strPackage);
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
    CPackageBuilder(m_strPackage).Close();
    ASSERT_TRUE(ExtractPackage(m_strPackage));
    EXPECT_TRUE(fs::is_directory(Workspace()));
    EXPECT_TRUE(fs::is_empty(Workspace()));
}

TEST_F(ZipExtraction, HostileNamesLandInsideTheWorkspace)
{
    CPackageBuilder zip(m_strPackage);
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
    EXPECT_FALSE(fs::exists("/tmp/escaped2.bin") && ReadWholeFile("/tmp/escaped2.bin") == "2");
    // Outside the workspace, only the package and the workspace's own parents exist.
    for (const std::string& entry : m_scratch.Tree())
        EXPECT_TRUE(entry == "package.fw" || entry == "cache" || entry == "cache/brisel" ||
                    entry.starts_with("cache/brisel/TEMP"))
            << entry;
}

namespace {
struct RefusedCase
{
    const char* what;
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
         z.AddForged("half1.bin", p, kMaxPackageBytes / 2, Crc32Of(p));
         z.AddForged("half2.bin", p, kMaxPackageBytes / 2, Crc32Of(p));
     }},
    {"more than 10000 members", true,
     [](CPackageBuilder& z, const std::string&) {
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
         const std::string bomb(64 << 20, '\0');
         z.AddForged("bomb.bin", bomb, 1024, Crc32Of(bomb));
     }},
    {"file member where a folder is needed", false,
     [](CPackageBuilder& z, const std::string& p) { z.AddFile("x", p).AddFile("x/y", p); }},
};

const std::string kPayload = "firmware payload that must arrive intact";
}

TEST_F(ZipExtraction, RefusedPackagesLeaveNoWorkspace)
{
    for (const RefusedCase& c : kRefused) {
        SCOPED_TRACE(c.what);
        {
            CPackageBuilder zip(m_strPackage);
            zip.AddFile("first.bin", "fine");
            c.build(zip, kPayload);
            zip.Close();
        }
        EXPECT_FALSE(ExtractPackage(m_strPackage));
        EXPECT_FALSE(fs::exists(Workspace()));
    }
}

TEST_F(ZipExtraction, BoundsAndLocksAreCheckedBeforeAnythingIsWritten)
{
    const std::string out = m_scratch.Path("out");
    for (const RefusedCase& c : kRefused) {
        if (!c.bBeforeWriting)
            continue;
        SCOPED_TRACE(c.what);
        {
            CPackageBuilder zip(m_strPackage);
            zip.AddFile("first.bin", "fine");
            c.build(zip, kPayload);
            zip.Close();
        }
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
        zip.AddFile("good.bin", "fine").AddFile("rotten.bin", payload, false);
        zip.Close();
    }
    ASSERT_TRUE(ExtractPackage(m_strPackage));

    std::string archive = ReadWholeFile(m_strPackage);
    const std::size_t at = archive.find(payload);
    ASSERT_NE(at, std::string::npos);
    archive[at + 5] ^= 0x20;
    WriteWholeFile(m_strPackage, archive);
    EXPECT_FALSE(ExtractPackage(m_strPackage));
    EXPECT_FALSE(fs::exists(Workspace()));
}

TEST_F(ZipExtraction, BoundariesThemselvesAreAccepted)
{
    {
        CPackageBuilder zip(m_strPackage);
        for (std::uint64_t i = 0; i < kMaxPackageMembers; ++i)
            zip.AddFile("m" + std::to_string(i), "", false);
        zip.Close();
    }
    EXPECT_TRUE(ExtractPackage(m_strPackage));
    EXPECT_TRUE(fs::exists(InWorkspace("m9999")));
}

TEST_F(ZipExtraction, WhatIsNotAPackageIsRefused)
{
    EXPECT_FALSE(ExtractPackage(m_scratch.Path("missing.fw")));
    EXPECT_FALSE(fs::exists(Workspace()));
    WriteWholeFile(m_strPackage, "S00600004844521B\nthis is no archive\n");
    EXPECT_FALSE(ExtractPackage(m_strPackage));
    EXPECT_FALSE(fs::exists(Workspace()));

    // A named pipe nobody writes to: opening it would wait for a writer for ever.
    const std::string pipe = m_scratch.Path("pipe.fw");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    auto extracted = std::async(std::launch::async, [&] { return ExtractPackage(pipe); });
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
    const fs::path before = fs::current_path();
    ASSERT_TRUE(ExtractPackage(m_strPackage));
    DeleteFolder(Workspace());
    EXPECT_EQ(fs::current_path(), before);
}
