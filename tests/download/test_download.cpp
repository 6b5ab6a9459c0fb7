// The Download command end to end: CDownloaderDlg, CModbusLink and the simulated
// drive on a pseudo-terminal. What the drive received is compared byte for byte.

#include "DownloadFixture.h"

#include "CPackageBuilder.h"

#include "app/CDownloadCommand.h"
#include "catalogue/Catalogue.h"
#include "common/ProgressConsistency.h"
#include "firmware/BinaryImage.h"

#include <map>

namespace {

// Box texts are compared whole, so the count of tabs matters. The warning with seven tabs is the
// one expected for the models without a package; the RVK200 cases expect the nine-tab text below.
const std::string kSevenTabMot =
    "WARNING: \t\t\t\t\t\t\t\nThis file is not compatible with this \t\t\t\t\t\t\t\n"
    "hardware revision. Please, choose another MOT to download.";
const std::string kNineTabMot =
    "WARNING: \t\t\t\t\t\t\t\t\t\nThis file is not compatible with this \t\t\t\t\t\t\t\t\t\n"
    "hardware revision. Please, choose another MOT to download.";
// Expected when the four-letter magic of a DLE07 image does not match the drive's version. It
// differs from the seven-tab MOT text only in asking for another BIN.
const std::string kBinWarning =
    "WARNING: \t\t\t\t\t\t\t\nThis file is not compatible with this \t\t\t\t\t\t\t\n"
    "hardware revision. Please, choose another BIN to download.";

// Turns the four letters of a version case into the number that Load takes beside the image, so
// tests can write "DLE7" or "DL72" instead of a packed value. The text must hold at least four
// characters.
std::uint32_t Magic(const char* text)
{
    return PackImageMagic(reinterpret_cast<const BYTE*>(text));
}

// 10000 bytes are 4096 + 4096 + 1808. The request 47 carries the start and the length as its last
// two groups of four bytes, so the two expected prepares read start 0 and start 0x1000, each with
// length 0x1000. The remaining 1808 bytes go out without a prepare of their own.
TEST_F(DownloadTest, CatalogueNamedSRecordFileIsWrittenPageByPage)
{
    StartDrive(Drive("RVK40"));
    const Bytes image = PatternImage(10000);
    OpenSRecordFile(Equipment::RVK40, "RVK40", image);
    m_dlg->OnDownload();

    EXPECT_EQ(Status(), "Success on download!");
    EXPECT_EQ(m_model->Memory(), image);
    EXPECT_EQ(m_model->RunModeCount(), 1u);
    EXPECT_EQ(m_model->Mode(), DriveMode::Application);
    // 4096 announced at the start, 4096 announced after it, the short last page not at all.
    const std::vector<std::string> prepares = [&] {
        std::vector<std::string> p;
        // rfind with position 0 can only match at the very start of the line, so this keeps the
        // requests whose first byte is 47 and not those that hold 47 further on.
        for (const std::string& line : m_model->Trace())
            if (line.rfind("47", 0) == 0)
                p.push_back(line);
        return p;
    }();
    EXPECT_EQ(prepares, (std::vector<std::string>{"47 00 01 01 00 00 00 00 00 00 10 00",
                                                  "47 00 01 01 00 00 10 00 00 00 10 00"}));
    // 2B 0E is the Modbus request to read device identification; 04 asks for a single object and
    // 01 names it. It has to come before anything is written, as the result decides whether the
    // firmware may go on this drive.
    EXPECT_EQ(m_model->Trace().front(), "2B 0E 04 01");
    EXPECT_EQ(m_desktop.BoxTexts(), std::vector<std::string>{"Start Drive Operation?"});
    const auto log = m_desktop.Log();
    EXPECT_NE(std::find(log.begin(), log.end(), "text|1008|10000 of 10000 bytes transferred"), log.end());
    EXPECT_EQ(ProgressMismatches(m_desktop.Events()), std::vector<std::string>{});
    // The buttons come back after the transfer.
    EXPECT_TRUE(m_view.IsItemEnabled(IDC_DOWNLOAD));
    EXPECT_TRUE(m_view.IsItemEnabled(IDC_OPEN));
    EXPECT_FALSE(m_dlg->m_bBusy);
    // The image stays loaded after a download, so the same file can be sent to the next drive
    // without opening it again.
    EXPECT_FALSE(m_dlg->m_FirmwareImage.empty());
}

// The command run as brisel-cli runs it: values in, a result out, and the question
// answered as given, shown with its answer and never asked.
TEST_F(DownloadTest, TheCommandTakesItsAnswerAndTellsWhatTheDriveSaid)
{
    // Each pass starts its own drive and clears the events. Yes runs first and leaves a run mode
    // count of 1, so the 0 expected for No holds only with a fresh drive.
    for (const AnswerPolicy answer : {AnswerPolicy::Yes, AnswerPolicy::No}) {
        SCOPED_TRACE(answer == AnswerPolicy::Yes ? "Yes" : "No");
        StartDrive(Drive("RVK40"));
        m_desktop.ClearEvents();
        int asked = 0;
        // MB_TYPEMASK strips the icon and default-button flags, leaving the button set to compare
        // with MB_YESNO. The counter must stay 0, because the answer comes from the settings and
        // no one is to be asked.
        m_desktop.SetBoxAnswerer([&](const std::string&, const std::string&, UINT type) {
            asked += (type & MB_TYPEMASK) == MB_YESNO;
            return IDOK;
        });
        const Bytes image = PatternImage(5000);
        const std::string name = "RVK40";
        const std::vector<std::string> files;
        DownloadSettings settings;
        settings.row = Equipment::RVK40;
        settings.comm = theApp().m_comm;
        settings.answer = answer;
        const DownloadResult result = CDownloadCommand(settings, FirmwareRef{image, name, 0, files}).Run();
        // The answerer holds a reference to asked, which ends with this pass of the loop, so it is
        // taken out before the variable goes away.
        m_desktop.SetBoxAnswerer({});

        EXPECT_TRUE(result.IsSuccess());
        EXPECT_EQ(result.status, "Success on download!");
        EXPECT_TRUE(result.bTransferReached);
        EXPECT_FALSE(result.bDriveIdFirmware);
        EXPECT_EQ(result.drive.identification, std::optional<std::string>("RVK40"));
        EXPECT_EQ(m_model->Memory(), image);
        EXPECT_EQ(m_model->RunModeCount(), answer == AnswerPolicy::Yes ? 1u : 0u);
        EXPECT_EQ(asked, 0);
        std::vector<int> answers;
        // The box still appears as an event although nobody was asked, and the event carries the
        // answer that was applied: IDYES or IDNO, according to the policy.
        for (const DesktopEvent& e : m_desktop.Events())
            if (e.kind == DesktopEvent::Box)
                answers.push_back(e.answer);
        EXPECT_EQ(answers, std::vector<int>{answer == AnswerPolicy::Yes ? IDYES : IDNO});
        EXPECT_EQ(m_desktop.BoxTexts(), std::vector<std::string>{"Start Drive Operation?"});
        EXPECT_EQ(&Desktop(), &m_desktop) << "the desktop in force is put back";
    }
}

// With no desktop installed the built-in one answers "Start Drive Operation?", and
// its answer is No: the drive is written but never started unasked.
TEST_F(DownloadTest, WithoutAnInstalledDesktopTheDriveIsWrittenButNotStarted)
{
    StartDrive(Drive("RVK40"));
    const Bytes image = PatternImage(5000);
    Load(Equipment::RVK40, "RVK40", image);
    // The recording desktop is out of force only for the download itself. Nothing reaches it in
    // that time, which is why its event list must be empty at the end.
    SetDesktop(nullptr);
    m_dlg->OnDownload();
    SetDesktop(&m_desktop);

    EXPECT_EQ(Status(), "Success on download!");
    EXPECT_EQ(m_model->Memory(), image);
    EXPECT_EQ(m_model->RunModeCount(), 0u);
    // The drive leaves the bootloader on the run mode request, and with No as the answer that
    // request is never sent.
    EXPECT_EQ(m_model->Mode(), DriveMode::Bootloader);
    EXPECT_TRUE(m_desktop.Events().empty());
}

// This firmware makes the drive restart into its bootloader before it can be written. The first
// prepare is refused and repeated after the restart, so the same request appears twice in the
// trace; the 300 ms delay keeps the drive away for a moment in between.
TEST_F(DownloadTest, DriveIdFirmwareEntersProgrammingModeByPolling)
{
    DriveOptions drive = RestartingDrive();
    drive.restartDelayMs = 300;
    StartDrive(drive);
    const Bytes image = PatternImage(5000, 3);
    OpenSRecordFile(Equipment::RVK40, "RV40D", image);
    m_dlg->OnDownload();

    EXPECT_EQ(theApp().m_bDriveIdFirmware, 1);
    EXPECT_EQ(Status(), "Success on download!");
    EXPECT_EQ(m_model->Memory(), image);
    const auto log = m_desktop.Log();
    // Gives the position of a line in the log. A line that never came yields the log's size, which
    // is not less than any position, so a comparison with it on the left fails.
    const auto at = [&](const std::string& line) { return std::find(log.begin(), log.end(), line) - log.begin(); };
    EXPECT_LT(at("text|1008|Waiting for drive to start programming mode..."), at("text|1008|Wait 30 seconds"));
    EXPECT_LT(at("text|1008|Wait 30 seconds"), at("text|1008|Ready to download!"));
    EXPECT_LT(at("text|1008|Ready to download!"), at("text|1008|Waiting for USB reconnection..."));
    EXPECT_LT(at("text|1008|Waiting for USB reconnection..."), at("text|1008|Downloading firmware ..."));
    // The refused prepare, then a fresh one for the first page once the bootloader runs.
    EXPECT_EQ(CountRequests("47 00 01 01 00 00 00 00 00 00 10 00"), 2);
    // Object A1 (161 decimal) is polled until the drive reports that it is ready. The number of
    // polls depends on timing, so only a lower bound can be checked.
    EXPECT_GE(CountRequests("2B 0E 01 A1"), 2);
}

// Object 161 stays at "00", so polling alone would never end the wait. The download must go on by
// itself once the thirty seconds are over, without ever showing "Ready to download!".
TEST_F(DownloadTest, DriveNeverReportingReadyIsWrittenAfterThirtySeconds)
{
    DriveOptions drive = RestartingDrive();
    drive.object161 = "00";
    StartDrive(drive);
    const Bytes image = PatternImage(3000, 5);
    Load(Equipment::RVK40, "RV40D", image);
    // Moves the clock on by 30.5 s as soon as the wait is announced, just past the 30 s limit, so
    // the test need not spend that time.
    JumpClockAfterText("Wait 30 seconds", 30500);
    m_dlg->OnDownload();

    EXPECT_EQ(Status(), "Success on download!");
    EXPECT_EQ(m_model->Memory(), image);
    const auto log = m_desktop.Log();
    EXPECT_EQ(std::find(log.begin(), log.end(), "text|1008|Ready to download!"), log.end());
}

// Two things that stop an RVK40 download are passed over for the MXT40: a drive that gives no
// identification and a refused first prepare. 6000 bytes are one page of 4096 and a rest of 1904,
// so one request 47 is all the trace may hold.
TEST_F(DownloadTest, MxtGoesOnWithoutIdentificationAndPastARefusedFirstPrepare)
{
    DriveOptions drive = Drive(nullptr);
    drive.faults.push_back(*ParseDriveFault("refuse-page@1"));
    // The refused prepare opens no page, so the simulated drive has to be told to take blocks
    // without one. Otherwise the image could not arrive and Memory() would not match.
    drive.blocksWithoutPage = true;
    StartDrive(drive);
    const Bytes image = PatternImage(6000, 11);
    Load(Equipment::MXT40, "MXT40", image);
    // No run mode: a drive that never names itself would hold the confirmation up.
    m_desktop.SetBoxAnswerer([](const std::string&, const std::string&, UINT) { return IDNO; });
    m_dlg->OnDownload();

    EXPECT_EQ(Status(), "Success on download!");
    EXPECT_EQ(m_model->Memory(), image);
    EXPECT_EQ(m_model->Trace().front(), "2B 0E 04 01");
    // Target 6, the first page only: the refusal counts as announced, the short last page has none.
    EXPECT_EQ(CountRequests("47 00 01 06 00 00 00 00 00 00 10 00"), 1);
    EXPECT_EQ(CountRequests("47"), 1);
}

// One drive version and one image magic. An empty register24 or object2 means that the drive does
// not offer that source of its version; fits says whether the magic must be accepted for the
// version that results.
struct VersionCase
{
    const char* name;
    std::optional<std::uint16_t> register24;
    std::optional<std::string> object2;
    const char* magic;
    bool fits;
};

// GoogleTest finds this function through the type's namespace and uses it to print the parameter,
// so a failure shows the case name instead of raw bytes.
void PrintTo(const VersionCase& c, std::ostream* os)
{
    *os << c.name;
}

class Dle07VersionTest : public DownloadTest, public ::testing::WithParamInterface<VersionCase>
{};

TEST_P(Dle07VersionTest, VersionSelectsTheMagic)
{
    const VersionCase& c = GetParam();
    DriveOptions drive = Drive("DLE07");
    drive.register24 = c.register24;
    drive.object2 = c.object2;
    StartDrive(drive);
    Bytes image = PatternImage(5000, 2);
    // Bytes 4 to 7 of the image get the same four letters that are packed for Load, so the content
    // and the number passed with it agree.
    std::copy(c.magic, c.magic + 4, image.begin() + 4);
    Load(Equipment::DLE07, "DLE07", image, Magic(c.magic));
    m_dlg->OnDownload();

    // A DLE07 image is announced whole: 0x1388 is 5000, more than the 4096 of a normal page, yet
    // there is one prepare. When the magic does not fit, the download must stop before the first
    // prepare, so nothing on the drive has been touched.
    if (c.fits) {
        EXPECT_EQ(Status(), "Success on download!");
        EXPECT_EQ(m_model->Memory(), image);
        // One page with the whole image, no question, run mode at once.
        EXPECT_EQ(CountRequests("47 00 01 01 00 00 00 00 00 00 13 88"), 1);
        EXPECT_EQ(CountRequests("47"), 1);
        EXPECT_TRUE(m_desktop.BoxTexts().empty());
        EXPECT_EQ(m_model->RunModeCount(), 1u);
    } else {
        EXPECT_EQ(Status(), "Fail on download!");
        EXPECT_EQ(m_desktop.BoxTexts(), std::vector<std::string>{kBinWarning});
        EXPECT_EQ(CountRequests("47"), 0);
    }
}

// The limit lies between 2099 and 2100: below it DLE7 fits, from it on DL72. In the text of object
// 2 the digits count as hundredths, so V2.10 falls below the limit and V22.00 above it, with or
// without "FW " in front. A drive with neither source is treated like 2099. The names become part
// of the test names and so must be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Sources, Dle07VersionTest,
    ::testing::Values(VersionCase{"Register2099", 2099, "V9.99", "DLE7", true},
                      VersionCase{"Register2100", 2100, std::nullopt, "DL72", true},
                      VersionCase{"Register2100WantsDL72", 2100, std::nullopt, "DLE7", false},
                      VersionCase{"Object2V210", std::nullopt, std::string("V2.10"), "DLE7", true},
                      VersionCase{"Object2V2200", std::nullopt, std::string("FW V22.00"), "DL72", true},
                      VersionCase{"NeitherIs2099", std::nullopt, std::nullopt, "DLE7", true},
                      VersionCase{"NeitherRefusesDL72", std::nullopt, std::nullopt, "DL72", false}),
    [](const auto& info) { return std::string(info.param.name); });

// For this model the revision box is only a warning and the download goes on, while the same box
// ends the run for an RVK40. The version check still applies: register 24 says 2100, which calls
// for DL72.
TEST_F(DownloadTest, Dle07BinaryImageWithRevisionWarnsAndStillChecksTheVersion)
{
    DriveOptions drive = Drive("DLE07");
    drive.object160 = Revision(4);
    drive.register24 = 2100;
    StartDrive(drive);
    Bytes image = PatternImage(300, 4);
    Load(Equipment::DLE07, "DLE07", image, Magic("DL72"));
    m_dlg->OnDownload();
    EXPECT_EQ(m_desktop.BoxTexts(), std::vector<std::string>{kSevenTabMot});
    EXPECT_EQ(Status(), "Success on download!");
    EXPECT_EQ(m_model->Memory(), image);
    EXPECT_EQ(ProgressMismatches(m_desktop.Events()), std::vector<std::string>{});  // block by block
}

// Builds on the download fixture with a package for the RVK200. The drive receives the listed
// files, not the firmware image itself; the image is there for the revision check made before the
// transfer.
class PackageTest : public DownloadTest
{
protected:
    // Three package files and the firmware image whose word at 2044 is the revision.
    void LoadPackage(unsigned revision)
    {
        // The sizes are chosen for blocks of at most 58 bytes: 1000 gives 18 blocks, 130 gives 3
        // and 59 gives 2, the last of them a single byte. Tests that count blocks or aim a fault
        // at one rely on these numbers.
        m_files = {PatternImage(1000, 21), PatternImage(130, 22), PatternImage(59, 23)};
        // The names cover three ways to a file number: 125 is used as it is, a name without digits
        // counts as 0, and 300 does not fit a byte and wraps to 44.
        m_paths = {WriteFile("$FILE125.BIN", m_files[0]), WriteFile("PARAM.BIN", m_files[1]),
                   WriteFile("FILE300.BIN", m_files[2])};
        Bytes image = PatternImage(4000, 24);
        // The revision is stored high byte first: 0x0102 puts 01 at 2044 and 02 at 2045. It must
        // equal the drive's object 160, if the drive has one, or the download is refused.
        image[2044] = static_cast<std::uint8_t>(revision >> 8);
        image[2045] = static_cast<std::uint8_t>(revision);
        Load(Equipment::RVK200, "RVK200", image, 0, m_paths);
    }
    // Holds the contents in the same order as m_paths, so one index names a file, its bytes and
    // its turn in the transfer.
    std::vector<Bytes> m_files;
    std::vector<std::string> m_paths;
};

TEST_F(PackageTest, EveryFileArrivesUnderItsNumberAndTheTransferIsClosed)
{
    DriveOptions drive = Drive("RVK200");
    drive.object160 = Revision(0x0102);
    StartDrive(drive);
    LoadPackage(0x0102);
    m_dlg->OnDownload();

    EXPECT_EQ(Status(), "Success on download!");
    const auto files = m_model->Files();
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files.at(125), m_files[0]);
    EXPECT_EQ(files.at(0), m_files[1]);
    EXPECT_EQ(files.at(300 % 256), m_files[2]);
    // The prepare for a package file has target 0B, then the file number and the size: 7D is 125
    // and 03 E8 is 1000.
    EXPECT_EQ(CountRequests("47 00 01 0B 7D 00 00 00 00 00 03 E8"), 1);
    // The closing request comes once, after the last file. Tests in which a file fails check that
    // it is not sent.
    EXPECT_EQ(m_model->Trace().back(), "47 00 00 01 00 00 00 00 00 00 00 00");
    EXPECT_EQ(m_model->RunModeCount(), 3u);  // one per file
    EXPECT_TRUE(m_desktop.BoxTexts().empty());
    const auto log = m_desktop.Log();
    EXPECT_NE(std::find(log.begin(), log.end(), "text|1019|1000 of 1000 bytes transferred"), log.end());
    EXPECT_NE(std::find(log.begin(), log.end(), "text|1017|Transfering file 3 of 3"), log.end());
    // Each bar stands where its text says, file by file and block by block.
    EXPECT_EQ(ProgressMismatches(m_desktop.Events()), std::vector<std::string>{});
}

TEST_F(PackageTest, OpenedPackageArrivesWhole)
{
    // Through the real Open: the package's S-record file becomes $FILE125.BIN, sent last.
    ::setenv("XDG_CACHE_HOME", (m_folder / "cache").c_str(), 1);
    Bytes image = PatternImage(3000, 41);
    // Revision 0x0301, high byte first, has to survive the way through the S-record file and the
    // package, since the drive below reports the same value.
    image[2044] = 0x03;
    image[2045] = 0x01;
    const Bytes param = PatternImage(200, 42);
    const std::string package = (m_folder / "firmware.fw").string();
    {
        CPackageBuilder zip(package);
        zip.AddFile("RVK200.MOT", MakeSRecordFile("RVK200", image, GetImageBase(Equipment::RVK200)));
        zip.AddFile("PARAM7.BIN", std::string(param.begin(), param.end()));
        zip.Close();
    }
    DriveOptions drive = Drive("RVK200");
    drive.object160 = Revision(0x0301);
    StartDrive(drive);
    Select(Equipment::RVK200);
    m_view.SetNextFileName(package);
    m_dlg->OnFileOpen();
    // Assertions that end the test here keep a failed Open from showing up later as a confusing
    // download error. Two files are expected: the parameter file and the one made from the
    // S-record file.
    ASSERT_EQ(Status(), "Ready to download!");
    ASSERT_EQ(m_dlg->m_PackageFiles.size(), 2u);
    m_dlg->OnDownload();

    EXPECT_EQ(Status(), "Success on download!");
    const auto files = m_model->Files();
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files.at(125), image);
    EXPECT_EQ(files.at(7), param);
    EXPECT_EQ(m_model->Trace().back(), "47 00 00 01 00 00 00 00 00 00 00 00");
    m_dlg->OnFileClose();
    ::unsetenv("XDG_CACHE_HOME");
}

// The rule makes the drive refuse the third block two times in a row. The block is repeated until
// it is taken, and the drive ends up with the file intact because it stored nothing on a refusal.
TEST_F(PackageTest, BlockRefusedTwiceCostsThreeRequestsAndCountsOnce)
{
    DriveOptions drive = Drive("RVK200");
    drive.faults.push_back(*ParseDriveFault("refuse-block@3:2"));
    StartDrive(drive);
    LoadPackage(0);
    m_dlg->OnDownload();

    EXPECT_EQ(Status(), "Success on download!");
    EXPECT_EQ(m_model->Files().at(125), m_files[0]);
    // 18 + 3 + 2 blocks of 58 bytes at most, two of them refused once more.
    EXPECT_EQ(CountRequests("42"), 18 + 3 + 2 + 2);
    const auto log = m_desktop.Log();
    EXPECT_NE(std::find(log.begin(), log.end(), "text|1019|1000 of 1000 bytes transferred"), log.end());
    // 1058 is 1000 + 58, the figure that would appear if a repeated block were added to the
    // progress again.
    EXPECT_EQ(std::find(log.begin(), log.end(), "text|1019|1058 of 1000 bytes transferred"), log.end());
}

// The drive took a block but garbled its answer: the block goes again, as it must,
// and the drive holds it twice. The download still succeeds; the window says what
// happened so the technician can download again.
TEST_F(PackageTest, ABlockSentAgainAfterAGarbledAnswerIsCountedAndShown)
{
    DriveOptions drive = Drive("RVK200");
    drive.faults.push_back(*ParseDriveFault("bad-crc/0x42@3"));
    StartDrive(drive);
    LoadPackage(0);
    // Kept to compare with later: the notice about repeated blocks takes the place of this line,
    // and the next download without one must bring it back.
    const std::string loaded = m_view.GetItemText(IDC_LOADED);
    m_dlg->OnDownload();

    EXPECT_EQ(Status(), "Success on download!");
    EXPECT_EQ(m_model->Files().at(125).size(), 1000u + 58u) << "the drive holds the third block twice";
    EXPECT_EQ(m_view.GetItemText(IDC_LOADED),
              "1 blocks were sent again after a garbled answer; the drive may hold a block twice");

    // A clean download afterwards puts the line back.
    StartDrive(Drive("RVK200"));
    m_dlg->OnDownload();
    EXPECT_EQ(Status(), "Success on download!");
    EXPECT_EQ(m_view.GetItemText(IDC_LOADED), loaded);
}

// Files go out in the order of m_paths, and the first one missing ends the transfer. The box names
// that file and all after it, even those still on disk: with PARAM.BIN gone, FILE300.BIN is listed
// as well.
TEST_F(PackageTest, AFileGoneWhenItsTurnComesFailsTheDownload)
{
    const struct
    {
        std::size_t deleted;
        // File numbers in ascending order, as the map yields them, not in the order sent. With the
        // third file gone this is {0, 125}, although 125 went first.
        std::vector<int> received;
        const char* box;
    } cases[] = {
        {0, {}, "Files not Transfered: \n$FILE125.BIN\nPARAM.BIN\nFILE300.BIN\n"},
        {1, {125}, "Files not Transfered: \nPARAM.BIN\nFILE300.BIN\n"},
        {2, {0, 125}, "Files not Transfered: \nFILE300.BIN\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.deleted);
        StartDrive(Drive("RVK200"));
        LoadPackage(0);
        m_desktop.ClearEvents();
        // The file is removed after loading and before the download, so the list still names it
        // and its absence is met only when its turn comes.
        std::filesystem::remove(m_paths[c.deleted]);
        m_dlg->OnDownload();

        EXPECT_EQ(Status(), "Fail on download!");
        // Keyed by the number the drive sees; 44 is 300 % 256. Whatever arrived before the stop
        // must be complete and unaltered.
        const std::map<int, Bytes> sent = {{125, m_files[0]}, {0, m_files[1]}, {44, m_files[2]}};
        std::vector<int> received;
        for (const auto& [number, bytes] : m_model->Files()) {
            received.push_back(number);
            EXPECT_TRUE(sent.count(number) && bytes == sent.at(number)) << number;
        }
        EXPECT_EQ(received, c.received);
        EXPECT_EQ(m_desktop.BoxTexts(), std::vector<std::string>{c.box});
        EXPECT_EQ(CountRequests("47 00 00 01 00 00 00 00 00 00 00 00"), 0) << "the transfer was closed";
    }
}

TEST_F(PackageTest, AFileThatDeliversLessThanItsSizeIsNotSentPadded)
{
    // A kernel file states 4096 bytes and delivers a handful: the drive must not get
    // the rest as zeros, and nothing after it is sent.
    const std::string nominal = "/sys/devices/system/cpu/online";
    if (!std::filesystem::is_regular_file(nominal))
        GTEST_SKIP() << nominal << " is not there";
    StartDrive(Drive("RVK200"));
    LoadPackage(0);
    // Takes the place of PARAM.BIN in the list, so one good file goes before it and one would
    // follow. Only file 125 may reach the drive.
    m_dlg->m_PackageFiles[1] = nominal;
    m_dlg->OnDownload();

    EXPECT_EQ(Status(), "Incomplete files transferred!");
    const auto files = m_model->Files();
    EXPECT_EQ(files.size(), 1u);
    EXPECT_EQ(files.count(125), 1u);
    // 10 00 is 4096, the size the file system states. The mismatch has to be noticed before the
    // prepare, since the drive is told the length there.
    EXPECT_EQ(CountRequests("47 00 01 0B 00 00 00 00 00 00 10 00"), 0) << "the nominal size was announced";
}

// ---- the fault matrix ---------------------------------------------------------------

struct FaultCase
{
    // Also serves as the test name, so it must be unique and made of letters, digits or
    // underscores.
    const char* name;
    EquipmentModel row;
    // Used only for rows without a package transfer; a package row gets its name from LoadPackage.
    const char* firmwareName;
    std::function<void(DriveOptions&)> drive;
    // Size of the image to load. For the RVK200 a 0 keeps the 4000 bytes from LoadPackage, and any
    // other value cuts the image to that size afterwards.
    std::size_t imageSize;
    const char* status;
    std::vector<std::string> boxes;
    // Run mode requests that the drive carried out. A refused one does not count, so
    // RunModeRefused expects 0.
    int runModes;
    // Runs after the drive has started and the firmware is loaded, just before the download, for
    // conditions that a drive option cannot express, such as a clock jump or a port that does not
    // open.
    std::function<void(DownloadTest&)> before = {};
    int answer = IDYES;
    const char* shown = nullptr;  // a Status window text the run must have shown
};

void PrintTo(const FaultCase& c, std::ostream* os)
{
    *os << c.name;
}

// The using declaration makes the clock jump public, because the case table calls it from lambdas
// that are not members of any fixture.
class FaultMatrixTest : public PackageTest, public ::testing::WithParamInterface<FaultCase>
{
public:
    using DownloadTest::JumpClockAfterText;
};

// Beside status, boxes and run mode count, every case must leave the window usable: not busy, Open
// enabled and the image still loaded, so the user can try again whatever went wrong.
TEST_P(FaultMatrixTest, EndsWithItsStatusAndBox)
{
    const FaultCase& c = GetParam();
    DriveOptions drive = Drive(GetEquipmentName(c.row).c_str());
    c.drive(drive);
    StartDrive(drive);
    if (GetEquipmentRow(c.row).transfer == TransferKind::PackageTransfer)
        LoadPackage(0);
    else
        Load(c.row, c.firmwareName, PatternImage(c.imageSize));
    if (c.row == Equipment::RVK200 && c.imageSize)
        m_dlg->m_FirmwareImage.resize(c.imageSize);
    if (c.before)
        c.before(*this);
    const int answer = c.answer;
    // Only the question gets the answer of the case; plain message boxes get IDOK. The answer is
    // captured as a copy, so the stored function does not depend on a local variable.
    m_desktop.SetBoxAnswerer([answer](const std::string&, const std::string&, UINT type) {
        return (type & MB_YESNO) == MB_YESNO ? answer : IDOK;
    });
    m_dlg->OnDownload();

    EXPECT_EQ(Status(), c.status);
    EXPECT_EQ(m_desktop.BoxTexts(), c.boxes);
    EXPECT_EQ(m_model->RunModeCount(), static_cast<unsigned>(c.runModes));
    EXPECT_FALSE(m_dlg->m_bBusy);
    EXPECT_TRUE(m_view.IsItemEnabled(IDC_OPEN));
    EXPECT_FALSE(m_dlg->m_FirmwareImage.empty());
    if (c.shown) {
        const auto log = m_desktop.Log();
        EXPECT_NE(std::find(log.begin(), log.end(), std::string("text|1008|") + c.shown), log.end());
    }
}

// A rule names the fault, optionally a function code after the slash, the occurrence after @ and a
// repeat count after the colon. The parse result is dereferenced at once, so the text must be a
// valid rule.
void Fault(DriveOptions& d, const char* rule)
{
    d.faults.push_back(*ParseDriveFault(rule));
}

const std::string kQuestion = "Start Drive Operation?";

// Several values are tied to each other. In PackageBlockRefusedFiveTimes the first file takes 18
// blocks, so block 19 is the first of PARAM.BIN; five refusals are too many, where two are
// survived. PackageImageTooShortForRevision cuts the image to 2045 bytes, so half of the word at
// 2044 is missing; the drive reports 0 to show that a missing revision must not pass as 0. A
// refused prepare leads to a run mode request on the second page, but not on the first.
INSTANTIATE_TEST_SUITE_P(
    Cases, FaultMatrixTest,
    ::testing::Values(
        FaultCase{"NoAnswer", 0, "RVK40", [](DriveOptions& d) { Fault(d, "no-answer@1"); }, 100,
                  "Fail on Read Identification", {}, 0},
        FaultCase{"PartialAnswer", 0, "RVK40", [](DriveOptions& d) { Fault(d, "partial@1"); }, 100,
                  "Fail on Read Identification", {}, 0},
        FaultCase{"BadCrc", 3, "TLM4100", [](DriveOptions& d) { Fault(d, "bad-crc@1"); }, 100,
                  "Fail on Read Identification", {}, 0},
        FaultCase{"Exception", 5, "HRB600", [](DriveOptions& d) { Fault(d, "exception@1"); }, 100,
                  "Fail on Read Identification", {}, 0},
        FaultCase{"BlockUnansweredOnSecondPage", 0, "RVK40", [](DriveOptions& d) { Fault(d, "no-answer/0x42@129"); },
                  8192, "Fail on download!", {}, 0},
        FaultCase{"RefusedFirstPrepare", 0, "RVK40", [](DriveOptions& d) { Fault(d, "refuse-page@1"); }, 5000,
                  "Fail on download!", {}, 0},
        FaultCase{"RefusedLaterPrepareSendsRunMode", 0, "RVK40", [](DriveOptions& d) { Fault(d, "refuse-page@2"); },
                  8192, "Fail on download!", {}, 1},
        FaultCase{"RefusedBlock", 4, "RVK40XT", [](DriveOptions& d) { Fault(d, "refuse-block@5"); }, 5000,
                  "Fail on download!", {}, 0},
        FaultCase{"Status32NeverReturnsOnSerial", 0, "RVK40",
                  [](DriveOptions& d) {
                      // The drive starts in its application, so the download has to ask for the
                      // bootloader and wait for a return that does not come on a serial port.
                      d.mode = DriveMode::Application;
                      d.entry = DriveEntry::Reattach;
                  },
                  5000, "Fail on download!", {}, 0,
                  [](DownloadTest& t) {
                      // The cast holds because the test passes its own FaultMatrixTest object as
                      // the DownloadTest reference. 30001 ms is just past the 30 s wait.
                      static_cast<FaultMatrixTest&>(t).JumpClockAfterText("Waiting for USB reconnection...", 30001);
                  },
                  IDYES, "Waiting for USB reconnection..."},
        FaultCase{"RunModeRefused", 8, "PGN300", [](DriveOptions& d) { Fault(d, "exception/0x43@1"); }, 100,
                  "Fail on download!", {kQuestion}, 0},
        FaultCase{"NoToTheQuestion", 3, "TLM4100", [](DriveOptions&) {}, 5000, "Success on download!", {kQuestion}, 0,
                  {}, IDNO},
        FaultCase{"PackageBlockRefusedFiveTimes", 6, "RVK200", [](DriveOptions& d) { Fault(d, "refuse-block@19:5"); },
                  0, "Incomplete files transferred!", {"Files not Transfered: \nPARAM.BIN\nFILE300.BIN\n"}, 2},
        FaultCase{"PackagePrepareUnanswered", 6, "RVK200", [](DriveOptions& d) { Fault(d, "no-answer/0x47@1"); }, 0,
                  "Incomplete files transferred!",
                  {"Files not Transfered: \n$FILE125.BIN\nPARAM.BIN\nFILE300.BIN\n"}, 1,
                  [](DownloadTest& t) {
                      // The first prepare gets no answer, and the jump of 10001 ms takes the clock
                      // just past ten seconds, so the case ends without waiting that long.
                      static_cast<FaultMatrixTest&>(t).JumpClockAfterText("Transfering file 1 of 3", 10001);
                  }},
        FaultCase{"RevisionFourWithoutDriveIdFirmware", 0, "RVK40", [](DriveOptions& d) { d.object160 = Revision(4); },
                  100, "Fail on Read Identification", {kSevenTabMot}, 0},
        FaultCase{"RevisionFiveAlwaysRefused", 3, "TLMD4100", [](DriveOptions& d) { d.object160 = Revision(5); }, 100,
                  "Fail on Read Identification", {kSevenTabMot}, 0},
        FaultCase{"DriveIdFirmwareWithoutRevision", 9, "ZEN300", [](DriveOptions&) {}, 100,
                  "Fail on Read Identification", {kSevenTabMot}, 0},
        FaultCase{"PackageRevisionDiffers", 6, "RVK200", [](DriveOptions& d) { d.object160 = Revision(7); }, 0,
                  "Fail on Read Identification", {kNineTabMot}, 0},
        FaultCase{"PackageImageTooShortForRevision", 6, "RVK200", [](DriveOptions& d) { d.object160 = Revision(0); },
                  2045, "Fail on Read Identification", {kNineTabMot}, 0},
        FaultCase{"ExtendedDriveForPlainFirmware", 0, "RVK40", [](DriveOptions& d) { d.object1 = "rvk-40xt"; }, 100,
                  "Invalid firmware",
                  {"ATENTION: \t\t\t\t\t\t\t\nThis file is a firmware of \"???\" \t\t\t\t\t\t\t\n"
                   "and the equipment connected is \"RVK40XT\". \t\t\t\t\t\t\t\nDownload of this firmware is not "
                   "allowed!"},
                  0},
        FaultCase{"OtherModelConnected", 5, "HRB600", [](DriveOptions& d) { d.object1 = "PGN300"; }, 100,
                  "Invalid firmware",
                  {"ATENTION: \t\t\t\t\t\t\t\nThis file is a firmware of \"HRB600\" \t\t\t\t\t\t\t\n"
                   "and the equipment connected is \"PGN300\". \t\t\t\t\t\t\t\nDownload of this firmware is not "
                   "allowed!"},
                  0},
        FaultCase{"FirmwareOfAnotherModel", 4, "RV40D", [](DriveOptions&) {}, 100, "Firmware incompatible to \"RVK40XT\"",
                  {"ATENTION: \t\t\t\nThis file is a firmware of \"RV40D\" \t\t\t\nand the equipment is configurated to "
                   "\"RVK40XT\". \t\t\t\n\nDownload of this firmware is not allowed!"},
                  0},
        FaultCase{"PortCannotBeOpened", 0, "RVK40", [](DriveOptions&) {}, 100, "Fail on communication port!", {}, 0,
                  [](DownloadTest&) { SetPortDevice(kSimPort, "/nonexistent/brisel-tty"); }}),
    [](const auto& info) { return std::string(info.param.name); });

// The status line is given a text of its own first, so that any write to it would show. Without a
// file the command must end at the box, before it touches the status or the port.
TEST_F(DownloadTest, NothingLoadedLeavesTheStatusLineAlone)
{
    m_view.SetItemText(IDC_STATUS, "before");
    m_dlg->OnDownload();
    EXPECT_EQ(m_desktop.BoxTexts(), std::vector<std::string>{"File not loaded!"});
    EXPECT_EQ(Status(), "before");
}

TEST_F(DownloadTest, OtherCommandsAreIgnoredWhileADownloadRuns)
{
    StartDrive(Drive("RVK40"));
    const Bytes image = PatternImage(5000, 9);
    OpenSRecordFile(Equipment::RVK40, "RVK40", image);
    const std::string fileName = m_view.GetItemText(IDC_FILENAME);
    int attempts = 0;
    // Tries the three commands that could disturb a running download: a second start, opening
    // another file and closing the present one. The file name is set first, so an Open that was
    // not ignored would find a file to take.
    const auto tryEverything = [&] {
        ++attempts;
        m_view.SetNextFileName(WriteFile("other.mot", {}));
        m_dlg->OnDownload();
        m_dlg->OnFileOpen();
        m_dlg->OnFileClose();
    };
    // Once during the drive checks, once during the transfer.
    m_desktop.PostTask(tryEverything);
    // Limits the second attempt to one, even if the text is shown again.
    bool duringTransfer = false;
    m_desktop.onEvent = [&](const DesktopEvent& event) {
        if (event.kind == DesktopEvent::Text && event.text == "Downloading firmware ..." && !duringTransfer) {
            duringTransfer = true;
            EXPECT_FALSE(m_view.IsItemEnabled(IDC_DOWNLOAD));
            EXPECT_TRUE(m_dlg->m_bBusy);
            // Posted instead of called here, so the commands arrive as a user's click would, while
            // the download is handling its messages, and not from inside the event callback.
            m_desktop.PostTask(tryEverything);
        }
    };
    m_dlg->OnDownload();

    // Proves that both attempts really ran during the download; without this the checks below
    // could pass with nothing tried.
    EXPECT_EQ(attempts, 2);
    EXPECT_EQ(Status(), "Success on download!");
    EXPECT_EQ(m_model->Memory(), image);
    // One identification before run mode: no second run.
    const std::vector<std::string>& trace = m_model->Trace();
    // The count stops at the first run mode request, 43, because the drive is asked for its
    // identification again afterwards to confirm that it has started.
    const auto runMode = std::find_if(trace.begin(), trace.end(), [](const std::string& l) { return l == "43"; });
    EXPECT_EQ(std::count(trace.begin(), runMode, std::string("2B 0E 04 01")), 1);
    EXPECT_EQ(m_view.FileDialogs().size(), 1u);    // only the Open before the download
    EXPECT_EQ(m_view.GetItemText(IDC_FILENAME), fileName);
    EXPECT_EQ(m_dlg->m_FirmwareImage, image);
}

}
