// The Download command over the simulated USB bus: the drive answers the first page
// prepare with status 32, leaves the bus and returns as its bootloader.

#include "DownloadFixture.h"

#include "CSimUsbDriver.h"
#include "catalogue/Catalogue.h"
#include "link/CModbusLink.h"
#include "platform/StopRequest.h"
#include "usb/CDeviceNotifier.h"

#include <csignal>

namespace {

class UsbDownloadTest : public DownloadTest
{
protected:
    void SetUp() override
    {
        DownloadTest::SetUp();
        SetUsbDriver(&m_sim);
        theApp().m_comm.port = kUsbPort;
    }
    void TearDown() override
    {
        EXPECT_FALSE(g_deviceNotifier.IsRunning());
        SetUsbDriver(nullptr);
        DownloadTest::TearDown();
    }

    // A drive in its application that leaves the bus after leaveMs on status 32 and
    // comes back backMs later; leaveMs < 0: it never leaves.
    void AttachDrive(int leaveMs, unsigned backMs)
    {
        DriveOptions options = Drive("RVK40", DriveMode::Application);
        options.entry = DriveEntry::Reattach;
        if (leaveMs >= 0)
            options.onReattach = [this, leaveMs, backMs] {
                m_sim.ScheduleReplug(m_nDrive, static_cast<unsigned>(leaveMs), backMs);
            };
        m_model = std::make_unique<CDriveModel>(options);
        SimUsbDriveSetup setup;
        setup.responder = [this](const std::uint8_t* pdu, std::size_t n) { return m_model->HandlePdu(pdu, n); };
        m_nDrive = m_sim.AttachDrive(setup);
    }

    bool Shown(const std::string& text) const
    {
        const auto log = m_desktop.Log();
        return std::find(log.begin(), log.end(), "text|1008|" + text) != log.end();
    }

    CSimUsbDriver m_sim;
    int m_nDrive = 0;
};

TEST_F(UsbDownloadTest, DriveReattachingAsBootloaderIsFollowedAndWritten)
{
    AttachDrive(20, 60);
    const Bytes image = PatternImage(9000, 31);
    OpenSRecordFile(Equipment::RVK40, "RVK40", image);
    m_dlg->OnDownload();

    EXPECT_EQ(Status(), "Success on download!");
    EXPECT_EQ(m_model->Memory(), image);
    EXPECT_EQ(m_sim.Stats(m_nDrive).generation, 2);
    EXPECT_TRUE(Shown("Waiting for drive to start programming mode..."));
    EXPECT_TRUE(Shown("Waiting for USB reconnection..."));
    EXPECT_TRUE(Shown("USB reconnect..."));
    // The refused prepare, then the first page announced afresh on the new device.
    const auto requests = m_sim.Stats(m_nDrive).requests;
    int firstPrepares = 0;
    for (const Bytes& r : requests)
        firstPrepares += r == Bytes{0x47, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0x10, 0};
    EXPECT_EQ(firstPrepares, 2);
    EXPECT_EQ(m_model->RunModeCount(), 1u);
}

// After the re-attach the link is opened again as it was opened: with the buffers it
// was given and for its window, so what the download shows next still belongs to it.
TEST_F(UsbDownloadTest, TheReopenAfterTheReattachKeepsTheOpensBuffersAndWindow)
{
    struct CSizedLink : CModbusLink
    {
        using CModbusLink::CModbusLink;
        using CModbusLink::m_nRxSize;
        using CModbusLink::m_nTxSize;
    };
    AttachDrive(20, 60);
    const Bytes image = PatternImage(4096, 35);
    CWnd owner;
    CSizedLink link(1);
    ASSERT_TRUE(link.Open(kLinkUsbPortNumber, &owner, 300, 260));
    ASSERT_TRUE(link.Configure(0, 0, 0, 0, 1000));
    EXPECT_TRUE(link.DownloadImage(image, Equipment::RVK40, FALSE));

    EXPECT_EQ(m_sim.Stats(m_nDrive).generation, 2);
    EXPECT_EQ(m_model->Memory(), image);
    EXPECT_EQ(link.GetOwnerWindow(), &owner);
    EXPECT_EQ(link.m_nTxSize, 300u);
    EXPECT_EQ(link.m_nRxSize, 260u);
    link.Close();
}

TEST_F(UsbDownloadTest, DriveReturningAtOnceIsNotMissed)
{
    // Back the moment it left: the connection is closed and re-opened in one go by the
    // arrival handling, and the wait still sees that it was closed. (It leaves only once
    // its status-32 reply has surely been read, as a drive does.)
    AttachDrive(30, 0);
    const Bytes image = PatternImage(4096, 32);
    Load(Equipment::RVK40, "RVK40", image);
    m_dlg->OnDownload();
    EXPECT_EQ(Status(), "Success on download!");
    EXPECT_EQ(m_model->Memory(), image);
}

// A removal alone leaves the connection open on the vanished device: only an arrival
// closes it, so a drive that does not come back keeps the first wait going.
struct StuckCase
{
    const char* name;
    int leaveMs;
    unsigned backMs;
    const char* jumpAfter;
};

void PrintTo(const StuckCase& c, std::ostream* os)
{
    *os << c.name;
}

class UsbStuckDriveTest : public UsbDownloadTest, public ::testing::WithParamInterface<StuckCase>
{};

TEST_P(UsbStuckDriveTest, GivesUpAfterThirtySeconds)
{
    const StuckCase& c = GetParam();
    AttachDrive(c.leaveMs, c.backMs);
    Load(Equipment::RVK40, "RVK40", PatternImage(5000, 33));
    JumpClockAfterText(c.jumpAfter, 30001);
    m_dlg->OnDownload();

    EXPECT_EQ(Status(), "Fail on download!");
    EXPECT_TRUE(m_model->Memory().empty());
    EXPECT_EQ(m_model->RunModeCount(), 0u);
    EXPECT_FALSE(Shown("USB reconnect..."));
    EXPECT_TRUE(m_view.IsItemEnabled(IDC_DOWNLOAD));
}

INSTANTIATE_TEST_SUITE_P(Cases, UsbStuckDriveTest,
                         ::testing::Values(StuckCase{"NeverLeaves", -1, 0, "Waiting for drive to start programming mode..."},
                                           StuckCase{"NeverReturns", 5, 400, "Waiting for drive to start programming mode..."}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(UsbDownloadTest, AStopEndsTheWaitsForTheReattachingDrive)
{
    // text: where the stop comes; next: what the procedure would have shown next.
    const std::pair<const char*, const char*> cases[] = {
        {"Waiting for drive to start programming mode...", "Waiting for USB reconnection..."},
        {"Waiting for USB reconnection...", "USB reconnect..."},
    };
    for (const auto& [text, next] : cases) {
        SCOPED_TRACE(text);
        m_desktop.ClearEvents();
        AttachDrive(20, 60);
        Load(Equipment::RVK40, "RVK40", PatternImage(5000, 34));
        m_desktop.onEvent = [text = std::string(text)](const DesktopEvent& event) {
            if (event.kind == DesktopEvent::Text && event.text == text)
                RequestStop(SIGTERM);
        };
        m_dlg->OnDownload();
        m_desktop.onEvent = nullptr;
        ClearStopRequest();

        EXPECT_EQ(Status(), "Fail on download!");
        EXPECT_FALSE(Shown(next));
        EXPECT_TRUE(m_model->Memory().empty());
        m_sim.DetachDrive(m_nDrive);
    }
}

}
