// What a Download leaves behind and says after run mode: the record line in the
// record file, and the drive's answer once its new firmware runs, in the window's
// second status line.

#include "DownloadFixture.h"

#include "app/CDownloadCommand.h"
#include "app/CDownloadRecord.h"
#include "common/JsonValue.h"
#include "firmware/Sha256.h"
#include "platform/AppendFile.h"

#include <algorithm>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// The window's Download runs against a simulated drive, and the tests read back what it left: the
// status lines, the boxes, the record file and the requests in the drive's trace. A window test
// starts the drive and opens a firmware file before OnDownload, and sets the box answers or the
// record settings in theApp() where it needs others; those settings are shared by the whole
// program. The last two tests need no window: one builds a record line straight from settings and
// a result, the other lets forked processes append to one file and checks each line.
std::string Slurp(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class DownloadRecordTest : public DownloadTest
{
protected:
    // Jumps the clock past the confirmation's bound once the wait for it runs: the
    // status line says success just before the wait begins.
    void EndConfirmationWaitAtOnce()
    {
        // The task posts itself again until the status shows success, then jumps the clock once.
        // It is a member because it names itself and still runs after this function has returned.
        m_watch = [this] {
            if (Status() == "Success on download!")
                JumpClock(16000);
            else
                m_desktop.PostTask(m_watch);
        };
        // The mask drops the icon and default-button bits, so only the kind of box counts. The
        // watch starts at the Yes/No question, and Yes lets the download go on to run mode; other
        // boxes just get OK.
        m_desktop.SetBoxAnswerer([this](const std::string&, const std::string&, UINT type) {
            if ((type & MB_TYPEMASK) != MB_YESNO)
                return IDOK;
            m_desktop.PostTask(m_watch);
            return IDYES;
        });
    }
    // The requests the drive received after the last data block.
    std::vector<std::string> RequestsAfterLastBlock() const
    {
        const std::vector<std::string> trace = m_model->Trace();
        // The search runs backwards, and base() of a reverse iterator points one past the element
        // found, so the result starts right after the last line beginning with 42. A trace ending
        // in "42 ...", "43", "2B 0E 04 01" gives the last two. Without such a line the whole trace
        // comes back.
        const auto last = std::find_if(trace.rbegin(), trace.rend(),
                                       [](const std::string& l) { return l.rfind("42", 0) == 0; });
        return {last.base(), trace.end()};
    }

    std::function<void()> m_watch;
};

TEST_F(DownloadRecordTest, TheSecondStatusLineTellsWhatTheDriveReportsAfterRunMode)
{
    struct Case
    {
        const char* name;
        int answer;
        unsigned silentMs;  // the drive's silence after run mode
        const char* loaded;  // the second status line afterwards
        std::vector<std::string> after;  // requests after the last data block
    };
    // An empty list of requests means that no exact list is compared: the number of retries
    // depends on time. The silence also picks the path: 600000 is above 1000 and gets the clock
    // jump, while 700 is really waited out.
    const Case cases[] = {
        {"answers", IDYES, 0, "Drive now reports: RVK40 V3.00", {"43", "2B 0E 04 01", "2B 0E 04 02"}},
        {"answers after a restart", IDYES, 700, "Drive now reports: RVK40 V3.00", {}},
        {"stays silent", IDYES, 600000, "Drive did not answer after run mode", {}},
        {"No", IDNO, 0, "The drive stays in its bootloader (answered No): download again to start it", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DriveOptions drive = Drive("RVK40");
        drive.object2AfterRun = "V3.00";
        drive.runRestartMs = c.silentMs;
        StartDrive(drive);
        OpenSRecordFile(Equipment::RVK40, "RVK40", PatternImage(5000));
        ASSERT_EQ(m_view.GetItemText(IDC_LOADED), "Firmware loaded to \"RVK40\"");
        if (c.silentMs > 1000) {
            EndConfirmationWaitAtOnce();
        } else {
            const int answer = c.answer;
            m_desktop.SetBoxAnswerer([answer](const std::string&, const std::string&, UINT) { return answer; });
        }
        // Both tick counts are unsigned, so the difference stays right even if the counter wraps
        // between them.
        const std::uint32_t start = GetTickCount();
        m_dlg->OnDownload();
        const std::uint32_t took = GetTickCount() - start;

        EXPECT_EQ(Status(), "Success on download!");
        EXPECT_EQ(m_view.GetItemText(IDC_LOADED), c.loaded);
        const std::vector<std::string> after = RequestsAfterLastBlock();
        if (c.answer == IDNO) {
            // The message is built only when the check fails, and then the list has a front
            // element.
            EXPECT_TRUE(after.empty()) << "nothing is read after No: " << after.front();
        } else if (!c.after.empty()) {
            // A drive that answers at once gets exactly these requests, in this order and with no
            // repeats.
            EXPECT_EQ(after, c.after);
        } else if (c.silentMs < 1000) {
            // The silent drive is asked at most twice a second until it answers.
            const auto asked = std::count_if(after.begin(), after.end(),
                                             [](const std::string& l) { return l.rfind("2B", 0) == 0; });
            EXPECT_GE(took, c.silentMs);
            EXPECT_GE(asked, 3);
            // The division allows two requests for each second that passed, and the 3 covers the
            // ones around them: a download that took 1200 ms may show at most 1200 / 500 + 3 = 5.
            EXPECT_LE(asked, static_cast<long>(took / 500 + 3));
        }
        // Checked after each ending, because the next case uses the same window again.
        EXPECT_TRUE(m_view.IsItemEnabled(IDC_DOWNLOAD));
        EXPECT_FALSE(m_dlg->m_bBusy);
        m_desktop.SetBoxAnswerer({});
    }
}

TEST_F(DownloadRecordTest, TheNextDownloadPutsTheLoadedTextBack)
{
    DriveOptions drive = Drive("RVK40");
    drive.object2AfterRun = "V3.00";
    StartDrive(drive);
    OpenSRecordFile(Equipment::RVK40, "RVK40", PatternImage(5000));
    m_dlg->OnDownload();
    ASSERT_EQ(m_view.GetItemText(IDC_LOADED), "Drive now reports: RVK40 V3.00");
    // The text is taken while the question is open. After the answer No the line is overwritten,
    // so looking at it afterwards would show nothing of the restored text.
    std::vector<std::string> loadedWhenAsked;
    m_desktop.SetBoxAnswerer([&](const std::string&, const std::string&, UINT) {
        loadedWhenAsked.push_back(m_view.GetItemText(IDC_LOADED));
        return IDNO;
    });
    m_dlg->OnDownload();
    EXPECT_EQ(loadedWhenAsked, std::vector<std::string>{"Firmware loaded to \"RVK40\""});
    m_desktop.SetBoxAnswerer({});
}

TEST_F(DownloadRecordTest, EveryDownloadOfTheWindowAppendsItsRecord)
{
    DriveOptions drive = Drive("RVK40");
    drive.object2AfterRun = "V3.00";
    drive.object160 = Revision(4);
    StartDrive(drive);
    const std::filesystem::path record = m_folder / "records.jsonl";
    theApp().m_strRecordFile = record.string();
    const Bytes image = PatternImage(10000);
    // The file is called RV40D while the row is RVK40, so the checks below can tell a field filled
    // from the file's name from one filled from the model.
    OpenSRecordFile(Equipment::RVK40, "RV40D", image);
    m_dlg->OnDownload();
    ASSERT_EQ(Status(), "Success on download!");
    ::chmod(record.c_str(), 0600);  // an existing file keeps its mode
    // The second download answers No, so the two lines differ in run_mode and in the confirmation.
    m_desktop.SetBoxAnswerer([](const std::string&, const std::string&, UINT) { return IDNO; });
    m_dlg->OnDownload();
    m_desktop.SetBoxAnswerer({});

    const std::optional<std::vector<jsontest::Value>> lines = jsontest::ParseLines(Slurp(record));
    ASSERT_TRUE(lines) << Slurp(record);
    // Fatal, because both elements are read by index below.
    ASSERT_EQ(lines->size(), 2u);
    const jsontest::Value& first = (*lines)[0];
    EXPECT_EQ(first.Str("port"), "COM3");
    EXPECT_EQ(first.Str("device"), GetPortDevice(kSimPort));
    EXPECT_EQ(first.Num("line.baud"), 38400);
    EXPECT_EQ(first.Str("line.parity"), "even");
    EXPECT_EQ(first.Num("line.data_bits"), 8);
    EXPECT_EQ(first.Str("line.stop_bits"), "1");
    EXPECT_EQ(first.Str("model"), "RVK40");
    EXPECT_EQ(first.Str("drive.object1"), "RVK40");
    EXPECT_EQ(first.Num("drive.object160"), 4);
    // A value the drive did not give is written as null under its key.
    EXPECT_TRUE(first.Find("drive.register24")->IsNull());
    const std::string path = (m_folder / "RV40D.mot").string();
    EXPECT_EQ(first.Str("firmware.path"), path);
    EXPECT_EQ(first.Str("firmware.kind"), "srecord");
    // Size and hash belong to the .mot file on disk; image_size below is the 10000 bytes of
    // firmware that it holds.
    EXPECT_EQ(first.Num("firmware.size"), static_cast<double>(std::filesystem::file_size(path)));
    EXPECT_EQ(first.Str("firmware.sha256"), Sha256HexOfFile(path));
    EXPECT_EQ(first.Str("firmware.name"), "RV40D");
    EXPECT_EQ(first.Num("firmware.image_size"), 10000);
    // Two full pages and one short one, in blocks of 32.
    EXPECT_EQ(first.Num("transfer.pages"), 3);
    // The two full pages are 8192 bytes in 256 blocks. The 1808 bytes left need (1808 + 31) / 32 =
    // 57, the last block being only half full, so 313 in all.
    EXPECT_EQ(first.Num("transfer.blocks"), 128 + 128 + (10000 - 8192 + 31) / 32);
    EXPECT_EQ(first.Num("transfer.retries"), 0);
    EXPECT_EQ(first.Str("run_mode"), "sent");
    EXPECT_EQ(first.Str("status"), "Success on download!");
    EXPECT_EQ(first.Str("outcome"), "success");
    EXPECT_GE(first.Num("seconds"), 0);
    EXPECT_EQ(first.Str("confirmation.state"), "answered");
    EXPECT_EQ(first.Str("confirmation.object2"), "V3.00");
    EXPECT_EQ(first.Str("confirmation.text"), "Drive now reports: RVK40 V3.00");
    const std::string time = first.Str("time");
    // The length, the T at index 10 and the final Z fit a UTC time with milliseconds, such as
    // 2000-01-02T03:04:05.678Z.
    EXPECT_EQ(time.size(), 24u) << time;
    EXPECT_EQ(time.back(), 'Z') << time;
    EXPECT_EQ(time[10], 'T') << time;
    EXPECT_FALSE(first.Str("host").empty());
    EXPECT_FALSE(first.Str("user").empty());

    const jsontest::Value& second = (*lines)[1];
    EXPECT_EQ(second.Str("run_mode"), "declined");
    EXPECT_EQ(second.Str("confirmation.state"), "not asked");
    EXPECT_EQ(second.Str("confirmation.text"), "");
    struct stat info{};
    ASSERT_EQ(::stat(record.c_str(), &info), 0);
    // The mask leaves only the permission bits. The mode was changed between the two downloads, so
    // this shows that the second append did not reset it.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(DownloadRecordTest, ARecordThatCannotBeWrittenIsSaidInABoxAndChangesNothing)
{
    StartDrive(Drive("RVK40"));
    // The parent folder does not exist, so the file cannot be created. No record is required here,
    // so the download still goes ahead.
    const std::string record = (m_folder / "no-such-folder" / "records.jsonl").string();
    theApp().m_strRecordFile = record;
    OpenSRecordFile(Equipment::RVK40, "RVK40", PatternImage(3000));
    m_desktop.ClearEvents();
    m_dlg->OnDownload();
    EXPECT_EQ(Status(), "Success on download!");
    // The order matters too: the question about run mode comes first, and the complaint about the
    // record only once the download is through.
    EXPECT_EQ(m_desktop.BoxTexts(),
              (std::vector<std::string>{"Start Drive Operation?",
                                        "The download record could not be written to \"" + record +
                                            "\": No such file or directory"}));
    EXPECT_EQ(m_model->Memory(), PatternImage(3000));
    // The missing folder must not be created on the way.
    EXPECT_FALSE(std::filesystem::exists(m_folder / "no-such-folder"));
}

// A record file that is no regular file would hold the open (a FIFO) or take the
// lines elsewhere: the window says so when the download is asked for, and the
// drive is not asked anything.
TEST_F(DownloadRecordTest, ARecordFileThatIsNoRegularFileStopsTheDownloadBeforeItStarts)
{
    StartDrive(Drive("RVK40"));
    const std::string fifo = (m_folder / "records.fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string folder = (m_folder / "records").string();
    std::filesystem::create_directory(folder);
    // The link has a case of its own because the reason must name both the link and what it leads
    // to.
    const std::string link = (m_folder / "link-to-fifo").string();
    std::filesystem::create_symlink(fifo, link);
    OpenSRecordFile(Equipment::RVK40, "RVK40", PatternImage(3000));
    const struct
    {
        std::string path;
        const char* reason;
    } cases[] = {
        {fifo, "it is a FIFO, not a regular file"},
        {folder, "it is a folder, not a regular file"},
        {link, "it is a link to a FIFO, not a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        theApp().m_strRecordFile = c.path;
        m_desktop.ClearEvents();
        m_dlg->OnDownload();
        EXPECT_EQ(m_desktop.BoxTexts(), (std::vector<std::string>{"The download record cannot be written to \"" +
                                                                  c.path + "\": " + c.reason}));
        EXPECT_EQ(Status(), "Ready to download!");
        // The trace is not cleared between the cases, so an empty one also speaks for the cases
        // before.
        EXPECT_TRUE(m_model->Trace().empty()) << "nothing was sent to the drive";
        EXPECT_FALSE(m_dlg->IsCommandRunning());
    }
    // Once the record file is one, the same window downloads.
    theApp().m_strRecordFile = (m_folder / "records.jsonl").string();
    m_desktop.SetBoxAnswerer([](const std::string&, const std::string&, UINT) { return IDNO; });
    m_dlg->OnDownload();
    m_desktop.SetBoxAnswerer({});
    EXPECT_EQ(Status(), "Success on download!");
    EXPECT_EQ(m_model->Memory(), PatternImage(3000));
}

// A station that must record every download starts none it cannot record: the box
// says why, the drive is not asked anything, and the window's lines stay.
TEST_F(DownloadRecordTest, ARequiredRecordThatCannotBeWrittenStartsNoDownload)
{
    // The first case has a path that fails and the second has no path at all; with a required
    // record both must stop the download.
    const struct
    {
        std::string record;
        const char* reason;
    } cases[] = {
        {(m_folder / "no-such-folder" / "records.jsonl").string(), "No such file or directory"},
        {"", "A record is required, and no record file is given"},
    };
    StartDrive(Drive("RVK40"));
    OpenSRecordFile(Equipment::RVK40, "RVK40", PatternImage(3000));
    theApp().m_bRecordRequired = true;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.record);
        theApp().m_strRecordFile = c.record;
        m_desktop.ClearEvents();
        m_dlg->OnDownload();
        const std::vector<std::string> boxes = m_desktop.BoxTexts();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_NE(boxes[0].find(c.reason), std::string::npos) << boxes[0];
        // Only a given path is quoted in the box. rfind with position 0 matches at the start only,
        // so this tests how the text begins.
        if (!c.record.empty()) {
            EXPECT_EQ(boxes[0].rfind("The download record cannot be written to \"" + c.record + "\": ", 0), 0u)
                << boxes[0];
        }
        // Not even the identification was asked for: the record is checked before the drive is
        // spoken to.
        EXPECT_EQ(m_model->RequestCount(), 0u);
        EXPECT_EQ(Status(), "Ready to download!");
        EXPECT_TRUE(m_view.IsItemEnabled(IDC_DOWNLOAD));
    }
    // Once the record can be written, the download goes as ever.
    theApp().m_strRecordFile = (m_folder / "records.jsonl").string();
    // Same window, drive and loaded firmware as in the refused tries, so those must have left the
    // window usable.
    m_dlg->OnDownload();
    theApp().m_bRecordRequired = false;
    EXPECT_EQ(Status(), "Success on download!");
    EXPECT_TRUE(std::filesystem::exists(m_folder / "records.jsonl"));
}

// A refused download is recorded too, with what the drive said of itself.
TEST_F(DownloadRecordTest, ARefusedDownloadIsRecordedWithTheDrivesAnswers)
{
    // The drive calls itself PGN300 while the firmware is for RVK40, which is what gets the
    // download refused.
    StartDrive(Drive("PGN300"));
    const std::filesystem::path record = m_folder / "records.jsonl";
    theApp().m_strRecordFile = record.string();
    OpenSRecordFile(Equipment::RVK40, "RVK40", PatternImage(3000));
    m_dlg->OnDownload();
    ASSERT_EQ(Status(), "Invalid firmware");
    const auto lines = jsontest::ParseLines(Slurp(record));
    ASSERT_TRUE(lines && lines->size() == 1) << Slurp(record);
    EXPECT_EQ((*lines)[0].Str("outcome"), "refused");
    EXPECT_EQ((*lines)[0].Str("status"), "Invalid firmware");
    // This holds the drive's own answer, not the model that was chosen in the window.
    EXPECT_EQ((*lines)[0].Str("drive.object1"), "PGN300");
    // The refusal comes before the transfer, so the record must say that none was reached and
    // count no blocks.
    EXPECT_EQ((*lines)[0].Find("transfer.reached")->b, false);
    EXPECT_EQ((*lines)[0].Num("transfer.blocks"), 0);
}

// Texts from the drive and paths are any bytes: the line stays valid JSON and
// says which bytes there were.
TEST(DownloadRecordLine, AnyBytesInTheTextsGiveValidJson)
{
    struct Case
    {
        std::string raw;
        std::string read;  // what a JSON reader makes of it (UTF-8)
    };
    // A stray byte from 80 to BF turns into C2 and itself, one from C0 to FF into C3 and itself
    // less 40 (hex): FF gives C3 BF, and C0 AF gives C3 80 C2 AF. The row with a nul passes its
    // length, 12, because a plain C string would end at the nul.
    const Case cases[] = {
        {"plain RVK40", "plain RVK40"},
        {"quote \" backslash \\ slash /", "quote \" backslash \\ slash /"},
        {"tab\tline\nreturn\r\x01\x1f\x7f", "tab\tline\nreturn\r\x01\x1f\x7f"},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x94\xA7", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x94\xA7"},
        // Not UTF-8: each byte stands for the Latin-1 character of its value.
        {"bad \xFF end", "bad \xC3\xBF end"},
        {"cut \xC3", "cut \xC3\x83"},
        {"overlong \xC0\xAF", "overlong \xC3\x80\xC2\xAF"},
        {"surrogate \xED\xA0\x80", "surrogate \xC3\xAD\xC2\xA0\xC2\x80"},
        {std::string("nul \0 inside", 12), std::string("nul \0 inside", 12)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.raw);
        const std::vector<BYTE> image(100, 0);
        const std::vector<std::string> files;
        DownloadSettings settings;
        settings.row = Equipment::RVK40;
        settings.comm.port = kUsbPort;
        const FirmwareRef firmware{image, c.raw, 0, files};
        DownloadResult result;
        // The same raw text also stands in the firmware name, the status and the file path, so one
        // line tries four places where text enters the record.
        result.drive.identification = c.raw;
        result.status = c.raw;
        const RecordedFirmwareFile file{.path = c.raw, .size = 1, .sha256 = "ab"};
        const CDownloadRecord record(ReportOfSettings(settings, firmware, file, result));
        const std::string line = record.ToLine();
        ASSERT_EQ(line.back(), '\n');
        // One of the raw texts holds a line feed itself. It must come out escaped, or the record
        // would spread over two lines and break a reader that goes line by line.
        EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << "one line";
        const std::optional<jsontest::Value> v = jsontest::Parse(line.substr(0, line.size() - 1));
        ASSERT_TRUE(v) << line;
        EXPECT_EQ(v->Str("drive.object1"), c.read);
        EXPECT_EQ(v->Str("firmware.path"), c.read);
        EXPECT_EQ(v->Str("firmware.name"), c.read);
        EXPECT_EQ(v->Str("status"), c.read);
        EXPECT_EQ(v->Str("port"), "USB");
        // With the USB port there are no serial settings and no device to tell, so both keys hold
        // null.
        EXPECT_TRUE(v->Find("line")->IsNull());
        EXPECT_TRUE(v->Find("device")->IsNull());
    }
}

// Writers in several processes, each with several threads, append at once: every
// line arrives whole and none is lost, lines longer than a pipe's atomic size too.
TEST(DownloadRecordAppend, ParallelWritersInterleaveWholeLines)
{
    // mkdtemp writes the final name over the X characters, so this must be an array that can be
    // changed, not a pointer to a literal.
    char pattern[] = "/tmp/brisel-append-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string folder = pattern;
    const std::string file = folder + "/records.jsonl";
    constexpr int kProcesses = 4, kThreads = 3, kLines = 150;
    // The text depends only on writer and n, so the check at the end can build it again. Lengths
    // run from 0 to below 9000: writer 1 with n 60 gets (977 + 7860) % 9000 = 8837 times the
    // letter i, well over the 4096 bytes that Linux writes to a pipe in one piece.
    const auto Line = [](int writer, int n) {
        const std::string pad(static_cast<std::size_t>((writer * 977 + n * 131) % 9000), 'a' + (n % 26));
        return "{\"writer\":" + std::to_string(writer) + ",\"n\":" + std::to_string(n) + ",\"pad\":\"" + pad +
               "\"}\n";
    };
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        // The child must leave through _exit: returning would run the rest of the test a second
        // time, and a plain exit would flush buffers and run exit handlers inherited from the
        // parent.
        if (pid == 0) {
            std::vector<std::thread> threads;
            std::atomic<int> failures{0};
            // t is copied into each thread because the loop goes on changing it. Process and
            // thread together give the writer's number: process 2, thread 1 is writer 2 * 3 + 1 =
            // 7, out of 0 to 11.
            for (int t = 0; t < kThreads; ++t)
                threads.emplace_back([&, t] {
                    for (int n = 0; n < kLines; ++n) {
                        std::string error;
                        if (!AppendWholeLine(file, Line(p * kThreads + t, n), error))
                            ++failures;
                    }
                });
            for (std::thread& t : threads)
                t.join();
            ::_exit(failures.load() == 0 ? 0 : 1);
        }
        children.push_back(pid);
    }
    for (const pid_t pid : children) {
        int status = 0;
        // The file is read only after this loop has waited for each child; a status other than 0
        // means that some append reported an error.
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const std::optional<std::vector<jsontest::Value>> lines = jsontest::ParseLines(Slurp(file));
    ASSERT_TRUE(lines) << "a line was cut or mixed with another";
    // 4 processes with 3 threads and 150 lines each make 1800; fewer means that a line was lost.
    ASSERT_EQ(lines->size(), static_cast<std::size_t>(kProcesses * kThreads * kLines));
    // Holds, per writer, the n that its next line must carry, so a lost, doubled or swapped line
    // shows even when the total is right.
    std::vector<int> next(kProcesses * kThreads, 0);
    for (const jsontest::Value& v : *lines) {
        const int writer = static_cast<int>(v.Num("writer"));
        const int n = static_cast<int>(v.Num("n"));
        ASSERT_TRUE(writer >= 0 && writer < kProcesses * kThreads);
        // One writer's lines stay in its order, and each is what it wrote.
        EXPECT_EQ(n, next[static_cast<std::size_t>(writer)]++);
        const std::string want = Line(writer, n);
        // Cuts the padding out of the rebuilt line: 6 characters skip the key with its quote,
        // colon and opening quote, and 3 at the end drop the closing quote, the brace and the line
        // feed.
        EXPECT_EQ(v.Str("pad"), want.substr(want.find("pad") + 6, want.size() - want.find("pad") - 6 - 3));
    }
    // The umask can only be read by setting it, so it is put back at once.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    struct stat info{};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    // A new file gets 0644 less the umask: 022 leaves 0644, and 077 leaves 0600.
    EXPECT_EQ(info.st_mode & 0777, 0644u & ~mask);
    std::filesystem::remove_all(folder);
}

}
