// The Open command on ".fw" packages, through the real main-window logic and a
// headless window: what ends up in the transfer list, and every refusal.

#include "CPackageBuilder.h"
#include "CScratchFolder.h"
#include "common/SRecordText.h"
#include "app/CDownloaderApp.h"
#include "app/CDownloaderDlg.h"
#include "app/Resources.h"
#include "firmware/PackageWorkspace.h"
#include "support/CHeadlessDesktop.h"
#include "support/CHeadlessDownloaderView.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace fs = std::filesystem;

namespace {
std::string Record(char type, unsigned address, int addressBytes, const std::string& data)
{
    return srec::Line(type, address, addressBytes, data);
}

// An S-record file for a package: a header naming the model, two data records at
// the package base address with a gap of four bytes between them.
std::string MotFile(const std::string& header, const std::string& tag = "CODE")
{
    return Record('0', 0, 2, header) + Record('1', 0x1000, 2, tag + "1234") +
           Record('1', 0x100C, 2, std::string("\x01\x02\xFF\x00", 4)) + Record('9', 0, 2, "");
}

// The bytes MotFile() must turn into, for a four-character tag. Tag and "1234" fill 0x1000 to
// 0x1007, the next record starts at 0x100C, and the four bytes between become 0xFF, which makes 16
// bytes. The last literal has an explicit length because it ends in a zero byte.
std::string ImageOf(const std::string& tag = "CODE")
{
    return tag + "1234" + std::string(4, '\xFF') + std::string("\x01\x02\xFF\x00", 4);
}

// Member order matters: m_scratch comes first, so the cache folder is already redirected when the
// dialog is built and is still there when the dialog is destroyed. m_view must likewise exist
// before m_dlg, which is constructed with it.
class PackageOpen : public ::testing::Test
{
protected:
    CScratchFolder m_scratch;
    CHeadlessDesktop m_desktop;
    CHeadlessDownloaderView m_view;
    CDownloaderDlg m_dlg{m_view};
    std::string m_strPackage = m_scratch.Path("Package.fw");

    void SetUp() override
    {
        // The desktop is installed before the dialog starts, and the global application object is
        // replaced by a fresh one, so no state from an earlier test carries over.
        SetDesktop(&m_desktop);
        theApp() = CDownloaderApp();
        m_dlg.OnInitDialog({});
    }
    void TearDown() override { SetDesktop(nullptr); }

    void Open(EquipmentModel row, const std::string& path)
    {
        m_dlg.SelectEquipment(row);
        // The name is queued first because OnFileOpen() asks the view for it during the call.
        m_view.SetNextFileName(path);
        m_dlg.OnFileOpen();
    }
    std::string Status() const { return m_view.GetItemText(IDC_STATUS); }
    // The workspace is looked up at each call, so use this after Open() has succeeded. Once the
    // package is discarded GetTempFolder() is empty and the result no longer points into a
    // workspace.
    std::string W(const std::string& relative) const { return GetTempFolder() + "/" + relative; }

    // Checks the state shared by a refusal, a close and a change of model: memory, disk and window
    // must all be back to empty.
    void ExpectNothingLoaded()
    {
        EXPECT_TRUE(m_dlg.m_FirmwareImage.empty());
        EXPECT_TRUE(m_dlg.m_PackageFiles.empty());
        EXPECT_EQ(GetTempFolder(), "");
        std::error_code ec;
        // With an error code, a folder that does not exist gives the end iterator, just as an
        // empty one does. So this holds whether or not the cache folder was ever created, and
        // fails on a single leftover entry.
        EXPECT_EQ(fs::directory_iterator(m_scratch.Path("cache/brisel"), ec), fs::directory_iterator())
            << "a workspace was left behind";
        EXPECT_FALSE(m_view.IsItemEnabled(IDC_DOWNLOAD));
        EXPECT_EQ(m_view.GetItemText(IDC_LOADED), "");
        EXPECT_EQ(m_view.GetItemText(IDC_FILENAME), "");
    }

    // One package holding the firmware of both sister models, as the `zip` tool or
    // a vendor's packer lays it out: sub-folders, mixed case, shared files.
    void BuildSisterPackage()
    {
        CPackageBuilder zip(m_strPackage);
        zip.AddFile("RVK200/App_rvk200.mot", MotFile("RVK200 V1.00", "R200"))
            .AddFile("RVK201/App_RVK201.mot", MotFile("RVK201 V1.00", "R201"))
            .AddFile("RVK201/table2.bin", "201 only")
            .AddFile("common/Param1.bin", "shared params")
            .AddFile("Readme7.txt", "readme", false);
        zip.Close();
    }
};
}

// The second case opens the package while the first is still loaded, so it also covers replacing
// one loaded package by another without a close between them.
TEST_F(PackageOpen, EachSisterModelTakesItsOwnFilesFromOnePackage)
{
    BuildSisterPackage();
    const struct
    {
        EquipmentModel row;
        const char* name;
        const char* tag;
        std::vector<std::string> list;
    } cases[] = {
        {Equipment::RVK200, "RVK200 V1.00", "R200",
         {"common/Param1.bin", "Readme7.txt", "RVK200/$FILE125.BIN"}},
        {Equipment::RVK201, "RVK201 V1.00", "R201",
         {"common/Param1.bin", "Readme7.txt", "RVK201/table2.bin", "RVK201/$FILE125.BIN"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Open(c.row, m_strPackage);
        EXPECT_EQ(Status(), "Ready to download!");
        // Expected paths are built after Open(), because the workspace they start with is not
        // known before.
        std::vector<std::string> expected;
        for (const std::string& relative : c.list)
            expected.push_back(W(relative));
        EXPECT_EQ(m_dlg.m_PackageFiles, expected);
        EXPECT_EQ(m_dlg.m_FirmwareName, c.name);
        EXPECT_EQ(m_view.GetItemText(IDC_LOADED), std::string("Firmware loaded to \"") + c.name + "\"");
        EXPECT_EQ(m_view.GetItemText(IDC_FILENAME), m_strPackage);
        EXPECT_TRUE(m_view.IsItemEnabled(IDC_DOWNLOAD));
        EXPECT_EQ(std::string(m_dlg.m_FirmwareImage.begin(), m_dlg.m_FirmwareImage.end()), ImageOf(c.tag));
        // The last entry is the generated image, so this compares the file on disk with the same
        // bytes as the copy in memory.
        EXPECT_EQ(ReadWholeFile(expected.back()), ImageOf(c.tag));
        // The S-record file stays in the workspace, out of the list.
        EXPECT_TRUE(fs::exists(W(c.row == Equipment::RVK200 ? "RVK200/App_rvk200.mot" : "RVK201/App_RVK201.mot")));
    }
}

// Both names carry a sister model's name, yet just the RVK200 one is filtered out for this row.
// The image stands last although "$" sorts before letters: it is appended after the sorted
// members.
TEST_F(PackageOpen, Row10DropsRvk200ButKeepsRvk201)
{
    CPackageBuilder zip(m_strPackage);
    zip.AddFile("NQB800.mot", MotFile("NQB800"))
        .AddFile("rvk200_boot.bin", "boot")
        .AddFile("RVK201_table.bin", "table")
        .AddFile("data.bin", "data");
    zip.Close();

    Open(Equipment::NQB800, m_strPackage);
    EXPECT_EQ(Status(), "Ready to download!");
    EXPECT_EQ(m_dlg.m_PackageFiles,
              (std::vector<std::string>{W("data.bin"), W("RVK201_table.bin"), W("$FILE125.BIN")}));
}

// Counting looks for ".mot" anywhere in the listed path, not just at its end: "x.motor.txt"
// counts, as does a readme inside "FW.MOT.D". A lower-case "fw.mot.d" folder does not make its
// readme count. Files of the sister model are gone before the count, so a package with just
// RVK201/app.mot has none.
TEST_F(PackageOpen, MotCountsWhereverItStandsAsListed)
{
    const struct
    {
        const char* what;
        std::vector<const char*> members;
        const char* status;
    } cases[] = {
        {"sub-folder names compare as they are on disk", {"fw.mot.d/app.mot", "fw.mot.d/readme.txt"},
         "Ready to download!"},
        {"an upper-case folder name holding .MOT counts", {"FW.MOT.D/app.mot", "FW.MOT.D/readme.txt"},
         "Invalid firmware! Found 2 files .mot."},
        {"the image written into such a folder is not counted again", {"FW.MOT/app.mot"}, "Ready to download!"},
        {"not only as the extension", {"app.mot", "x.motor.txt"}, "Invalid firmware! Found 2 files .mot."},
        {"two S-record files one after the other", {"a.mot", "b.MOT"}, "Invalid firmware! Found 2 files .mot."},
        {"no S-record file", {"data.bin", "app.mo"}, "Invalid firmware! File .mot not found"},
        {"only the sister model's S-record file", {"RVK201/app.mot", "data.bin"},
         "Invalid firmware! File .mot not found"},
        {"an empty package", {}, "Invalid firmware! File .mot not found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        {
            CPackageBuilder zip(m_strPackage);
            // Every member with ".mot" or ".MOT" in its path gets valid S-records, even a readme.
            // A refusal then comes from the count and not from a file that fails to convert.
            for (const char* member : c.members)
                zip.AddFile(member, std::string(member).find(".mot") != std::string::npos ||
                                            std::string(member).find(".MOT") != std::string::npos
                                        ? MotFile("RVK200")
                                        : "payload");
            zip.Close();
        }
        Open(Equipment::RVK200, m_strPackage);
        EXPECT_EQ(Status(), c.status);
        if (Status() == "Ready to download!")
            EXPECT_TRUE(m_dlg.m_PackageFiles.back().ends_with("/$FILE125.BIN"));
        else
            ExpectNothingLoaded();
        // These refusals show in the status line alone, without a message box.
        EXPECT_TRUE(m_desktop.BoxTexts().empty());
    }
}

TEST_F(PackageOpen, RefusedPackagesLeaveNothingBehind)
{
    const struct
    {
        const char* what;
        void (*build)(CPackageBuilder&);
        const char* status;
    } cases[] = {
        {"S-record file with a bad line",
         [](CPackageBuilder& z) { z.AddFile("app.mot", MotFile("RVK200") + "S1XX\r\n").AddFile("d.bin", "d"); },
         "Fail on binary firmware!"},
        {"S-record file with a header and no data",
         [](CPackageBuilder& z) { z.AddFile("app.mot", Record('0', 0, 2, "RVK200")); }, "Fail on binary firmware!"},
        {"encrypted member",
         [](CPackageBuilder& z) { z.AddFile("app.mot", MotFile("RVK200")).AddEncrypted("d.bin", "d", "pw"); },
         "Fail on read firmware!"},
        {"member over the size bound",
         [](CPackageBuilder& z) { z.AddFile("app.mot", MotFile("RVK200")).AddForged("d.bin", "d", 600u << 20, 0); },
         "Fail on read firmware!"},
        {"corrupt member",
         [](CPackageBuilder& z) { z.AddForged("app.mot", MotFile("RVK200"), MotFile("RVK200").size(), 1); },
         "Fail on read firmware!"},
        {"member name with a line break",
         [](CPackageBuilder& z) { z.AddFile("app.mot", MotFile("RVK200")).AddFile("x\n/etc/shadow", "d"); },
         "Fail on read firmware!"},
        {"member path deeper than the bound",
         [](CPackageBuilder& z) {
             std::string deep;
             for (int level = 0; level < 40; ++level)
                 deep += "a/";
             z.AddFile("app.mot", MotFile("RVK200")).AddFolder(deep);
         },
         "Fail on read firmware!"},
        // On Windows each of the last three would replace the first.
        {"member names Windows takes as one",
         [](CPackageBuilder& z) {
             z.AddFile("app.mot", MotFile("RVK200"))
                 .AddFile("common/Lang12.bin", "the real language table")
                 .AddFile("common/Lang12.bin.", "dot")
                 .AddFile("common/Lang12.bin ", "space")
                 .AddFile("COMMON/lang12.BIN", "case");
         },
         "Fail on read firmware!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        {
            CPackageBuilder zip(m_strPackage);
            c.build(zip);
            zip.Close();
        }
        Open(Equipment::RVK200, m_strPackage);
        EXPECT_EQ(Status(), c.status);
        ExpectNothingLoaded();
    }
    WriteWholeFile(m_strPackage, "not an archive");
    Open(Equipment::RVK200, m_strPackage);
    EXPECT_EQ(Status(), "Fail on read firmware!");
    ExpectNothingLoaded();
}

// The box quotes the whole header text, "RVK40 V2", next to the selected model. It must appear
// exactly once, and the status is then the short "Invalid firmware!".
TEST_F(PackageOpen, ARefusedHeaderShowsTheBoxThenInvalidFirmware)
{
    CPackageBuilder zip(m_strPackage);
    zip.AddFile("app.mot", MotFile("RVK40 V2")).AddFile("d.bin", "d");
    zip.Close();

    Open(Equipment::RVK200, m_strPackage);
    EXPECT_EQ(m_desktop.BoxTexts(),
              (std::vector<std::string>{"ATENTION: \t\t\t\t\t\t\t\t\nThis file is a firmware of \"RVK40 V2\" "
                                        "\t\t\t\t\t\t\t\t\nand the equipment is configurated to \"RVK200\". "
                                        "\t\t\t\t\t\t\t\t\n\nDownload of this firmware is not allowed!"}));
    EXPECT_EQ(Status(), "Invalid firmware!");
    ExpectNothingLoaded();
    // The Status window went with the refusal.
    const auto log = m_desktop.Log();
    // Equal numbers of create and destroy entries in the desktop log show that no window stayed
    // open.
    EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const std::string& l) { return l.starts_with("create|"); }),
              std::count_if(log.begin(), log.end(), [](const std::string& l) { return l.starts_with("destroy|"); }));
}

TEST_F(PackageOpen, AnImageOverTheBoundSaysWhyWithItsNameInThePackage)
{
    CPackageBuilder zip(m_strPackage);
    // One byte at 0xFFFFFF00 lies almost 4 GiB above the base address 0x1000, so a tiny file asks
    // for a huge image. The message must name the member as stored in the package, not its path in
    // the workspace.
    zip.AddFile("Firmware/app.mot", Record('0', 0, 2, "RVK200") + Record('3', 0xFFFFFF00, 4, "\x01"))
        .AddFile("d.bin", "d");
    zip.Close();

    Open(Equipment::RVK200, m_strPackage);
    EXPECT_EQ(m_desktop.BoxTexts(), std::vector<std::string>{"Firmware/app.mot is larger than 16 MiB."});
    EXPECT_EQ(Status(), "Invalid firmware!");
    ExpectNothingLoaded();
}

TEST_F(PackageOpen, CloseDeletesTheWorkspace)
{
    BuildSisterPackage();
    Open(Equipment::RVK200, m_strPackage);
    ASSERT_EQ(Status(), "Ready to download!");
    ASSERT_TRUE(fs::exists(W("RVK200/$FILE125.BIN")));

    m_dlg.OnFileClose();
    ExpectNothingLoaded();
    // Just the workspace goes; the folder that holds the workspaces stays.
    EXPECT_TRUE(fs::exists(m_scratch.Path("cache/brisel")));
}

TEST_F(PackageOpen, ReadOnlyMembersLeftFromBeforeDoNotBlockTheNextOpen)
{
    BuildSisterPackage();
    Open(Equipment::RVK200, m_strPackage);
    ASSERT_EQ(Status(), "Ready to download!");
    // A folder without write permission keeps its entries from being deleted, and one with no
    // permissions cannot even be listed. These calls throw on a missing path, so they also need
    // the RVK201 folder to be unpacked, although the RVK200 list leaves its files out.
    fs::permissions(W("common/Param1.bin"), fs::perms::owner_read);
    fs::permissions(W("common"), fs::perms::owner_read | fs::perms::owner_exec);
    fs::permissions(W("RVK201"), fs::perms::none);

    // As root the lambda runs in a forked child, whose changes to m_dlg never reach this process.
    // The result is therefore judged inside the lambda and returned as one bool. The four files
    // are Param1.bin, Readme7.txt, table2.bin and the image.
    EXPECT_TRUE(RunWithFilePermissions([&] {
        Open(Equipment::RVK201, m_strPackage);
        return Status() == "Ready to download!" && m_dlg.m_PackageFiles.size() == 4;
    }));
}

TEST_F(PackageOpen, AnotherModelDiscardsThePackage)
{
    BuildSisterPackage();
    Open(Equipment::RVK200, m_strPackage);
    ASSERT_EQ(Status(), "Ready to download!");
    // Selecting the row and reporting the change are separate steps here; the handler is called by
    // hand after the new row is set, so that it sees RVK40.
    m_dlg.SelectEquipment(Equipment::RVK40);
    m_dlg.OnSelchangeEquipment();
    ExpectNothingLoaded();
}
