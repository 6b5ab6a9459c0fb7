// The workspace around the extraction: deleting it, listing it, writing the
// image file into it, and the rules that turn the listing into a transfer list.

#include "CPackageBuilder.h"
#include "CScratchFolder.h"
#include "firmware/PackageWorkspace.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace {
class Workspace : public ::testing::Test
{
protected:
    CScratchFolder m_scratch;
    std::string m_strWork = GetTempFolder();

    void SetUp() override { fs::create_directories(m_strWork); }
    void Touch(const std::string& relative, const std::string& bytes = "x")
    {
        const fs::path p = fs::path(m_strWork) / relative;
        fs::create_directories(p.parent_path());
        WriteWholeFile(p.string(), bytes);
    }
};
}

TEST_F(Workspace, LivesInTheUsersCache)
{
    EXPECT_EQ(GetTempFolder(), m_scratch.Path("cache/brisel/TEMP"));
}

TEST_F(Workspace, DeleteFolderRemovesLinksNotWhatTheyPointAt)
{
    const std::string outside = m_scratch.Path("precious");
    fs::create_directories(outside + "/inner");
    WriteWholeFile(outside + "/keep.txt", "keep");
    WriteWholeFile(outside + "/inner/keep.txt", "keep");
    Touch("sub/a.bin");
    fs::create_directory_symlink(outside, m_strWork + "/sub/dir-link");
    fs::create_symlink(outside + "/keep.txt", m_strWork + "/file-link");
    fs::create_symlink(m_scratch.Path("nowhere"), m_strWork + "/dangling");

    DeleteFolder(m_strWork);
    EXPECT_FALSE(fs::exists(fs::symlink_status(m_strWork)));
    EXPECT_EQ(ReadWholeFile(outside + "/keep.txt"), "keep");
    EXPECT_EQ(ReadWholeFile(outside + "/inner/keep.txt"), "keep");
}

TEST_F(Workspace, DeleteFolderOnALinkedWorkspaceRemovesOnlyTheLink)
{
    DeleteFolder(m_strWork);
    const std::string outside = m_scratch.Path("precious");
    fs::create_directories(outside);
    WriteWholeFile(outside + "/keep.txt", "keep");
    fs::create_directory_symlink(outside, m_strWork);

    DeleteFolder(m_strWork);
    EXPECT_FALSE(fs::exists(fs::symlink_status(m_strWork)));
    EXPECT_EQ(ReadWholeFile(outside + "/keep.txt"), "keep");
}

TEST_F(Workspace, ReadOnlyMembersDoNotBlockTheNextPackage)
{
    Touch("RO/locked/file.bin");
    Touch("top.bin");
    fs::permissions(m_strWork + "/top.bin", fs::perms::owner_read);
    fs::permissions(m_strWork + "/RO/locked/file.bin", fs::perms::owner_read);
    fs::permissions(m_strWork + "/RO/locked", fs::perms::owner_read | fs::perms::owner_exec);
    fs::permissions(m_strWork + "/RO", fs::perms::none);

    const std::string package = m_scratch.Path("next.fw");
    CPackageBuilder zip(package);
    zip.AddFile("next.bin", "next");
    zip.Close();
    EXPECT_TRUE(RunWithFilePermissions([&] { return ExtractPackage(package) == TRUE; }));
    EXPECT_FALSE(fs::exists(m_strWork + "/RO"));
    EXPECT_FALSE(fs::exists(m_strWork + "/top.bin"));
    EXPECT_EQ(ReadWholeFile(m_strWork + "/next.bin"), "next");
}

TEST_F(Workspace, DeleteFolderOfNothingIsHarmless)
{
    DeleteFolder(m_strWork);
    DeleteFolder(m_strWork);
    EXPECT_FALSE(fs::exists(m_strWork));
    EXPECT_TRUE(fs::exists(m_scratch.Path("cache/brisel")));
}

TEST_F(Workspace, ListFilesSortsByUpperCasedNameAndExpandsFoldersInPlace)
{
    for (const char* f : {"zeta.bin", "ab.bin", "a_b.bin", "Alpha.bin", "beta/two.txt", "beta/One.txt",
                          "BETA.TXT", "Gamma/Deep/x.MOT", "Gamma/a.txt", "Empty/"}) {
        if (std::string(f).ends_with('/'))
            fs::create_directories(m_strWork + "/" + f);
        else
            Touch(f);
    }
    fs::create_symlink(m_strWork + "/zeta.bin", m_strWork + "/link.bin");
    fs::create_directory_symlink(m_strWork, m_strWork + "/loop");

    std::vector<std::string> files, folders;
    ListFiles(m_strWork, files, &folders);
    const std::string w = m_strWork + "/";
    // '_' sorts after the upper-case letters (a_b.bin would come first by the
    // lower-case names); a folder sorts by its own name, so BETA before BETA.TXT.
    const std::vector<std::string> expected = {
        w + "ab.bin",       w + "Alpha.bin",        w + "a_b.bin",   w + "beta/One.txt", w + "beta/two.txt",
        w + "BETA.TXT",     w + "Gamma/a.txt",      w + "Gamma/Deep/x.MOT", w + "zeta.bin",
    };
    EXPECT_EQ(files, expected);
    const std::vector<std::string> expectedFolders = {m_strWork, w + "beta", w + "Empty", w + "Gamma",
                                                      w + "Gamma/Deep"};
    EXPECT_EQ(folders, expectedFolders);
}

TEST_F(Workspace, WriteImageFileWritesBesideTheGivenFile)
{
    const std::vector<BYTE> image = {0x00, 0xFF, 0x10, 0x0A, 0x0D, 0x1A};
    Touch("Sub/App.mot");
    const std::string written = WriteImageFile(image, m_strWork + "/Sub/App.mot", kPackageImageName);
    EXPECT_EQ(written, m_strWork + "/Sub/$FILE125.BIN");
    EXPECT_EQ(ReadWholeFile(written), std::string(image.begin(), image.end()));

    // A longer file of the same name is truncated to the image.
    Touch("Sub/$FILE125.BIN", std::string(100, 'z'));
    EXPECT_EQ(WriteImageFile(image, m_strWork + "/Sub/App.mot", kPackageImageName), written);
    EXPECT_EQ(ReadWholeFile(written).size(), image.size());
}

TEST_F(Workspace, WriteImageFileRefusesWhatItCannotWrite)
{
    const std::vector<BYTE> image = {1, 2, 3};
    EXPECT_EQ(WriteImageFile({}, m_strWork + "/App.mot", kPackageImageName), "");
    EXPECT_FALSE(fs::exists(m_strWork + "/$FILE125.BIN"));
    EXPECT_EQ(WriteImageFile(image, m_strWork + "/missing/App.mot", kPackageImageName), "");
    if (fs::exists("/dev/full")) {
        // A full disk is a failure, not a short file reported as written.
        EXPECT_EQ(WriteImageFile(image, "/dev/x", "full"), "");
    }
}

TEST(PackageListRules, MotAnywhereAsListedMarksTheSRecordFile)
{
    const std::string w = "/home/j.motta/.cache/brisel/TEMP";
    const struct
    {
        const char* relative;
        bool bSRecord;
    } cases[] = {
        {"app.mot", true},
        {"APP.MOT", true},
        {"x.motor.txt", true},      // anywhere, not only as the extension
        {"sub.mot.d/readme.txt", false},  // sub-folders are compared as they are on disk
        {"SUB.MOT.D/readme.txt", true},
        {"app.mo", false},
        {"param.bin", false},       // the workspace's own path never counts
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsPackageSRecordEntry(w + "/" + c.relative, w), c.bSRecord) << c.relative;
}

TEST(PackageListRules, SisterModelFilesAreDroppedWhateverTheirCase)
{
    const std::string w = "/home/rvk201/.cache/brisel/TEMP";
    std::vector<std::string> files = {
        w + "/Rvk201/app.mot", w + "/RVK200/app.mot", w + "/common.bin", w + "/x_rvk201_param.bin",
        w + "/RVK201.mot",    w + "/RVK2010.bin",
    };
    DropSisterModelFiles(files, w, "RVK201");
    EXPECT_EQ(files, (std::vector<std::string>{w + "/RVK200/app.mot", w + "/common.bin"}));
}
