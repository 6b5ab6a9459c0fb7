// CModbusLink over the simulated USB bus, with the simulated drive answering.

#include "SimUsbDriveModel.h"
#include "SimUsbFixture.h"
#include "common/Eventually.h"

#include "link/CModbusLink.h"
#include "link/ILinkTrace.h"
#include "usb/CDeviceNotifier.h"
#include "usb/UsbStatus.h"

#include "serial/PortDevices.h"

#include <chrono>
#include <pty.h>
#include <thread>
#include <unistd.h>

namespace {

using Bytes = std::vector<std::uint8_t>;

class CTestLink : public CModbusLink
{
public:
    using CModbusLink::CModbusLink;
    using CModbusLink::m_nRxLen;
    using CModbusLink::m_pRxBuf;
    using CModbusLink::m_usb;
    Bytes Response(int from = 1) const { return Bytes(m_pRxBuf.get() + from, m_pRxBuf.get() + from + m_nRxLen); }
};

class LinkUsbTest : public SimUsbTest
{
protected:
    void SetUp() override
    {
        SimUsbTest::SetUp();
        DriveOptions options;
        options.object1 = "RVK40";
        options.register24 = 0x1234;
        m_model = std::make_unique<CDriveModel>(options);
    }
    void TearDown() override
    {
        m_link.reset();
        EXPECT_FALSE(g_deviceNotifier.IsRunning());
        SimUsbTest::TearDown();
    }
    SimUsbDriveSetup ModelDrive() { return DriveModelSetup(*m_model); }
    void OpenLink(unsigned rxSize = 512)
    {
        m_link = std::make_unique<CTestLink>(1);
        ASSERT_TRUE(m_link->Open(9, nullptr, 512, rxSize)) << m_link->m_usb.m_strError;
        ASSERT_TRUE(m_link->Configure(0, 0, 0, 0, 100)) << m_link->m_usb.m_strError;
    }
    // A raw request in serial form: address, PDU, two CRC places.
    BOOL Request(const Bytes& pdu)
    {
        Bytes frame{1};
        frame.insert(frame.end(), pdu.begin(), pdu.end());
        frame.push_back(0);
        frame.push_back(0);
        if (!m_link->SendFrame(frame.data(), static_cast<int>(frame.size())))
            return FALSE;
        return m_link->ReceiveFrame(0xFFFFFFFF);
    }

    // The drive leaves and comes back while the link is open, and the arrival
    // handling's re-open takes a while; returns once its close has been seen.
    void ReattachWithSlowReopen()
    {
        int drive = m_sim.AttachDrive(ModelDrive());
        ASSERT_NO_FATAL_FAILURE(OpenLink());
        SimUsbFaults slowOpen;
        slowOpen.openDelayMs = 20;
        m_sim.SetFaults(drive, slowOpen);
        m_sim.DetachDrive(drive);
        m_sim.ReattachDrive(drive);
        ASSERT_TRUE(Eventually([&] { return m_link->GetUsbCloseCount() == 1; }));
    }

    std::unique_ptr<CDriveModel> m_model;
    std::unique_ptr<CTestLink> m_link;
};

TEST_F(LinkUsbTest, OpenWithoutADriveFailsAndLeavesNoNotificationBehind)
{
    CTestLink link(1);
    EXPECT_FALSE(link.Open(9, nullptr, 512, 512));
    EXPECT_EQ(link.m_usb.m_strError, "No devices found on USB.");
    EXPECT_FALSE(g_deviceNotifier.IsRunning());
    EXPECT_FALSE(link.IsUsb());
    link.Close();
}

TEST_F(LinkUsbTest, RequestsGoOutWithoutAddressAndCrc)
{
    int drive = m_sim.AttachDrive(ModelDrive());
    OpenLink();
    EXPECT_TRUE(m_link->IsUsb());
    EXPECT_TRUE(g_deviceNotifier.IsRunning());
    int count = 0;
    std::string text;
    ASSERT_TRUE(m_link->ReadDeviceIdText(4, 1, count, text)) << m_link->GetError();
    EXPECT_EQ(text, "RVK40");
    SimUsbDriveStats stats = m_sim.Stats(drive);
    ASSERT_EQ(stats.requests.size(), 1u);
    EXPECT_EQ(stats.requests[0], (Bytes{0x2B, 0x0E, 0x04, 0x01}));
    EXPECT_EQ(m_link->GetResponse()[1], 0x2B);

    EXPECT_FALSE(m_link->Open(9, nullptr, 512, 512));  // already open: the open one keeps working
    ASSERT_TRUE(m_link->ReadDeviceIdText(4, 1, count, text));
    EXPECT_EQ(text, "RVK40");
}

TEST_F(LinkUsbTest, ReplyLengths)
{
    struct Case
    {
        std::size_t replyLength;
        bool zeroLengthPacket;
        unsigned rxSize;
        BOOL received;
        int rxLen;
    };
    const Case cases[] = {
        {5, false, 512, TRUE, 5},
        {0, false, 512, FALSE, 0},  // no reply at all
        {0, true, 512, FALSE, 0},   // a reply of 0 bytes
        {40, false, 16, TRUE, 15},  // the connection reads 16, the buffer keeps 15 from offset 1
        {600, false, 512, TRUE, 511},
    };
    for (const Case& c : cases) {
        CSimUsbDriver sim;
        SetUsbDriver(&sim);
        SimUsbDriveSetup s;
        s.responder = [&](const std::uint8_t* pdu, std::size_t) {
            Bytes reply(c.replyLength);
            for (std::size_t i = 0; i < reply.size(); ++i)
                reply[i] = static_cast<std::uint8_t>(pdu[0] + i);
            return reply;
        };
        s.faults.zeroLengthReply = c.zeroLengthPacket;
        sim.AttachDrive(s);
        OpenLink(c.rxSize);
        m_link->SetTimeout(20);
        m_link->m_pRxBuf[0] = 0xEE;
        EXPECT_EQ(Request({0x10, 0x20}), c.received) << c.replyLength;
        EXPECT_EQ(m_link->m_nRxLen, c.rxLen);
        EXPECT_EQ(m_link->m_pRxBuf[0], 0xEE);  // offset 0 is left as it was
        for (int i = 0; i < c.rxLen; ++i)
            ASSERT_EQ(m_link->m_pRxBuf[1 + i], static_cast<std::uint8_t>(0x10 + i));
        m_link.reset();
        SetUsbDriver(&m_sim);
    }
}

TEST_F(LinkUsbTest, ConfigureThatCannotBindClosesTheLink)
{
    SimUsbDriveSetup s = ModelDrive();
    s.faults.bindStatus = USB_ERR_NO_SUCH_ENDPOINT;
    m_sim.AttachDrive(s);
    CTestLink link(1);
    ASSERT_TRUE(link.Open(9, nullptr, 512, 512));
    EXPECT_FALSE(link.Configure(0, 0, 0, 0, 100));
    EXPECT_FALSE(link.IsUsb());
    EXPECT_FALSE(link.IsUsbOpen());
    EXPECT_FALSE(g_deviceNotifier.IsRunning());
    EXPECT_EQ(link.m_usb.m_strErrorContext, "Bind Bulk Out Pipe failed");
}

TEST_F(LinkUsbTest, NotifierHeldByAnotherOwnerIsLeftAlone)
{
    struct CNullSink : CDeviceNotifySink
    {
        void OnDeviceChange(UINT, WPARAM, LPARAM) override {}
    } other;
    m_sim.AttachDrive(ModelDrive());
    ASSERT_TRUE(g_deviceNotifier.Start(CDeviceNotifier::ModuleInstance(), &other));
    CTestLink link(1);
    EXPECT_FALSE(link.Open(9, nullptr, 512, 512));
    EXPECT_FALSE(link.IsUsbOpen());
    EXPECT_TRUE(g_deviceNotifier.IsRunning());
    g_deviceNotifier.Stop();
}

TEST_F(LinkUsbTest, ReattachedDriveIsFollowedWithoutConfigure)
{
    int drive = m_sim.AttachDrive(ModelDrive());
    OpenLink();
    const unsigned closes = m_link->GetUsbCloseCount();
    m_sim.ScheduleReplug(drive, 5, 20);
    ASSERT_TRUE(Eventually([&] { return m_link->GetUsbCloseCount() != closes; }));
    ASSERT_TRUE(Eventually([&] { return m_link->IsUsbOpen() == TRUE; }));
    EXPECT_EQ(m_sim.Stats(drive).generation, 2);
    // The request waits while the arrival handling still binds the pipes.
    int count = 0;
    std::string text;
    ASSERT_TRUE(m_link->ReadDeviceIdText(4, 1, count, text)) << m_link->GetError();
    EXPECT_EQ(text, "RVK40");
    EXPECT_EQ(m_link->GetUsbDevice().m_nTimeout, 10000u);  // m_nResponseTimeout of the link
}

TEST_F(LinkUsbTest, FailedReopenLeavesTheConnectionClosedAndRequestsGetMinus204)
{
    int drive = m_sim.AttachDrive(ModelDrive());
    OpenLink();
    SimUsbFaults refuse;
    refuse.openStatus = USB_ERR_ACCESS_DENIED;
    m_sim.DetachDrive(drive);
    m_sim.SetFaults(drive, refuse);
    m_sim.ReattachDrive(drive);
    ASSERT_TRUE(Eventually([&] { return m_link->GetUsbCloseCount() == 1 && !m_link->IsUsbOpen(); }));
    std::string text;
    int count = 0;
    EXPECT_FALSE(m_link->ReadDeviceIdText(4, 1, count, text));
    EXPECT_EQ(m_link->GetError(), -204);
}

TEST_F(LinkUsbTest, OnlyInterfaceArrivalsOnAUsbLinkAct)
{
    m_sim.AttachDrive(ModelDrive());
    DEV_BROADCAST_DEVICEINTERFACE arrival{};
    arrival.dbcc_size = sizeof arrival;
    arrival.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    DEV_BROADCAST_HDR volume{sizeof(DEV_BROADCAST_HDR), 2, 0};

    {
        // A link on a serial line (a pseudo-terminal as COM4) takes no notice.
        int master = -1, slave = -1;
        char name[256] = {};
        ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
        SetPortDevice(4, name);
        CTestLink serial(1);
        ASSERT_TRUE(serial.Open(4, nullptr, 512, 512));
        serial.OnDeviceChange(WM_DEVICECHANGE, DBT_DEVICEARRIVAL, reinterpret_cast<LPARAM>(&arrival));
        EXPECT_FALSE(serial.IsUsbOpen());
        EXPECT_TRUE(serial.IsPortOpen());
        EXPECT_EQ(serial.GetUsbCloseCount(), 0u);
        serial.Close();
        SetPortDevice(4, "");
        ::close(slave);
        ::close(master);
    }

    OpenLink();
    m_link->OnDeviceChange(WM_DEVICECHANGE, DBT_DEVICEREMOVECOMPLETE, reinterpret_cast<LPARAM>(&arrival));
    m_link->OnDeviceChange(WM_DEVICECHANGE, DBT_DEVICEARRIVAL, reinterpret_cast<LPARAM>(&volume));
    m_link->OnDeviceChange(WM_DEVICECHANGE, DBT_DEVICEARRIVAL, 0);
    EXPECT_EQ(m_link->GetUsbCloseCount(), 0u);
    m_link->OnDeviceChange(WM_DEVICECHANGE, DBT_DEVICEARRIVAL, reinterpret_cast<LPARAM>(&arrival));
    EXPECT_EQ(m_link->GetUsbCloseCount(), 1u);
    EXPECT_TRUE(m_link->IsUsbOpen());
}

// A request made while the arrival handling re-opens waits for it instead of
// meeting a closed or half-ready connection.
TEST_F(LinkUsbTest, RequestDuringTheReopenWaitsForIt)
{
    ASSERT_NO_FATAL_FAILURE(ReattachWithSlowReopen());
    int count = 0;
    std::string text;
    EXPECT_TRUE(m_link->ReadDeviceIdText(4, 1, count, text)) << m_link->GetError();
    EXPECT_EQ(text, "RVK40");
}

// Closing the link while an arrival is being handled neither hangs nor leaves
// anything open.
TEST_F(LinkUsbTest, CloseWhileTheArrivalIsHandled)
{
    ASSERT_NO_FATAL_FAILURE(ReattachWithSlowReopen());
    const auto start = std::chrono::steady_clock::now();
    m_link->Close();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));  // no wait on the notifier's limit
    EXPECT_FALSE(g_deviceNotifier.IsRunning());
    EXPECT_FALSE(m_link->IsUsb());
    EXPECT_FALSE(m_link->IsUsbOpen());
}

// Requests on the user-interface thread while the drive keeps leaving and coming
// back: each one either works or fails cleanly, and the link follows the drive
// (run under ThreadSanitizer).
TEST_F(LinkUsbTest, RequestsDuringRepeatedReattachment)
{
    int drive = m_sim.AttachDrive(ModelDrive());
    OpenLink();
    m_link->SetTimeout(20);
    std::atomic<bool> done{false};
    std::thread bus([&] {
        for (int i = 0; i < 20; ++i) {
            m_sim.DetachDrive(drive);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            m_sim.ReattachDrive(drive);
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
        done = true;
    });
    int ok = 0;
    while (!done) {
        int count = 0;
        std::string text;
        if (m_link->ReadDeviceIdText(4, 1, count, text)) {
            EXPECT_EQ(text, "RVK40");
            ++ok;
        }
        (void)m_link->IsUsbOpen();
    }
    bus.join();
    ASSERT_TRUE(Eventually([&] { return m_link->IsUsbOpen() == TRUE; }));
    int count = 0;
    std::string text;
    // The last arrival may still be handled; a request during it waits or fails once.
    ASSERT_TRUE(Eventually([&] { return m_link->ReadDeviceIdText(4, 1, count, text) == TRUE; }));
    EXPECT_EQ(text, "RVK40");
    EXPECT_GT(m_link->GetUsbCloseCount(), 0u);
}

}  // namespace

// Two drives on the bus, one link each, as parallel downloads hold them: both links
// open, the notifier runs while either is open, and the one that stays open keeps
// following its drive after the other has closed. (Which drive a link takes is the
// port selection's business, not this test's.)
TEST_F(LinkUsbTest, TwoLinksOpenAtOnceShareTheNotifier)
{
    DriveOptions second;
    second.object1 = "PGN300";
    CDriveModel otherModel(second);
    const int drives[] = {m_sim.AttachDrive(ModelDrive()), m_sim.AttachDrive(DriveModelSetup(otherModel))};
    ASSERT_NO_FATAL_FAILURE(OpenLink());
    CTestLink other(1);
    ASSERT_TRUE(other.Open(9, nullptr, 512, 512)) << other.m_usb.m_strError;
    ASSERT_TRUE(other.Configure(0, 0, 0, 0, 100)) << other.m_usb.m_strError;
    int count = 0;
    std::string text;
    ASSERT_TRUE(other.ReadDeviceIdText(4, 1, count, text)) << other.GetError();

    m_link->Close();
    EXPECT_TRUE(g_deviceNotifier.IsRunning()) << "the other link still needs it";
    const unsigned closes = other.GetUsbCloseCount();
    const int generations[] = {m_sim.Stats(drives[0]).generation, m_sim.Stats(drives[1]).generation};
    for (const int drive : drives)
        m_sim.ScheduleReplug(drive, 5, 20);
    // Both drives are back, and an arrival has re-opened the link. The link may be on
    // either drive, so a request before both are back could meet one leaving.
    const auto back = [&](int i) {
        const SimUsbDriveStats stats = m_sim.Stats(drives[i]);
        return stats.attached && stats.generation != generations[i];
    };
    ASSERT_TRUE(Eventually([&] { return back(0) && back(1); }));
    ASSERT_TRUE(Eventually([&] { return other.GetUsbCloseCount() != closes && other.IsUsbOpen() == TRUE; }))
        << "the arrival reached the link that stayed open";
    EXPECT_TRUE(other.ReadDeviceIdText(4, 1, count, text)) << other.GetError();
    other.Close();
    EXPECT_FALSE(g_deviceNotifier.IsRunning());
}

namespace {
class CRecordingTrace final : public ILinkTrace
{
public:
    void OnSend(const LinkTraceSend& frame) override
    {
        EXPECT_TRUE(frame.bUsb);
        m_lines.push_back(Bytes(frame.data, frame.data + frame.length));
    }
    void OnReceive(const LinkTraceReply& reply) override
    {
        // Over USB the transfer ends the reply: no CRC, no completion rule.
        EXPECT_EQ(reply.integrity, reply.length ? LinkIntegrity::Usb : LinkIntegrity::Nothing);
        EXPECT_EQ(reply.expectedLength, -1);
        m_lines.push_back(Bytes(reply.data, reply.data + reply.length));
    }
    std::vector<Bytes> m_lines;
};
}

TEST_F(LinkUsbTest, TraceShowsThePduAsItGoesOnTheBus)
{
    const int drive = m_sim.AttachDrive(ModelDrive());
    OpenLink();
    CRecordingTrace trace;
    m_link->SetTrace(&trace);
    BYTE count = 0, data[2] = {};
    ASSERT_TRUE(m_link->ReadData(3, 24, 1, count, data, sizeof data)) << m_link->GetError();
    ASSERT_EQ(trace.m_lines.size(), 2u);
    EXPECT_EQ(trace.m_lines[0], m_sim.Stats(drive).requests.at(0));
    EXPECT_EQ(trace.m_lines[0], (Bytes{0x03, 0x00, 0x18, 0x00, 0x01}));
    EXPECT_EQ(trace.m_lines[1], (Bytes{0x03, 0x02, 0x12, 0x34}));
    EXPECT_EQ(FormatLinkTrace(LinkTraceSend{trace.m_lines[0].data(), 5, true, true}), "TX 5 bytes, usb: 03 00 18 00 01");
}

namespace {
class CDropTrace final : public ILinkTrace
{
public:
    void OnSend(const LinkTraceSend&) override {}
    void OnReceive(const LinkTraceReply& reply) override
    {
        if (reply.drop != LinkTraceDrop::None)
            m_dropped.push_back(FormatLinkTrace(reply));
    }
    std::vector<std::string> m_dropped;
};
}

// A late answer to a request the host gave up on still waits in the IN pipe when the
// next request goes out: over USB too the reply must answer the request's function.
TEST_F(LinkUsbTest, AReplyToAnotherFunctionIsDroppedAndTheNextOneRead)
{
    const struct
    {
        const char* name;
        Bytes stale;
        const char* line;
    } cases[] = {
        {"a data block's answer", {0x42, 0x00}, "RX 2 bytes dropped, not the answer, usb: 42 00"},
        {"run mode's exception", {0xC3, 0x04}, "RX 2 bytes dropped, not the answer, usb: C3 04"},
        {"an identification", {0x2B, 0x0E, 0x04, 0x81}, "RX 4 bytes dropped, not the answer, usb: 2B 0E 04 81"},
    };
    const int drive = m_sim.AttachDrive(ModelDrive());
    OpenLink();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SimUsbFaults faults;
        faults.staleReply = c.stale;
        m_sim.SetFaults(drive, faults);
        CDropTrace trace;
        m_link->SetTrace(&trace);
        BYTE count = 0, data[2] = {};
        ASSERT_TRUE(m_link->ReadData(3, 24, 1, count, data, sizeof data)) << m_link->GetError();
        EXPECT_EQ(Bytes(data, data + 2), (Bytes{0x34, 0x12}));
        EXPECT_EQ(m_link->Response(), (Bytes{0x03, 0x02, 0x12, 0x34}));
        m_link->SetTrace(nullptr);
        EXPECT_EQ(trace.m_dropped, std::vector<std::string>{c.line});
    }

    // Nothing but the stale reply: the request has no answer.
    SimUsbFaults faults;
    BYTE count = 0, data[2] = {};
    m_sim.SetResponder(drive, [](const std::uint8_t*, std::size_t) { return Bytes{}; });
    faults.staleReply = {0x42, 0x00};
    m_sim.SetFaults(drive, faults);
    m_link->SetTimeout(30);
    EXPECT_FALSE(m_link->ReadData(3, 24, 1, count, data, sizeof data));
    EXPECT_EQ(m_link->GetResponseLength(), 0);

    // An exception to the request's own function is its answer.
    m_sim.SetResponder(drive, ModelDrive().responder);
    faults.staleReply = {0x83, 0x02};
    m_sim.SetFaults(drive, faults);
    EXPECT_FALSE(m_link->ReadData(3, 24, 1, count, data, sizeof data));
    EXPECT_EQ(m_link->GetError(), kLinkExceptionResponse);
}

// The drive answered; then another drive's arrival closed and re-opened the connection
// before the reply was taken. The reply is still the request's.
TEST_F(LinkUsbTest, AReplyOutlivesAReopenBeforeItIsTaken)
{
    m_sim.AttachDrive(ModelDrive());
    const int other = m_sim.AttachDrive(ModelDrive());
    OpenLink();
    const Bytes frame{0x01, 0x03, 0x00, 0x18, 0x00, 0x01, 0x00, 0x00};
    ASSERT_TRUE(m_link->SendFrame(frame.data(), static_cast<int>(frame.size())));
    const unsigned closes = m_link->GetUsbCloseCount();
    m_sim.DetachDrive(other);
    m_sim.ReattachDrive(other);
    ASSERT_TRUE(Eventually([&] { return m_link->GetUsbCloseCount() != closes && m_link->IsUsbOpen() == TRUE; }));
    EXPECT_TRUE(m_link->ReceiveFrame(0xFFFFFFFF));
    EXPECT_EQ(m_link->Response(), (Bytes{0x03, 0x02, 0x12, 0x34}));
}
