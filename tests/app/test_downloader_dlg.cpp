#include "../firmware/FirmwareFiles.h"
#include "app/CDownloaderApp.h"
#include "app/CDownloaderDlg.h"
#include "app/COpenCommand.h"
#include "app/Resources.h"
#include "firmware/CSRecordList.h"
#include "link/frame/ModbusFrame.h"
#include "support/CHeadlessDesktop.h"
#include "support/CHeadlessDownloaderView.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

using Bytes = std::vector<std::uint8_t>;

namespace {
const std::string kTabs8 = "\t\t\t\t\t\t\t\t";

class MainWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SetDesktop(&m_desktop);
        theApp().m_nEquipment = 0;
        theApp().m_strLastPath.clear();
        m_dlg.OnInitDialog({});
    }
    void TearDown() override { SetDesktop(nullptr); }

    // Takes a catalogue row and converts it, because the list is sorted by name: row 0 sits at
    // index 7. Setting the selection does not run the handler, so it is called here as the control
    // would do.
    void Choose(EquipmentModel row)
    {
        m_view.SetListSelection(m_dlg.RowToListIndex(row));
        m_dlg.OnSelchangeEquipment();
    }
    // The Open command with the file dialog answering path.
    void Open(const std::string& path)
    {
        // The answer is used up by one dialog; a later OnFileOpen without a new one counts as
        // cancelled.
        m_view.SetNextFileName(path);
        m_dlg.OnFileOpen();
    }
    // Writes one record per line and returns the path of the file, ready for Open.
    std::string Mot(const std::string& name, const std::vector<std::string>& lines)
    {
        std::string text;
        for (const std::string& l : lines)
            text += l + "\n";
        return m_files.Write(name, text);
    }
    std::string Status() const { return m_view.GetItemText(IDC_STATUS); }
    std::string Loaded() const { return m_view.GetItemText(IDC_LOADED); }
    // The status line is left out because it differs between a plain close and a refused file. The
    // firmware name is left out too, since it survives a close.
    bool NothingLoaded() const
    {
        return m_dlg.m_FirmwareImage.empty() && !m_view.IsItemEnabled(IDC_DOWNLOAD) &&
               m_view.GetItemText(IDC_FILENAME).empty() && Loaded().empty();
    }

    CHeadlessDesktop m_desktop;
    CHeadlessDownloaderView m_view;
    // Built from m_view, which therefore has to be declared before it.
    CDownloaderDlg m_dlg{m_view};
    CTempFolder m_files;
};

// The status texts a command tells its window on the way.
struct CStatusOwner : ICommandOwner
{
    std::vector<std::string> shown;
    void ShowStatus(const std::string& text) override { shown.push_back(text); }
};
}

TEST_F(MainWindow, EquipmentListIsSortedButRowsAreCatalogueRows)
{
    // Names compare character by character, so "RVK200" comes before "RVK40": '2' is less than
    // '4'.
    const std::vector<std::string> sorted{"DLE07",  "HRB600", "MXT40",  "NQB800",  "PGN300", "RVK200",
                                          "RVK201", "RVK40",  "RVK40XT", "TLM4100", "ZEN300"};
    for (int i = 0; i < 11; ++i)
        EXPECT_EQ(m_view.GetListText(i), sorted[static_cast<std::size_t>(i)]);
    // Going from row to index and back must return the same row, whatever the sort does.
    for (EquipmentModel row = 0; row < kEquipmentCount; ++row)
        EXPECT_EQ(m_dlg.ListIndexToRow(m_dlg.RowToListIndex(row)), row);
    EXPECT_EQ(m_dlg.GetSelectedEquipment(), 0);
    EXPECT_EQ(m_view.GetListSelection(), 7);
    // The eleven names have the indexes 0 to 10, so 11 and -1 lie just outside on either side.
    EXPECT_EQ(m_dlg.ListIndexToRow(11), -1);
    EXPECT_EQ(m_dlg.ListIndexToRow(-1), -1);
    EXPECT_EQ(m_dlg.RowToListIndex(11), -1);
    EXPECT_FALSE(m_view.IsItemEnabled(IDC_DOWNLOAD));
}

TEST_F(MainWindow, StoredRowOutsideTheCatalogueSelectsNothingAndIsSavedAsMinusOne)
{
    for (EquipmentModel stored : {11, -1}) {
        // The fixture's dialog is already initialised, so each stored value gets a view and a
        // dialog of its own.
        CHeadlessDownloaderView view;
        CDownloaderDlg dlg(view);
        dlg.OnInitDialog([stored] { theApp().m_nEquipment = stored; });
        EXPECT_EQ(view.GetListSelection(), -1);
        // Starting up leaves the stored value alone; 11 turns into -1 when the window is destroyed
        // and its empty selection is saved.
        EXPECT_EQ(theApp().m_nEquipment, stored);
        bool saved = false;
        dlg.OnDestroy([&] { saved = true; });
        EXPECT_TRUE(saved);
        EXPECT_EQ(theApp().m_nEquipment, -1);
    }
}

TEST_F(MainWindow, OpenLoadsAnSRecordFileShowingItsProgress)
{
    // Three records in all: a header, two data bytes at address 2 and the end record. The header's
    // name is shown in capitals, without the hyphen and without "mot", but with the dot before it.
    const std::string path = Mot("fw.mot", {MakeHeader("rvk-40 v1.mot"), MakeRecord('1', 2, {1, 2}), "S9030000FC"});
    Open(path);
    EXPECT_EQ(Status(), "Ready to download!");
    EXPECT_EQ(Loaded(), "Firmware loaded to \"RVK40 V1.\"");
    EXPECT_EQ(m_view.GetItemText(IDC_FILENAME), path);
    EXPECT_TRUE(m_view.IsItemEnabled(IDC_DOWNLOAD));
    // Addresses 0 and 1 have no data and are filled with 0xFF.
    EXPECT_EQ(m_dlg.m_FirmwareImage, (Bytes{0xFF, 0xFF, 1, 2}));
    EXPECT_EQ(theApp().m_strLastPath, path);
    // Back at zero, so the hourglass was taken away as often as it was set.
    EXPECT_EQ(m_view.WaitCursorDepth(), 0);
    // The bar is hidden while the text is set, gets its range 0 to 3, is shown, and then moves one
    // step per record, header and end record included.
    const std::vector<std::string> expected{"create|130",     "show|1007|0", "text|1008|Loading firmware ...",
                                            "bar|1007|0|0|3", "show|1007|1", "bar|1007|1|0|3",
                                            "bar|1007|2|0|3", "bar|1007|3|0|3", "destroy|130"};
    EXPECT_EQ(m_desktop.Log(), expected);
    // The log lines do not tell what the bar counts, so the events themselves are checked for it.
    for (const DesktopEvent& e : m_desktop.Events()) {
        if (e.kind == DesktopEvent::Bar) {
            EXPECT_EQ(e.counts, BarCounts::Records);
        }
    }
    ASSERT_EQ(m_view.FileDialogs().size(), 1u);
    EXPECT_EQ(m_view.FileDialogs()[0].filter, "Firmware (*.mot)|*.mot||");
    EXPECT_EQ(m_view.FileDialogs()[0].defaultExt, "mot");
}

// The command line's FILE: the same Open for the model in force, without a dialog.
TEST_F(MainWindow, OpenPathOpensForTheSelectedModelWithoutTheFileDialog)
{
    const std::string mot = Mot("fw.mot", {MakeHeader("rvk-40 v1.mot"), MakeRecord('1', 2, {1, 2}), "S9030000FC"});
    Choose(FindEquipmentRowNoCase("RVK40"));
    m_dlg.OpenPath(mot);
    EXPECT_EQ(Status(), "Ready to download!");
    EXPECT_EQ(m_view.GetItemText(IDC_FILENAME), mot);
    EXPECT_EQ(theApp().m_strLastPath, mot);
    EXPECT_TRUE(m_view.FileDialogs().empty());

    // A file of another kind than the model takes is refused as a chosen one is.
    Choose(FindEquipmentRowNoCase("RVK200"));
    m_dlg.OpenPath(mot);
    EXPECT_TRUE(NothingLoaded());
    EXPECT_TRUE(m_view.FileDialogs().empty());
}

TEST_F(MainWindow, FileKindFollowsTheSelectedModel)
{
    struct Case { EquipmentModel row; const char* filter; const char* ext; };
    const Case cases[] = {{2, "Firmware (*.bin)|*.bin||", "bin"}, {6, "Firmware (*.fw)|*.fw||", "fw"},
                          {10, "Firmware (*.fw)|*.fw||", "fw"},   {9, "Firmware (*.mot)|*.mot||", "mot"},
                          {-1, "Firmware (*.mot)|*.mot||", "mot"}};
    theApp().m_strLastPath = "/last/one.mot";
    for (const Case& c : cases) {
        // Sets the selection without running its handler, so OnFileOpen has to read the row from
        // the list itself. Row -1 stands for no selection and falls back to the .mot kind.
        m_view.SetListSelection(m_dlg.RowToListIndex(c.row));
        m_dlg.OnFileOpen();  // cancelled
        EXPECT_EQ(theApp().m_nEquipment, c.row);
        EXPECT_EQ(m_view.FileDialogs().back().filter, c.filter);
        EXPECT_EQ(m_view.FileDialogs().back().defaultExt, c.ext);
        // A cancelled dialog does not touch the last path, so each pass starts from the same file.
        EXPECT_EQ(m_view.FileDialogs().back().initialFile, "/last/one.mot");
    }
}

TEST_F(MainWindow, CancelKeepsWhatIsLoadedAndAnotherModelDiscardsIt)
{
    Open(Mot("a.mot", {MakeHeader("RVK40"), MakeRecord('1', 0, {9})}));
    m_dlg.OnFileOpen();  // the dialog is cancelled
    EXPECT_EQ(m_dlg.m_FirmwareImage, Bytes{9});
    EXPECT_EQ(Status(), "Ready to download!");
    Choose(0);  // the same model again
    EXPECT_EQ(m_dlg.m_FirmwareImage, Bytes{9});
    EXPECT_TRUE(m_view.IsItemEnabled(IDC_DOWNLOAD));
    EXPECT_EQ(Status(), "Ready to download!");
    Choose(4);
    EXPECT_EQ(theApp().m_nEquipment, 4);
    EXPECT_TRUE(NothingLoaded());
    EXPECT_EQ(Status(), "");
}

TEST_F(MainWindow, RefusedHeadersShowTheirBoxThenInvalidFirmware)
{
    struct Case { EquipmentModel row; std::string header; std::string box; };
    // The three refusals: a name that merely begins with the selected "RVK40", a different model,
    // and no model selected, which is shown as "Undefined". The box texts are compared whole, tabs
    // and spelling included.
    const Case cases[] = {
        {0, "RVK40XT",
         "ATENTION: " + kTabs8 + "\nThis file is a firmware of \"RVK40XT\" " + kTabs8 +
             "\nbut the hardware revision is not compatible. " + kTabs8 + "\n\nDownload of this firmware is not allowed!"},
        {3, "MXT40 2.0.mot",
         "ATENTION: " + kTabs8 + "\nThis file is a firmware of \"MXT40 2.0.\" " + kTabs8 +
             "\nand the equipment is configurated to \"TLM4100\". " + kTabs8 +
             "\n\nDownload of this firmware is not allowed!"},
        {-1, "RVK40",
         "ATENTION: " + kTabs8 + "\nThis file is a firmware of \"RVK40\" " + kTabs8 +
             "\nand the equipment is configurated to \"Undefined\". " + kTabs8 +
             "\n\nDownload of this firmware is not allowed!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header);
        m_view.SetListSelection(m_dlg.RowToListIndex(c.row));
        m_desktop.ClearEvents();
        // A data record stands ahead of the header, so a byte is already in the image when the
        // header is refused, and NothingLoaded proves that it was removed again.
        Open(Mot("r.mot", {MakeRecord('1', 0, {1}), MakeHeader(c.header), MakeRecord('1', 1, {2})}));
        EXPECT_EQ(m_desktop.BoxTexts(), std::vector<std::string>{c.box});
        const auto events = m_desktop.Events();
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back().kind, DesktopEvent::Box);  // the Status window went before the box
        EXPECT_EQ(events.back().type, MB_OK | MB_ICONERROR);
        EXPECT_EQ(Status(), "Invalid firmware!");
        EXPECT_TRUE(NothingLoaded());
        EXPECT_GE(m_view.FocusCount(), 1);
    }
}

// The Open command's layout of read records, as the window's Open runs it.
TEST_F(MainWindow, SecondHeaderIsTestedToo)
{
    std::istringstream in(MakeHeader("RVK40") + "\n" + MakeRecord('1', 0, {1}) + "\n" + MakeHeader("RVK40XT") + "\n");
    CSRecordList list;
    list.Load(in);
    std::unique_ptr<CProgressDlg> status;
    CStatusOwner owner;
    Bytes image;
    std::string name;
    EXPECT_FALSE(COpenCommand(Equipment::RVK40, {}, &owner).IdentifyFirmware(std::move(list), status, image, name));
    EXPECT_EQ(name, "RVK40XT");
    EXPECT_EQ(image, Bytes{1});  // the caller's Close empties it
    EXPECT_EQ(owner.shown, std::vector<std::string>{"Firmware incompatible to \"RVK40\""});
}

TEST_F(MainWindow, PackageRowsLayTheImageFromTheirBase)
{
    for (EquipmentModel row : {6, 0}) {
        std::istringstream in(MakeHeader(GetEquipmentName(row)) + "\n" + MakeRecord('3', 0x1000, {7}) + "\n");
        CSRecordList list;
        list.Load(in);
        std::unique_ptr<CProgressDlg> status;
        Bytes image;
        std::string name;
        ASSERT_TRUE(COpenCommand(row, {}).IdentifyFirmware(std::move(list), status, image, name));
        EXPECT_EQ(image.size(), row == 6 ? 1u : 0x1001u);
        EXPECT_EQ(image.front(), row == 6 ? 7 : 0xFF);
    }
}

TEST_F(MainWindow, AFileWithoutHeaderDoesNotInheritTheNameBefore)
{
    Open(Mot("a.mot", {MakeHeader("RVK40"), MakeRecord('1', 0, {1})}));
    EXPECT_EQ(Loaded(), "Firmware loaded to \"RVK40\"");
    // A file without a header is accepted, but its name must be empty rather than the "RVK40" of
    // the file before.
    Open(Mot("b.mot", {MakeRecord('1', 0, {2})}));
    EXPECT_EQ(Status(), "Ready to download!");
    EXPECT_EQ(m_dlg.m_FirmwareName, "");
    EXPECT_EQ(Loaded(), "");
    EXPECT_EQ(m_dlg.m_FirmwareImage, Bytes{2});
}

TEST_F(MainWindow, FilesWithoutRecordsAreInvalidAndLeaveNothing)
{
    // In badline.mot the sum of count, address and data is 0x325, whose low byte 0x25 has the
    // complement 0xDA. The record ends in DB, so the file's one data record fails its checksum.
    const std::string cases[] = {
        m_files.Write("empty.mot", ""),
        m_files.Write("badline.mot", MakeHeader("RVK40") + "\nS1070010AABBCCDDDB\n"),
        m_files.Write("blank.mot", MakeHeader("RVK40") + "\n\n"),
        // Records but not one data byte: the image is empty, so nothing is loaded.
        Mot("header-only.mot", {MakeHeader("RVK40"), "S9030000FC"}),
    };
    for (const std::string& path : cases) {
        SCOPED_TRACE(path);
        // A good file is loaded before each bad one, so there is an image, a name and an enabled
        // button for the bad file to clear.
        Open(Mot("good.mot", {MakeHeader("RVK40"), MakeRecord('1', 0, {1})}));
        m_desktop.ClearEvents();
        Open(path);
        EXPECT_EQ(Status(), "Invalid firmware!");
        EXPECT_TRUE(NothingLoaded());
        // These refusals show in the status line alone, without a box, and the Status window is
        // the last thing to go.
        EXPECT_TRUE(m_desktop.BoxTexts().empty());
        EXPECT_EQ(m_desktop.Log().back(), "destroy|130");
    }
}

TEST_F(MainWindow, BareCrLineEndsReadTheWholeFile)
{
    std::vector<std::string> records;
    Bytes image;
    // 64 records of 32 bytes make 2048 bytes. The address is the size so far, so they join without
    // gaps, and record i holds the value i, so a lost or misplaced record changes the image.
    for (std::uint8_t i = 0; i < 64; ++i) {
        const Bytes data(32, i);
        records.push_back(MakeRecord('1', static_cast<std::uint32_t>(image.size()), data));
        image.insert(image.end(), data.begin(), data.end());
    }
    std::string body;
    // Lines end in a carriage return with no line feed; a reader that splits at line feeds alone
    // would see one single line.
    for (const std::string& r : records)
        body += r + "\r";
    body += "S9030000FC\r";
    const struct
    {
        const char* name;
        std::string text;
        const char* loaded;
    } cases[] = {
        {"with-header.mot", MakeHeader("RVK40") + "\r" + body, "Firmware loaded to \"RVK40\""},
        {"no-header.mot", body, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Open(m_files.Write(c.name, c.text));
        EXPECT_EQ(Status(), "Ready to download!");
        EXPECT_EQ(Loaded(), c.loaded);
        EXPECT_EQ(m_dlg.m_FirmwareImage, image);
    }
}

TEST_F(MainWindow, FilesOverTheImageBoundSayWhyBeforeTheirStatus)
{
    std::string manyBytes;  // more data bytes than any image holds
    const Bytes data(250, 0x42);
    // The division rounds down and <= adds one record. With 16 MiB, or 16777216 bytes, that is
    // 67109 records holding 16777250 bytes, 34 too many. The addresses pass 0xFFFF, so the records
    // are of type 3, which has a 32-bit address.
    for (std::uint32_t i = 0; i <= kMaxFirmwareImageSize / 250; ++i)
        manyBytes += MakeRecord('3', i * 250, data) + "\n";
    Bytes bin(kMaxFirmwareImageSize - 1, 0x11);  // with its CRC one byte over
    // The model's tag lies at offset 4 and is written before the CRC is taken, because the CRC
    // covers it.
    std::memcpy(bin.data() + 4, "DLE7", 4);
    const std::uint16_t crc = CalcCrc16(bin.data(), bin.size());
    // The CRC is appended low byte first: 0x1234 would be stored as 34 12.
    bin.push_back(static_cast<std::uint8_t>(crc));
    bin.push_back(static_cast<std::uint8_t>(crc >> 8));

    const struct
    {
        EquipmentModel row;
        std::string path;
    } cases[] = {
        {0, Mot("high.mot", {MakeHeader("RVK40"), MakeRecord('3', 0xFFFFFF00, {1})})},
        {0, m_files.Write("many.mot", manyBytes)},
        {2, m_files.Write("big.bin", bin)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        Choose(c.row);
        m_desktop.ClearEvents();
        std::vector<std::string> statusAtBox;
        // The answerer runs while the box is up, which is the one moment to see what the status
        // line says behind it.
        m_desktop.SetBoxAnswerer([&](const std::string&, const std::string&, UINT) {
            statusAtBox.push_back(Status());
            return IDOK;
        });
        Open(c.path);
        // The Status window goes first, as with a refused header; then the box
        // with the error icon, while the status line is still empty.
        const auto log = m_desktop.Log();
        ASSERT_GE(log.size(), 2u);
        EXPECT_EQ(log[log.size() - 2], "destroy|130");
        // 0x10 is MB_ICONERROR with a plain OK button.
        EXPECT_EQ(log.back(), "box|Brisel|0x10|" + c.path + " is larger than 16 MiB.");
        EXPECT_EQ(std::count(log.begin(), log.end(), "create|130"), 1);
        EXPECT_EQ(statusAtBox, std::vector<std::string>{""});
        EXPECT_EQ(Status(), "Invalid firmware!");
        EXPECT_TRUE(NothingLoaded());
    }

    // Exactly at the bound, a binary image loads.
    bin.resize(kMaxFirmwareImageSize - 2);
    // The resize dropped the old CRC and one more byte, so the CRC is taken anew over the shorter
    // data; its two bytes then bring the file exactly to the bound.
    const std::uint16_t crc2 = CalcCrc16(bin.data(), bin.size());
    bin.push_back(static_cast<std::uint8_t>(crc2));
    bin.push_back(static_cast<std::uint8_t>(crc2 >> 8));
    m_desktop.ClearEvents();
    // Row 2 is still selected from the last case, so this is read as a binary image.
    Open(m_files.Write("bound.bin", bin));
    EXPECT_EQ(Status(), "Ready to download!");
    EXPECT_TRUE(m_desktop.BoxTexts().empty());
    EXPECT_EQ(m_dlg.m_FirmwareImage.size(), kMaxFirmwareImageSize);
}

TEST_F(MainWindow, BinaryImagesLoadWholeOrReportWhyNot)
{
    Choose(2);
    // 64 bytes with the tag at offset 4, followed by their CRC at offsets 64 and 65, 66 bytes in
    // all.
    Bytes image(64, 0x11);
    std::memcpy(image.data() + 4, "DL72", 4);
    const std::uint16_t crc = CalcCrc16(image.data(), 64);
    image.push_back(static_cast<std::uint8_t>(crc));
    image.push_back(static_cast<std::uint8_t>(crc >> 8));
    Bytes badCrc = image;
    // Flips one bit under an unchanged CRC, so the CRC check is what fails.
    badCrc[10] ^= 1;
    Bytes lower = image;
    std::memcpy(lower.data() + 4, "dl72", 4);
    // The lower-case copy gets a CRC that fits, so its refusal can come from the tag alone and
    // shows that case matters.
    const std::uint16_t crc2 = CalcCrc16(lower.data(), 64);
    lower[64] = static_cast<std::uint8_t>(crc2);
    lower[65] = static_cast<std::uint8_t>(crc2 >> 8);

    const std::string good = m_files.Write("fw.bin", image);
    Open(good);
    EXPECT_EQ(Status(), "Ready to download!");
    // The name shown is the catalogue's "DLE07", not the tag "DL72" in the file.
    EXPECT_EQ(Loaded(), "Firmware loaded to \"DLE07\"");
    // The loaded image keeps its two CRC bytes.
    EXPECT_EQ(m_dlg.m_FirmwareImage, image);
    // Compared as bytes in memory, so the check does not depend on the machine's byte order.
    EXPECT_EQ(std::memcmp(&m_dlg.m_ImageMagic, "DL72", 4), 0);
    EXPECT_EQ(m_view.GetItemText(IDC_FILENAME), good);

    Open(m_files.Write("crc.bin", badCrc));
    EXPECT_EQ(Status(), "Invalid CRC!");
    EXPECT_TRUE(NothingLoaded());
    Open(m_files.Write("lower.bin", lower));
    EXPECT_EQ(Status(), "This file is not a firmware of DLE07!");
    EXPECT_TRUE(NothingLoaded());
}

TEST_F(MainWindow, UnreadableFileEndsTheCommandWithItsMessage)
{
    // Something is loaded first, to show that a file that cannot be read discards it all the same.
    Open(Mot("a.mot", {MakeHeader("RVK40"), MakeRecord('1', 0, {1})}));
    m_desktop.ClearEvents();
    const std::string missing = m_files.Path() + "/gone.mot";
    Open(missing);
    EXPECT_EQ(m_desktop.BoxTexts(), std::vector<std::string>{missing + " was not found."});
    EXPECT_TRUE(NothingLoaded());
    EXPECT_EQ(Status(), "");
    // The chosen path is remembered even though reading it failed.
    EXPECT_EQ(theApp().m_strLastPath, missing);
    EXPECT_EQ(m_view.WaitCursorDepth(), 0);
    const auto log = m_desktop.Log();
    // Compares the two counts rather than fixing a number: whatever Status windows were created
    // must also be gone.
    EXPECT_EQ(std::count(log.begin(), log.end(), "create|130"), std::count(log.begin(), log.end(), "destroy|130"));
}

TEST_F(MainWindow, CloseEmptiesTheFirmwareButKeepsNameAndMagic)
{
    Open(Mot("a.mot", {MakeHeader("RVK40"), MakeRecord('1', 0, {1})}));
    // Put in by hand, since a .mot file is loaded here, so that the close has a package list to
    // empty.
    m_dlg.m_PackageFiles = {"/x/1.BIN"};
    m_dlg.OnFileClose();
    EXPECT_TRUE(NothingLoaded());
    EXPECT_EQ(Status(), "");
    EXPECT_TRUE(m_dlg.m_PackageFiles.empty());
    EXPECT_EQ(m_dlg.m_FirmwareName, "RVK40");
}

TEST_F(MainWindow, CloseRequestAsksOnlyWhileATransferRuns)
{
    EXPECT_TRUE(m_dlg.ConfirmClose());
    EXPECT_TRUE(m_desktop.BoxTexts().empty());

    m_dlg.m_bBusy = TRUE;
    for (const int answer : {IDYES, IDNO}) {
        SCOPED_TRACE(answer);
        m_desktop.ClearEvents();
        m_desktop.SetBoxAnswerer([answer](const std::string&, const std::string&, UINT) { return answer; });
        EXPECT_EQ(m_dlg.ConfirmClose() != FALSE, answer == IDYES);
        // A Yes/No box with No as its default (0x100): Enter keeps the download.
        EXPECT_EQ(m_desktop.Log(), (std::vector<std::string>{
                                       "box|Brisel|0x134|A download is in progress; closing now leaves the drive in its bootloader. "
                                       "Close anyway?"}));
    }
    m_dlg.m_bBusy = FALSE;
}

TEST_F(MainWindow, ProgressReachesTheRecordCountExactlyInAtMostAThousandSteps)
{
    std::vector<std::string> lines{MakeHeader("RVK40")};
    // 4321 data records and the header make 4322 records. The data byte wraps after 255, which
    // does not matter as only the count is checked.
    for (int i = 0; i < 4321; ++i)
        lines.push_back(MakeRecord('1', static_cast<std::uint32_t>(i), {static_cast<std::uint8_t>(i)}));
    Open(Mot("many.mot", lines));
    ASSERT_EQ(Status(), "Ready to download!");
    int steps = 0;
    DesktopEvent last;
    // Only the moves of the bar count as steps, not the message that sets its range.
    for (const DesktopEvent& e : m_desktop.Events())
        if (e.kind == DesktopEvent::Bar && e.type == PBM_DELTAPOS) {
            ++steps;
            last = e;
        }
    EXPECT_EQ(last.bar.nMax, 4322);
    // The last move has to land on the full count even when steps are skipped on the way.
    EXPECT_EQ(last.bar.nPos, 4322);
    // One step per record would be 4322, so the moves must be grouped; the limit allows a thousand
    // and one closing step.
    EXPECT_LE(steps, 1001);
    EXPECT_GT(steps, 100);  // still a bar that moves
}
