// A stop request (brisel-cli's first SIGINT/SIGTERM/SIGHUP) during the Download
// command: the exchange under way ends, no request follows it, and the waits of
// the procedure give up instead of running to their limits.

#include "DownloadFixture.h"

#include "catalogue/Catalogue.h"
#include "platform/StopRequest.h"

#include <chrono>
#include <csignal>
#include <thread>

namespace {

class DownloadStopTest : public DownloadTest
{
protected:
    void TearDown() override
    {
        if (m_stopper.joinable())
            m_stopper.join();
        ClearStopRequest();
        DownloadTest::TearDown();
    }

    // The stop request comes when a Status window first shows text; the requests
    // the drive has seen by then are noted.
    void StopAtText(const std::string& text)
    {
        m_desktop.onEvent = [this, text](const DesktopEvent& event) {
            if (event.kind == DesktopEvent::Text && event.text == text && !IsStopRequested()) {
                m_nRequestsAtStop = m_model->Trace().size();
                RequestStop(SIGTERM);
            }
        };
    }

    std::size_t m_nRequestsAtStop = 0;
    std::thread m_stopper;
};

TEST_F(DownloadStopTest, NoRequestFollowsAStopBetweenPages)
{
    StartDrive(Drive("RVK40"));
    OpenSRecordFile(Equipment::RVK40, "RVK40", PatternImage(10000));
    StopAtText("4096 of 10000 bytes transferred");
    m_dlg->OnDownload();

    EXPECT_EQ(Status(), "Fail on download!");
    EXPECT_TRUE(m_dlg->m_bTransferReached);
    EXPECT_EQ(m_model->Trace().size(), m_nRequestsAtStop) << m_model->Trace().back();
    // Not even the run mode that a refused page prepare would send: the drive stays
    // in its bootloader and nobody is asked to start it.
    EXPECT_EQ(m_model->RunModeCount(), 0u);
    EXPECT_EQ(m_model->Mode(), DriveMode::Bootloader);
    EXPECT_TRUE(m_desktop.BoxTexts().empty());
    EXPECT_FALSE(m_dlg->m_bBusy);
    EXPECT_TRUE(m_view.IsItemEnabled(IDC_DOWNLOAD));
}

TEST_F(DownloadStopTest, AStopBeforeTheTransferStageSendsNothing)
{
    // Row 0 checks the drive first; row 1 goes on without an identification and would
    // otherwise start its transfer.
    for (const EquipmentModel row : {Equipment::RVK40, Equipment::MXT40}) {
        SCOPED_TRACE(GetEquipmentName(row));
        StartDrive(Drive(GetEquipmentName(row).c_str()));
        Load(row, GetEquipmentName(row), PatternImage(5000));
        RequestStop(SIGINT);
        m_dlg->OnDownload();
        EXPECT_TRUE(m_model->Trace().empty()) << m_model->Trace().front();
        EXPECT_FALSE(m_dlg->m_bTransferReached);
        EXPECT_NE(Status(), "Success on download!");
        ClearStopRequest();
    }
}

TEST_F(DownloadStopTest, TheWaitForProgrammingModeGivesUp)
{
    // A drive that never reports its bootloader ready: polled once a second for 30 s.
    DriveOptions drive = RestartingDrive();
    drive.object161 = "00";
    StartDrive(drive);
    Load(Equipment::RVK40, "RV40D", PatternImage(3000));
    StopAtText("Wait 29 seconds");
    m_dlg->OnDownload();

    EXPECT_EQ(Status(), "Fail on download!");
    EXPECT_EQ(m_model->Trace().size(), m_nRequestsAtStop);
    const auto log = m_desktop.Log();
    EXPECT_EQ(std::find(log.begin(), log.end(), "text|1008|Wait 28 seconds"), log.end());
    EXPECT_EQ(std::find(log.begin(), log.end(), "text|1008|Downloading firmware ..."), log.end());
}

TEST_F(DownloadStopTest, AWokenWaitForAnAnswerEndsBeforeItsLimit)
{
    // The first page prepare waits up to 30 s; this drive never answers it.
    DriveOptions drive = Drive("RVK40");
    drive.faults.push_back({DriveFault::NoAnswer, 0x47, 1, 0});
    StartDrive(drive);
    Load(Equipment::RVK40, "RVK40", PatternImage(3000));
    m_desktop.onEvent = [this](const DesktopEvent& event) {
        if (event.kind == DesktopEvent::Text && event.text == "Wait!" && !m_stopper.joinable())
            m_stopper = std::thread([this] {
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                RequestStop(SIGTERM);
                m_desktop.Wake();
            });
    };
    const auto start = std::chrono::steady_clock::now();
    m_dlg->OnDownload();
    const auto took = std::chrono::steady_clock::now() - start;

    EXPECT_EQ(Status(), "Fail on download!");
    EXPECT_LT(took, std::chrono::seconds(20)) << "the wait ran to its 30 s limit";
    EXPECT_EQ(CountRequests("43"), 0);
}

}  // namespace
