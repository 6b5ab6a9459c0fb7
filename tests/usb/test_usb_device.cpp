/*
 * Drives CUsbDevice through its whole life on simulated drives: enumerate, find, open, bind both
 * pipes, transact, close. The tests look at two sides, the device's public fields (error text and
 * context, counts, buffer sizes) and the simulator's counters, which show what reached the driver.
 * The driver in use is shared state set with SetUsbDriver: m_sim serves by default, while tests
 * that loop over a table install a fresh simulator per row and put m_sim back afterwards. Faults
 * go into the setup before a drive is attached, or through SetFaults where the earlier steps must
 * still succeed.
 */
#include "SimUsbFixture.h"

#include "usb/CUsbDevice.h"
#include "usb/UsbProbe.h"
#include "usb/UsbStatus.h"

#include <atomic>
#include <thread>

namespace {

class UsbDeviceTest : public SimUsbTest
{
protected:
    // Enumerate, find, open and bind as the link does.
    void OpenReady(CUsbDevice& dev, unsigned readSize = 512)
    {
        // The steps depend on one another in this order. A failing ASSERT leaves this helper but
        // not the calling test, so the streamed m_strError is what tells which step broke.
        int n = -1;
        ASSERT_TRUE(dev.EnumerateDevices());
        ASSERT_TRUE(dev.FindDevice(n)) << dev.m_strError;
        ASSERT_TRUE(dev.OpenDevice(n, 512, readSize)) << dev.m_strError;
        // Both addresses mean endpoint 2: the top bit of a USB endpoint address gives the
        // direction, so 0x02 is OUT and 0x82 is IN.
        ASSERT_TRUE(dev.BindOutPipe(0x02)) << dev.m_strError;
        ASSERT_TRUE(dev.BindInPipe(0x82)) << dev.m_strError;
    }
};

TEST_F(UsbDeviceTest, NoDriveAttached)
{
    CUsbDevice dev;
    EXPECT_FALSE(dev.EnumerateDevices());
    EXPECT_EQ(dev.m_strError, "No devices found on USB.");
    EXPECT_EQ(dev.m_strErrorContext, "No devices found on USB.");
    EXPECT_EQ(dev.m_nDeviceCount, 0);
    int n = -1;
    // An empty list makes FindDevice repeat the enumeration's text, while OpenDevice, given a
    // number outside the list, has a text of its own.
    EXPECT_FALSE(dev.FindDevice(n));
    EXPECT_EQ(dev.m_strError, "No devices found on USB.");
    EXPECT_FALSE(dev.OpenDevice(0, 512, 512));
    EXPECT_EQ(dev.m_strError, "Device not found on USB.");
    EXPECT_FALSE(dev.IsOpen());
}

TEST_F(UsbDeviceTest, DrivesOfAnotherClassAreNotListed)
{
    SimUsbDriveSetup other = EchoDrive();
    // The drive is attached and healthy, but its interface class differs from the one enumeration
    // asks for, so the count stays 0.
    other.interfaceClass = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
    m_sim.AttachDrive(other);
    CUsbDevice dev;
    EXPECT_FALSE(dev.EnumerateDevices());
    EXPECT_EQ(dev.m_nDeviceCount, 0);
}

TEST_F(UsbDeviceTest, FindDeviceTakesTheFirstThatOpens)
{
    struct Case
    {
        DWORD firstOpen, secondOpen;
        BOOL found;
        int number;
    };
    // A failed open moves the search on: in the second row drive 0 is busy, so drive 1 is taken
    // and n is 1. With both refused the search fails and n is still -1.
    const Case cases[] = {
        {0, 0, TRUE, 0},
        {USB_ERR_BUSY, 0, TRUE, 1},
        {USB_ERR_ACCESS_DENIED, USB_ERR_ACCESS_DENIED, FALSE, -1},
    };
    for (const Case& c : cases) {
        // A new simulator per row keeps the count at 2; drives attached to a shared one would add
        // up from row to row.
        CSimUsbDriver sim;
        SetUsbDriver(&sim);
        SimUsbDriveSetup a = EchoDrive(), b = EchoDrive();
        a.faults.openStatus = c.firstOpen;
        b.faults.openStatus = c.secondOpen;
        sim.AttachDrive(a);
        sim.AttachDrive(b);
        CUsbDevice dev;
        ASSERT_TRUE(dev.EnumerateDevices());
        EXPECT_EQ(dev.m_nDeviceCount, 2);
        int n = -1;
        EXPECT_EQ(dev.FindDevice(n), c.found);
        EXPECT_EQ(n, c.number);
        if (!c.found) {
            // Nothing could be opened: the text says why and how to fix it.
            EXPECT_EQ(dev.m_strErrorContext, "Opening failed");
            EXPECT_NE(dev.m_strError.find("Opening failed: Error code 0xE0000003: Permission denied"), std::string::npos)
                << dev.m_strError;
            EXPECT_NE(dev.m_strError.find("udev"), std::string::npos);
            EXPECT_NE(dev.m_strError.find("lsusb"), std::string::npos);
        }
        // sim dies at the end of this pass, so the driver pointer must be moved off it first.
        SetUsbDriver(&m_sim);
    }
}

TEST_F(UsbDeviceTest, DescriptorFailureStopsTheSearchAtThatDevice)
{
    SimUsbDriveSetup a = EchoDrive();
    // Unlike a failed open, a failed descriptor read is not skipped. The search ends with n at 0,
    // the failing drive's number, although the healthy drive 1 comes next.
    a.faults.descriptorStatus = USB_ERR_STALL;
    m_sim.AttachDrive(a);
    m_sim.AttachDrive(EchoDrive());
    CUsbDevice dev;
    ASSERT_TRUE(dev.EnumerateDevices());
    int n = -1;
    EXPECT_FALSE(dev.FindDevice(n));
    EXPECT_EQ(n, 0);
    EXPECT_EQ(dev.m_strErrorContext, "GetDeviceDescriptor failed");
    EXPECT_EQ(dev.m_strError, "GetDeviceDescriptor failed: Error code 0xE0000009: The endpoint stalled.");
}

TEST_F(UsbDeviceTest, OnlyAnUnconfiguredDriveGetsOneConfigurationRequest)
{
    SimUsbDriveSetup fresh = EchoDrive();
    fresh.configuredOnAttach = false;
    int unconfigured = m_sim.AttachDrive(fresh);
    int configured = m_sim.AttachDrive(EchoDrive());

    // Numbers follow the order of attachment: 0 is the unconfigured drive, 1 the configured one.
    // Both must open, and the counters below show which of them needed a configuration request.
    for (int number : {0, 1}) {
        CUsbDevice dev;
        ASSERT_TRUE(dev.EnumerateDevices());
        ASSERT_TRUE(dev.OpenDevice(number, 512, 512)) << dev.m_strError;
        EXPECT_TRUE(dev.IsOpen());
        EXPECT_EQ(dev.m_nDevice, number);
    }
    SimUsbDriveStats u = m_sim.Stats(unconfigured);
    EXPECT_EQ(u.configurationRequests, 1);
    EXPECT_EQ(u.lastConfiguration.ConfigurationIndex, 0);
    EXPECT_EQ(u.lastConfiguration.NbOfInterfaces, 1);
    EXPECT_EQ(u.lastConfiguration.InterfaceList[0].InterfaceIndex, 0);
    EXPECT_EQ(u.lastConfiguration.InterfaceList[0].AlternateSettingIndex, 0);
    // The transfer limit in the request is 65536 and does not follow the 512-byte buffers given to
    // OpenDevice.
    EXPECT_EQ(u.lastConfiguration.InterfaceList[0].MaximumTransferSize, 65536u);
    EXPECT_EQ(m_sim.Stats(configured).configurationRequests, 0);
}

TEST_F(UsbDeviceTest, RefusedConfigurationClosesTheDevice)
{
    SimUsbDriveSetup s = EchoDrive();
    s.configuredOnAttach = false;
    // The open itself succeeds here and the step after it fails, so OpenDevice has to undo its
    // work: the device ends up closed with a read buffer size of 0.
    s.faults.configurationStatus = USB_ERR_IO;
    m_sim.AttachDrive(s);
    CUsbDevice dev;
    ASSERT_TRUE(dev.EnumerateDevices());
    EXPECT_FALSE(dev.OpenDevice(0, 512, 512));
    EXPECT_EQ(dev.m_strErrorContext, "Configuration failed");
    EXPECT_EQ(dev.m_strError, "Configuration failed: Error code 0xE0000001: Input/output error on the USB device.");
    EXPECT_FALSE(dev.IsOpen());
    EXPECT_EQ(dev.m_nReadBufSize, 0u);
}

TEST_F(UsbDeviceTest, SecondOpenIsRefusedAndReopenAfterCloseUsesTheOldList)
{
    int drive = m_sim.AttachDrive(EchoDrive());
    CUsbDevice dev;
    ASSERT_TRUE(dev.EnumerateDevices());
    ASSERT_TRUE(dev.OpenDevice(0, 512, 512));
    // The refusal must not disturb the connection that already exists, hence the IsOpen check
    // after it.
    EXPECT_FALSE(dev.OpenDevice(0, 512, 512));
    EXPECT_EQ(dev.m_strError, "Device is already opened.");
    EXPECT_TRUE(dev.IsOpen());

    dev.CloseDevice();
    EXPECT_FALSE(dev.IsOpen());
    EXPECT_EQ(dev.m_nReadBufSize, 0u);
    EXPECT_EQ(dev.m_nDeviceCount, 1);
    // CloseDevice drops the buffers but keeps the device list, which is why number 0 can be opened
    // again without a new enumeration. The new sizes of 64 show that the buffers are set up
    // afresh.
    EXPECT_NE(dev.m_hDevList, nullptr);
    ASSERT_TRUE(dev.OpenDevice(0, 64, 64)) << dev.m_strError;
    EXPECT_EQ(dev.m_nWriteBufSize, 64u);
    EXPECT_EQ(m_sim.Stats(drive).opens, 2);  // the refused second open never reached the driver
}

TEST_F(UsbDeviceTest, SecondBindIsANoOp)
{
    int drive = m_sim.AttachDrive(EchoDrive());
    CUsbDevice dev;
    OpenReady(dev);
    // OpenReady has already bound both pipes, so the snapshot holds two binds (one counter for
    // both directions) and one reset per direction. Binding again must report success and leave
    // all three counters alone.
    SimUsbDriveStats before = m_sim.Stats(drive);
    EXPECT_TRUE(dev.BindOutPipe(0x02));
    EXPECT_TRUE(dev.BindInPipe(0x82));
    SimUsbDriveStats after = m_sim.Stats(drive);
    EXPECT_EQ(before.binds, 2);
    EXPECT_EQ(before.outResets, 1);
    EXPECT_EQ(before.inResets, 1);
    EXPECT_EQ(after.binds, before.binds);
    EXPECT_EQ(after.outResets, before.outResets);
    EXPECT_EQ(after.inResets, before.inResets);
}

TEST_F(UsbDeviceTest, FailedBindOrResetLeavesThePipeClosed)
{
    struct Case
    {
        DWORD bind, reset;
        bool out;
        const char* context;
    };
    // A row breaks one step in one direction. In the reset rows the bind has already succeeded, so
    // the pipe must be closed again instead of staying bound without a reset.
    const Case cases[] = {
        {USB_ERR_NO_SUCH_ENDPOINT, 0, true, "Bind Bulk Out Pipe failed"},
        {0, USB_ERR_STALL, true, "Reset Bulk Out Pipe failed"},
        {USB_ERR_NO_SUCH_ENDPOINT, 0, false, "Bind Bulk In Pipe failed"},
        {0, USB_ERR_STALL, false, "Reset Bulk In Pipe failed"},
    };
    for (const Case& c : cases) {
        CSimUsbDriver sim;
        SetUsbDriver(&sim);
        SimUsbDriveSetup s = EchoDrive();
        s.faults.bindStatus = c.bind;
        s.faults.resetStatus = c.reset;
        sim.AttachDrive(s);
        CUsbDevice dev;
        ASSERT_TRUE(dev.EnumerateDevices());
        ASSERT_TRUE(dev.OpenDevice(0, 512, 512));
        EXPECT_FALSE(c.out ? dev.BindOutPipe(0x02) : dev.BindInPipe(0x82));
        EXPECT_EQ(dev.m_strErrorContext, c.context);
        // rfind with position 0 can match at the start of the text and nowhere else, so a result
        // of 0 means the message begins with the context.
        EXPECT_EQ(dev.m_strError.rfind(std::string(c.context) + ": Error code 0x", 0), 0u) << dev.m_strError;
        EXPECT_FALSE(c.out ? dev.m_outPipe.IsOpen() : dev.m_inPipe.IsOpen());
        EXPECT_FALSE(c.out ? dev.m_bOutBound : dev.m_bInBound);
        SetUsbDriver(&m_sim);
    }
}

TEST_F(UsbDeviceTest, OperationsBeforeTheirStep)
{
    m_sim.AttachDrive(EchoDrive());
    const BYTE req[] = {0x03};
    BYTE buf[8];
    unsigned count = 0;
    CUsbDevice dev;
    // The calls come too early on purpose, and each error names the first step still to be done.
    // The device moves forward one step at a time between the groups of checks.
    EXPECT_FALSE(dev.BindOutPipe(0x02));
    EXPECT_EQ(dev.m_strError, "Device is not opened.");
    EXPECT_FALSE(dev.Transact(req, 1));
    EXPECT_EQ(dev.m_strError, "Device is not opened.");
    EXPECT_FALSE(dev.ReadPipe(buf, sizeof buf, count));
    EXPECT_EQ(dev.m_strError, "Device is not opened.");

    ASSERT_TRUE(dev.EnumerateDevices());
    ASSERT_TRUE(dev.OpenDevice(0, 512, 512));
    EXPECT_FALSE(dev.WritePipe(req, 1));
    EXPECT_EQ(dev.m_strError, "Write pipe is not binded.");
    // With neither pipe bound, Transact complains about the write pipe first; once that is bound,
    // the same call complains about the read pipe.
    EXPECT_FALSE(dev.Transact(req, 1));
    EXPECT_EQ(dev.m_strError, "Write pipe is not binded.");
    ASSERT_TRUE(dev.BindOutPipe(0x02));
    EXPECT_FALSE(dev.Transact(req, 1));
    EXPECT_EQ(dev.m_strError, "Read pipe is not binded.");
    // There is no driver status behind this error, so context and full text are equal, without an
    // "Error code" part.
    EXPECT_EQ(dev.m_strErrorContext, "Read pipe is not binded.");
    EXPECT_FALSE(dev.ReadPipe(buf, sizeof buf, count));
    EXPECT_EQ(dev.m_strError, "Read pipe is not binded.");
}

TEST_F(UsbDeviceTest, TransactWritesTheRequestAndReadsTheReply)
{
    int drive = m_sim.AttachDrive(EchoDrive());
    CUsbDevice dev;
    OpenReady(dev);
    const BYTE req[] = {0x2B, 0x0E, 0x04, 0x01};
    ASSERT_TRUE(dev.Transact(req, sizeof req));
    // The simulated drive answers with three bytes, of which the first repeats the request's first
    // byte and the last is 0xA1. Later tests use that first byte to tell which request a reply
    // belongs to.
    ASSERT_EQ(dev.m_nReadCount, 3u);
    EXPECT_EQ(dev.m_pReadBuf[0], 0x2B);
    EXPECT_EQ(dev.m_pReadBuf[2], 0xA1);
    EXPECT_EQ(dev.m_nWriteLen, sizeof req);
    EXPECT_TRUE(dev.m_strError.empty());
    ASSERT_EQ(m_sim.Stats(drive).requests.size(), 1u);
    EXPECT_EQ(m_sim.Stats(drive).requests[0], std::vector<std::uint8_t>(req, req + sizeof req));
}

TEST_F(UsbDeviceTest, ReadTimeoutResetsBothPipesAndTheNextTransactionWorks)
{
    SimUsbDriveSetup s = EchoDrive();
    s.responder = nullptr;  // no answer at all
    int drive = m_sim.AttachDrive(s);
    CUsbDevice dev;
    OpenReady(dev);
    dev.SetPipeTimeout(20);
    const BYTE req[] = {0x03, 0x00, 0x18, 0x00, 0x01};
    SimUsbDriveStats before = m_sim.Stats(drive);
    // Transact returns TRUE once the request is written, even if no reply comes. Callers have to
    // look at m_nReadCount and m_strError to learn how the read went.
    EXPECT_TRUE(dev.Transact(req, sizeof req));
    EXPECT_EQ(dev.m_nReadCount, 0u);
    EXPECT_EQ(dev.m_strErrorContext, "Read on Bulk In Pipe failed");
    EXPECT_EQ(dev.m_strError, "Read on Bulk In Pipe failed: Error code 0xE0000007: The transfer timed out and was cancelled.");
    SimUsbDriveStats after = m_sim.Stats(drive);
    // The snapshot was taken after binding, so the one extra reset per pipe comes from the timeout
    // alone.
    EXPECT_EQ(after.outResets, before.outResets + 1);
    EXPECT_EQ(after.inResets, before.inResets + 1);

    // The same open device goes on without a new open or bind, and the successful transaction
    // clears the old error text.
    m_sim.SetResponder(drive, EchoDrive().responder);
    EXPECT_TRUE(dev.Transact(req, sizeof req));
    EXPECT_EQ(dev.m_nReadCount, 3u);
    EXPECT_TRUE(dev.m_strError.empty());
}

TEST_F(UsbDeviceTest, ZeroLengthReplyIsAReplyOfNothing)
{
    SimUsbDriveSetup s = EchoDrive();
    s.faults.zeroLengthReply = true;
    m_sim.AttachDrive(s);
    CUsbDevice dev;
    OpenReady(dev);
    const BYTE req[] = {0x43};
    // A timeout also gives TRUE and a count of 0. The empty error text is what marks this as a
    // real reply that carried no data.
    EXPECT_TRUE(dev.Transact(req, 1));
    EXPECT_EQ(dev.m_nReadCount, 0u);
    EXPECT_TRUE(dev.m_strError.empty()) << dev.m_strError;
}

TEST_F(UsbDeviceTest, LateReplyIsNotTakenForTheNextOne)
{
    SimUsbDriveSetup s = EchoDrive();
    // The reply takes 60 against a pipe timeout of 20, so the first read gives up before the
    // answer is there.
    s.faults.replyDelayMs = 60;
    int drive = m_sim.AttachDrive(s);
    CUsbDevice dev;
    OpenReady(dev);
    dev.SetPipeTimeout(20);
    const BYTE first[] = {0x03};
    EXPECT_TRUE(dev.Transact(first, 1));
    EXPECT_EQ(dev.m_nReadCount, 0u);
    // Clearing the faults removes the delay, so the second request is answered at once.
    m_sim.SetFaults(drive, {});
    const BYTE second[] = {0x2B};
    EXPECT_TRUE(dev.Transact(second, 1));
    ASSERT_EQ(dev.m_nReadCount, 3u);
    // A leftover from the first request would start with 0x03; 0x2B proves that this reply belongs
    // to the second.
    EXPECT_EQ(dev.m_pReadBuf[0], 0x2B);
}

TEST_F(UsbDeviceTest, WriteFailures)
{
    struct Case
    {
        SimUsbFaults faults;
        DWORD status;
    };
    SimUsbFaults unplug, stuck;
    unplug.unplugOnWrite = true;
    stuck.writeTimesOut = true;
    const Case cases[] = {{unplug, USB_ERR_DEVICE_GONE}, {stuck, USB_ERR_TIMEOUT}};
    for (const Case& c : cases) {
        CSimUsbDriver sim;
        SetUsbDriver(&sim);
        int drive = sim.AttachDrive(EchoDrive());
        CUsbDevice dev;
        OpenReady(dev);
        dev.SetPipeTimeout(20);
        // The faults are set after OpenReady so that opening and binding still work and the first
        // failure is the write in Transact.
        sim.SetFaults(drive, c.faults);
        const BYTE req[] = {0x42, 1, 2, 3};
        EXPECT_FALSE(dev.Transact(req, sizeof req));
        EXPECT_EQ(dev.m_strErrorContext, "Write Sync on Bulk Out Pipe failed");
        EXPECT_EQ(dev.m_nStatus, c.status);
        EXPECT_EQ(dev.m_nReadCount, 0u);
        // After a failed write no read is started, as no reply can be expected.
        EXPECT_EQ(sim.Stats(drive).reads, 0);
        SetUsbDriver(&m_sim);
    }
}

TEST_F(UsbDeviceTest, RepliesAndRequestsNeverPassTheirBuffers)
{
    SimUsbDriveSetup s;
    s.responder = [](const std::uint8_t*, std::size_t) { return std::vector<std::uint8_t>(40, 0x5A); };
    int drive = m_sim.AttachDrive(s);
    CUsbDevice dev;
    // The read buffer holds 16 bytes and the drive answers with 40, so the count must stop at 16.
    OpenReady(dev, 16);
    const BYTE req[] = {0x03};
    ASSERT_TRUE(dev.Transact(req, 1));
    EXPECT_EQ(dev.m_nReadCount, 16u);

    // One byte more than the 512-byte write buffer. The request is refused before it reaches the
    // driver, so the write counter stays at 1 from the transaction above.
    std::vector<BYTE> tooLong(513, 0x42);
    EXPECT_FALSE(dev.Transact(tooLong.data(), static_cast<unsigned>(tooLong.size())));
    EXPECT_EQ(dev.m_strError, "Request is longer than the write buffer.");
    EXPECT_EQ(m_sim.Stats(drive).writes, 1);
}

TEST_F(UsbDeviceTest, RecordErrorKeepsAtMost255Characters)
{
    CUsbDevice dev;
    // Status 0 means success, so nothing is recorded, not even the given context.
    dev.RecordError(0, "ignored");
    EXPECT_TRUE(dev.m_strError.empty());
    // The limit of 255 applies to the full text; the context is kept whole at 300 characters.
    dev.RecordError(USB_ERR_IO, std::string(300, 'x'));
    EXPECT_EQ(dev.m_strError.size(), 255u);
    EXPECT_EQ(dev.m_strErrorContext.size(), 300u);
    EXPECT_EQ(UsbStatusText(0x12345678), "Error code 0x12345678: Windows system error code.");
    // The longest context with the longest text still shows the whole advice.
    dev.RecordError(USB_ERR_ACCESS_DENIED, "Write Sync on Bulk Out Pipe failed");
    EXPECT_EQ(dev.m_strError, "Write Sync on Bulk Out Pipe failed: " + UsbStatusText(USB_ERR_ACCESS_DENIED));
}

TEST_F(UsbDeviceTest, PortTestAndItsDiagnosis)
{
    EXPECT_FALSE(ProbeUsbPort());
    EXPECT_EQ(DiagnoseUsbPort(), "No devices found on USB.");
    SimUsbDriveSetup locked = EchoDrive();
    locked.faults.openStatus = USB_ERR_ACCESS_DENIED;
    int drive = m_sim.AttachDrive(locked);
    EXPECT_TRUE(ProbeUsbPort());  // present is enough for the settings dialog
    // The probe is content with a drive being present, while the diagnosis also tries to open it
    // and so meets the refusal. An empty result means that nothing is wrong.
    EXPECT_EQ(DiagnoseUsbPort(), "Opening failed: " + UsbStatusText(USB_ERR_ACCESS_DENIED));
    m_sim.SetFaults(drive, {});
    EXPECT_EQ(DiagnoseUsbPort(), "");
    EXPECT_EQ(m_sim.Stats(drive).configurationRequests, 0);
}

// The notifier thread closes and re-opens while the user-interface thread polls
// IsOpen: the answer is always a whole one (run under ThreadSanitizer).
TEST_F(UsbDeviceTest, IsOpenIsSafeWhileAnotherThreadOpensAndCloses)
{
    m_sim.AttachDrive(EchoDrive());
    CUsbDevice dev;
    // The list is filled before the thread starts, so what overlaps with the polling is opening
    // and closing alone.
    ASSERT_TRUE(dev.EnumerateDevices());
    std::atomic<bool> done{false};
    std::thread other([&] {
        for (int i = 0; i < 300; ++i) {
            dev.OpenDevice(0, 512, 512);
            dev.CloseDevice();
        }
        done = true;
    });
    while (!done)
        (void)dev.IsOpen();
    // The thread uses dev and done by reference, so it must end before they go out of scope. Its
    // last step is a close, which makes the final state certain.
    other.join();
    EXPECT_FALSE(dev.IsOpen());
}

}  // namespace
