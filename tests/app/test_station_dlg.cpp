// The station window's logic without a display: four simulated drives on
// pseudo-terminals (one refusing a block, one of another model, one that comes
// late, one good), the real Open, Download and records, and a view whose "window
// thread" is the test's own: what the port threads post runs only when the test
// pumps it.

#include "app/CDownloaderApp.h"
#include "app/CProfileFile.h"
#include "app/CStationDlg.h"
#include "platform/StopRequest.h"
#include "sim/CDriveModel.h"
#include "sim/CRtuSlave.h"
#include "support/CHeadlessDesktop.h"
#include "common/TestFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {
const std::string kSample = BRISEL_SOURCE_DIR "/samples/RVK40-demo.mot";

class CTestStationView final : public IStationView
{
public:
    std::vector<StationRow> rows;
    StationCounters counters;
    std::string status;
    StationCommands commands;
    int closes = 0;
    std::thread::id windowThread = std::this_thread::get_id();
    bool bTouchedElsewhere = false;

    void ShowRows(const std::vector<StationRow>& all) override
    {
        Check();
        rows = all;
    }
    void ShowRow(std::size_t index, const StationRow& row) override
    {
        Check();
        ASSERT_LT(index, rows.size());
        rows[index] = row;
    }
    void ShowCounters(const StationCounters& c) override
    {
        Check();
        counters = c;
    }
    void ShowStatus(const std::string& text) override
    {
        Check();
        status = text;
    }
    void ShowCommands(const StationCommands& c) override
    {
        Check();
        commands = c;
    }
    void PostToWindow(std::function<void()> task) override
    {
        const std::lock_guard hold(m_lock);
        m_tasks.push_back(std::move(task));
    }
    void CloseWindow() override { ++closes; }
    CWnd* GetOwnerWindow() override { return nullptr; }

    // Runs what was posted, as the window's loop does, until done holds.
    bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 15s)
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            RunPosted();
            if (done())
                return true;
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(5ms);
        }
    }
    void RunPosted()
    {
        std::deque<std::function<void()>> tasks;
        {
            const std::lock_guard hold(m_lock);
            tasks.swap(m_tasks);
        }
        for (auto& task : tasks)
            task();
    }

private:
    void Check()
    {
        if (std::this_thread::get_id() != windowThread)
            bTouchedElsewhere = true;
    }
    std::mutex m_lock;
    std::deque<std::function<void()>> m_tasks;
};

class StationDlgTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SetDesktop(&m_desktop);
        ClearStopRequest();
        m_folder = MakeTestFolder("brisel-station");
        CDownloaderApp& app = theApp();
        app = CDownloaderApp{};
        app.m_comm.port = 3;
        app.m_comm.baudRate = 38400;
        app.m_comm.parity = 2;
        app.m_comm.dataBits = 8;
        m_dlg = std::make_unique<CStationDlg>(m_view);
    }
    void TearDown() override
    {
        m_dlg.reset();
        m_slaves.clear();
        m_models.clear();
        ClearStopRequest();
        SetDesktop(nullptr);
        RemoveTestFolder(m_folder);
    }

    static DriveOptions Drive(const char* id)
    {
        DriveOptions options;
        options.object1 = id;
        options.object2AfterRun = "V3.00";
        return options;
    }
    // A drive on the port named name (a link in the test's folder).
    CDriveModel& Plug(const std::string& name, DriveOptions options, RtuOptions line = {})
    {
        m_models.push_back(std::make_unique<CDriveModel>(std::move(options)));
        m_slaves.push_back(std::make_unique<CRtuSlave>(*m_models.back(), line));
        std::string pty;
        EXPECT_TRUE(m_slaves.back()->OpenPty(pty));
        m_slaves.back()->Start();
        fs::create_symlink(pty, Port(name));
        return *m_models.back();
    }
    std::string Port(const std::string& name) const { return (m_folder / name).string(); }
    std::string Record() const { return (m_folder / "record.jsonl").string(); }

    // The four rows of the station, their drives plugged (the late one only named).
    void FourRows(bool wait)
    {
        DriveOptions refusing = Drive("RVK40");
        refusing.faults.push_back({DriveFault::RefuseBlock, -1, 2, 0});
        m_refusing = &Plug("refusing", refusing);
        m_wrong = &Plug("wrong", Drive("RVK200"));
        m_good = &Plug("good", Drive("RVK40"));
        StationSettings settings;
        settings.ports = {Port("refusing"), Port("wrong"), Port("late"), Port("good")};
        settings.labels = {"A", "B", "C", "D"};
        settings.model = "RVK40";
        settings.file = kSample;
        settings.record = Record();
        settings.bStartWhenAnswers = wait;
        m_dlg->Load(settings, kNoEquipment);
    }

    std::vector<RowState> States() const
    {
        std::vector<RowState> states;
        for (const StationRow& row : m_view.rows)
            states.push_back(row.state);
        return states;
    }
    bool AllSettled() const
    {
        for (const StationRow& row : m_view.rows)
            if (row.IsBusy() || row.state == RowState::Idle)
                return false;
        return true;
    }
    std::vector<std::string> RecordLines() const
    {
        std::ifstream in(Record());
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    CHeadlessDesktop m_desktop;
    CTestStationView m_view;
    std::unique_ptr<CStationDlg> m_dlg;
    fs::path m_folder;
    std::vector<std::unique_ptr<CDriveModel>> m_models;
    std::vector<std::unique_ptr<CRtuSlave>> m_slaves;
    CDriveModel* m_refusing = nullptr;
    CDriveModel* m_wrong = nullptr;
    CDriveModel* m_good = nullptr;
};

TEST_F(StationDlgTest, FourDrivesAtOnceThenStartFailedRunsOnlyTheFailedOnes)
{
    FourRows(true);
    ASSERT_TRUE(m_view.commands.startAll);
    EXPECT_FALSE(m_view.commands.startFailed);
    m_dlg->StartAll();
    ASSERT_TRUE(m_dlg->IsRunning()) << m_view.status;
    EXPECT_TRUE(m_view.commands.stop);
    EXPECT_FALSE(m_view.commands.startAll || m_view.commands.addPort || m_view.commands.removePort);

    // The late drive's row waits; the drive comes two seconds after.
    ASSERT_TRUE(m_view.PumpUntil([&] { return m_view.rows[2].state == RowState::Waiting; }));
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(m_view.rows[2].state, RowState::Waiting);
    CDriveModel& late = Plug("late", Drive("RVK40"));
    ASSERT_TRUE(m_view.PumpUntil([&] { return m_view.counters.passed + m_view.counters.failed == 4; }))
        << m_view.status;
    // Ticked, each row now waits for its next drive; a stop leaves the endings shown.
    m_dlg->Stop();
    ASSERT_TRUE(m_view.PumpUntil([&] { return !m_dlg->IsRunning(); }));

    EXPECT_EQ(States(), (std::vector<RowState>{RowState::Failed, RowState::Failed, RowState::Passed,
                                               RowState::Passed}));
    EXPECT_EQ(m_view.counters.passed, 2);
    EXPECT_EQ(m_view.counters.failed, 2);
    EXPECT_EQ(m_view.rows[0].status, "Fail on download! The drive stays in its bootloader.");
    EXPECT_NE(m_view.rows[1].status.find("RVK200"), std::string::npos) << m_view.rows[1].status;
    EXPECT_EQ(m_view.rows[3].status, "Success on download!");
    EXPECT_EQ(m_view.rows[3].before, "RVK40");
    EXPECT_EQ(m_view.rows[3].after, "RVK40, V3.00");
    ASSERT_TRUE(m_view.rows[3].seconds);
    EXPECT_GT(*m_view.rows[3].seconds, 0.0);
    EXPECT_EQ(m_view.rows[1].label, "B");
    const std::vector<std::string> lines = RecordLines();
    ASSERT_EQ(lines.size(), 4u);
    // Each drive's line carries its row's operator label.
    const std::pair<const char*, const char*> labelled[] = {{"refusing", "A"}, {"wrong", "B"}, {"late", "C"}, {"good", "D"}};
    for (const auto& entry : labelled) {
        const std::string name = entry.first, label = entry.second;
        const auto line = std::find_if(lines.begin(), lines.end(),
                                       [&](const std::string& l) { return l.find(Port(name)) != std::string::npos; });
        ASSERT_NE(line, lines.end()) << name;
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [&](const std::string& l) { return l.find(Port(name)) != std::string::npos; }),
                  1)
            << name;
        EXPECT_NE(line->find("\"label\":\"" + label + "\""), std::string::npos) << *line;
    }
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) { return line.find("\"outcome\":\"success\"") != std::string::npos; }),
              2);
    EXPECT_TRUE(m_view.commands.startFailed);
    EXPECT_FALSE(m_view.bTouchedElsewhere) << "a port thread touched the view";

    // The faults mended, Start failed takes the two failed rows and no other.
    m_refusing->SetOptions(Drive("RVK40"));
    m_wrong->SetOptions(Drive("RVK40"));
    m_dlg->SetStartWhenAnswers(false);
    m_dlg->StartFailed();
    ASSERT_TRUE(m_view.PumpUntil([&] { return !m_dlg->IsRunning(); })) << m_view.status;
    EXPECT_EQ(States(), std::vector<RowState>(4, RowState::Passed));
    EXPECT_EQ(m_good->RunModeCount(), 1u);
    EXPECT_EQ(late.RunModeCount(), 1u);
    EXPECT_EQ(m_refusing->RunModeCount(), 1u);
    EXPECT_EQ(m_wrong->RunModeCount(), 1u);
    EXPECT_EQ(m_view.counters.passed, 4);
    EXPECT_EQ(m_view.counters.failed, 2);
    EXPECT_EQ(RecordLines().size(), 6u);
    EXPECT_FALSE(m_view.commands.startFailed);
}

TEST_F(StationDlgTest, WithoutWaitingAMissingDriveFailsAtOnceAndSaysWhy)
{
    FourRows(false);
    m_dlg->StartAll();
    ASSERT_TRUE(m_view.PumpUntil([&] { return !m_dlg->IsRunning(); }));
    EXPECT_EQ(m_view.rows[2].state, RowState::Failed);
    EXPECT_NE(m_view.rows[2].status.find("No such file or directory"), std::string::npos) << m_view.rows[2].status;
    EXPECT_EQ(m_view.rows[3].state, RowState::Passed);
    EXPECT_EQ(m_view.status, "1 passed, 3 failed.");
}

TEST_F(StationDlgTest, ADriveNotStartedSaysSo)
{
    CDriveModel& drive = Plug("good", Drive("RVK40"));
    StationSettings settings;
    settings.ports = {Port("good")};
    settings.model = "RVK40";
    settings.file = kSample;
    settings.bStartDrives = false;
    m_dlg->Load(settings, kNoEquipment);
    m_dlg->StartAll();
    ASSERT_TRUE(m_view.PumpUntil([&] { return !m_dlg->IsRunning(); }));
    EXPECT_EQ(m_view.rows[0].state, RowState::Passed);
    EXPECT_EQ(m_view.rows[0].status, "Success on download! The drive was not started: it stays in its bootloader.");
    EXPECT_EQ(m_view.rows[0].after, "not started");
    EXPECT_EQ(drive.RunModeCount(), 0u);
    EXPECT_TRUE(m_desktop.BoxTexts().empty()) << "the question was asked: " << m_desktop.BoxTexts()[0];
}

TEST_F(StationDlgTest, StopSaysWhichDrivesStayInTheirBootloader)
{
    RtuOptions slow;
    slow.paceBaud = 9600;
    Plug("slow", Drive("RVK40"), slow);
    StationSettings settings;
    settings.ports = {Port("slow"), Port("absent")};
    settings.model = "RVK40";
    settings.file = kSample;
    settings.record = Record();
    settings.bStartWhenAnswers = true;
    m_dlg->Load(settings, kNoEquipment);
    m_dlg->StartAll();
    ASSERT_TRUE(m_view.PumpUntil([&] { return m_view.rows[0].state == RowState::Writing && m_view.rows[0].bytesDone > 0; }));
    m_dlg->Stop();
    EXPECT_FALSE(m_view.commands.stop) << "one stop at a time";
    ASSERT_TRUE(m_view.PumpUntil([&] { return !m_dlg->IsRunning(); }, 5s));

    EXPECT_EQ(m_view.rows[0].state, RowState::Stopped);
    EXPECT_NE(m_view.rows[0].status.find("The drive stays in its bootloader."), std::string::npos)
        << m_view.rows[0].status;
    EXPECT_EQ(m_view.rows[1].state, RowState::Stopped);
    EXPECT_EQ(m_view.rows[1].status, "Stopped while waiting for a drive.");
    EXPECT_EQ(m_view.counters.passed + m_view.counters.failed, 0) << "a stop is no drive's verdict";
    EXPECT_EQ(RecordLines().size(), 1u) << "the drive that was written is recorded, the absent one is not";
    EXPECT_EQ(m_view.status, "Stopped.");
    EXPECT_FALSE(IsStopRequested()) << "the next start would stop at once";
    EXPECT_TRUE(m_view.commands.startFailed);
}

TEST_F(StationDlgTest, CountersAreKeptPerRecordFile)
{
    Plug("good", Drive("RVK40"));
    StationSettings settings;
    settings.ports = {Port("good")};
    settings.model = "RVK40";
    settings.file = kSample;
    settings.record = Record();
    m_dlg->Load(settings, kNoEquipment);
    m_dlg->StartAll();
    ASSERT_TRUE(m_view.PumpUntil([&] { return !m_dlg->IsRunning(); }));
    EXPECT_EQ(m_view.counters.passed, 1);
    m_dlg->SetRecordFile((m_folder / "other.jsonl").string());
    EXPECT_EQ(m_view.counters.passed, 0);
    m_dlg->SetRecordFile(Record());
    EXPECT_EQ(m_view.counters.passed, 1);
}

TEST_F(StationDlgTest, PortsThatCannotBeRowsAreRefusedWithTheirReason)
{
    std::string error;
    ASSERT_TRUE(m_dlg->AddPort("COM2", error)) << error;
    const struct
    {
        const char* name;
        const char* error;
    } cases[] = {
        {"", "Name the port: COM1 ... COM8, USB or a device path."},
        {"   ", "Name the port: COM1 ... COM8, USB or a device path."},
        {"COM2", "COM2 is the port of the row COM2."},
        {"COM9", nullptr},  // the port names' own reason
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        error.clear();
        EXPECT_FALSE(m_dlg->AddPort(c.name, error));
        if (c.error)
            EXPECT_EQ(error, c.error);
        else
            EXPECT_FALSE(error.empty());
    }
    EXPECT_EQ(m_view.rows.size(), 1u) << "a refused port added no row";
    EXPECT_TRUE(m_dlg->RemovePort(0));
    EXPECT_FALSE(m_dlg->RemovePort(0));
    EXPECT_TRUE(m_view.rows.empty());
    EXPECT_FALSE(m_view.commands.startAll);
}

TEST_F(StationDlgTest, StartWithoutFirmwareOrModelSaysWhatIsMissingAndStartsNothing)
{
    std::string error;
    ASSERT_TRUE(m_dlg->AddPort(Port("good"), error));
    m_dlg->StartAll();
    EXPECT_EQ(m_view.status, "Choose the model first.");
    m_dlg->SetModel(FindEquipmentRowNoCase("RVK40"));
    m_dlg->StartAll();
    EXPECT_EQ(m_view.status, "Choose a firmware file first.");
    m_dlg->SetFirmwareFile((m_folder / "missing.mot").string());
    m_dlg->StartAll();
    EXPECT_FALSE(m_dlg->IsRunning());
    EXPECT_NE(m_view.status.find("missing.mot"), std::string::npos) << m_view.status;
    EXPECT_EQ(m_view.rows[0].state, RowState::Idle);
}

TEST_F(StationDlgTest, RowsAndSettingsComeBackFromTheProfile)
{
    const std::string path = (m_folder / "Brisel.INI").string();
    std::ofstream(path) << "[Settings]\nPort=3\n[Other]\nKeep=1\n";
    StationSettings settings;
    settings.ports = {"COM1", "/dev/serial/by-id/a,b", "USB:00A1"};
    settings.labels = {"Socket A", "back\\slash", ""};
    settings.model = "RVK200";
    settings.file = "/srv/fw/RVK200 v2.fw";
    settings.record = "/srv/records/line 1.jsonl";
    settings.bStartDrives = false;
    settings.bStartWhenAnswers = true;
    {
        CProfileFile profile;
        profile.Load(path);
        ASSERT_TRUE(WriteStationSettings(profile, settings));
        ASSERT_TRUE(profile.Save());
    }
    CProfileFile profile;
    ASSERT_EQ(profile.Load(path), CProfileFile::State::Loaded);
    const StationSettings back = ReadStationSettings(profile);
    EXPECT_EQ(back.ports, settings.ports);
    EXPECT_EQ(back.labels, settings.labels);
    EXPECT_EQ(back.model, settings.model);
    EXPECT_EQ(back.file, settings.file);
    EXPECT_EQ(back.record, settings.record);
    EXPECT_FALSE(back.bStartDrives);
    EXPECT_TRUE(back.bStartWhenAnswers);
    EXPECT_EQ(profile.GetValue("Other", "Keep"), std::optional<std::string>("1"));
    EXPECT_EQ(profile.GetValue("Station", "Ports"), std::optional<std::string>("COM1,/dev/serial/by-id/a\\,b,USB:00A1"));

    // A value that would span lines is refused, and nothing of the section is set.
    settings.labels[0] = "two\nlines";
    CProfileFile refused;
    refused.Load(path);
    EXPECT_FALSE(WriteStationSettings(refused, settings));
    EXPECT_EQ(refused.GetText(), profile.GetText());
}

TEST(StationLists, ItemsSurviveTheirSeparators)
{
    const std::vector<std::vector<std::string>> cases = {
        {},
        {""},
        {"", ""},
        {"COM1"},
        {"a,b", "c"},
        {"\\", ","},
        {"trailing\\"},
        {"x", "", "y"},
    };
    for (const auto& items : cases) {
        const std::string joined = JoinStationList(items);
        SCOPED_TRACE(joined);
        // One empty item and none are both an empty value: the row count says which.
        if (items == std::vector<std::string>{""})
            EXPECT_TRUE(SplitStationList(joined).empty());
        else
            EXPECT_EQ(SplitStationList(joined), items);
    }
    EXPECT_EQ(ReadStationSettings(CProfileFile{}).bStartDrives, true) << "on when the profile has none";
}
} // namespace
