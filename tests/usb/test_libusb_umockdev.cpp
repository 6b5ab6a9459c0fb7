// The real libusb backend against simulated drives in a umockdev test bed: the
// drives' usbfs requests are answered in process, the drive model answering the
// bulk requests. Runs under umockdev-wrapper; outside it the suite skips (77).

#include "common/Eventually.h"
#include "common/UmockdevBed.h"
#include "link/CModbusLink.h"
#include "sim/CDriveModel.h"
#include "usb/CDeviceNotifier.h"
#include "usb/CLibusbDriver.h"
#include "usb/CUsbDevice.h"
#include "usb/UsbStatus.h"

#include <gtest/gtest.h>
#include <linux/ioctl.h>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <umockdev.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
// SetUp registers this pair with the libusb driver; a drive plugged with another vendor id must
// stay unlisted.
constexpr std::uint16_t kVendor = 0x1234;
constexpr std::uint16_t kProduct = 0x5678;

UMockdevTestbed* g_testbed = nullptr;

// One drive on the test bed: answers the usbfs requests libusb makes.
class CMockDrive
{
public:
    using Responder = std::function<Bytes(const Bytes&)>;

    CMockDrive(int bus, Responder responder, bool configured, std::uint16_t vendor = kVendor)
        : m_responder(std::move(responder))
    {
        const std::string sys = "/devices/usb" + std::to_string(bus);
        m_strNode = umockbed::UsbNode(bus, 1);
        m_handler = umockdev_ioctl_base_new();
        // The handler keeps a raw pointer to this object, so a drive must stay at one address
        // while attached; the fixture holds each through a unique_ptr.
        g_signal_connect(m_handler, "handle-ioctl", G_CALLBACK(&CMockDrive::OnIoctl), this);
        // Attached before the device is added below, so that requests libusb makes as soon as it
        // sees the new device already find a handler.
        umockdev_testbed_attach_ioctl(g_testbed, m_strNode.c_str(), m_handler, nullptr);

        const Bytes d = umockbed::DriveDescriptors(vendor, kProduct, 0);
        // The first 18 bytes are the USB device descriptor, which Control serves on request.
        m_descriptor.assign(d.begin(), d.begin() + 18);
        m_strSysPath = "/sys" + sys;
        const std::string error =
            umockbed::AddFromString(g_testbed, umockbed::UsbDeviceText(sys, bus, 1, d, configured ? "1" : ""));
        if (!error.empty())
            ADD_FAILURE() << error;
    }

    ~CMockDrive()
    {
        // Detaches the handler from the node before its reference is dropped; this does nothing if
        // the test has already unplugged the drive.
        Unplug();
        g_object_unref(m_handler);
    }

    // Pending transfers end with -ESHUTDOWN, later requests with ENODEV, and the
    // bus reports the removal.
    void Unplug()
    {
        {
            // The lock covers only the drive's own state. It is released before the test bed
            // calls, because requests that follow the removal enter Handle, which takes the same
            // mutex.
            std::lock_guard lock(m_mutex);
            if (m_bGone)
                return;
            m_bGone = true;
            // A read still waiting has no reply to come. Moving it to the done queue with an error
            // status lets the next reap hand it back, so libusb sees it end at once instead of at
            // its timeout.
            for (UMockdevIoctlData* urb : m_pipes.pendingIn) {
                reinterpret_cast<usbdevfs_urb*>(urb->data)->status = -ESHUTDOWN;
                m_pipes.done.push_back(urb);
            }
            m_pipes.pendingIn.clear();
        }
        umockdev_testbed_uevent(g_testbed, m_strSysPath.c_str(), "remove");
        umockdev_testbed_remove_device(g_testbed, m_strSysPath.c_str());
        umockdev_testbed_detach_ioctl(g_testbed, m_strNode.c_str(), nullptr);
    }

    struct Counts
    {
        int opens = 0;  // libusb asks the capabilities right after opening the node
        int setConfiguration = 0;
        int clearHalt = 0;
        int claims = 0;
        std::vector<Bytes> requests;
    };
    // Returns a copy taken under the lock, so a test can examine it while further requests change
    // the counts.
    Counts GetCounts()
    {
        std::lock_guard lock(m_mutex);
        return m_counts;
    }
    void SetSilent(bool silent)
    {
        std::lock_guard lock(m_mutex);
        m_bSilent = silent;
    }

private:
    static gboolean OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self)
    {
        return static_cast<CMockDrive*>(self)->Handle(client);
    }

    gboolean Handle(UMockdevIoctlClient* client)
    {
        const gulong request = umockdev_ioctl_client_get_request(client);
        UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
        std::lock_guard lock(m_mutex);
        // Reaping stays allowed after the removal, since the transfers that Unplug ended must
        // still be collected. Every other request fails at once.
        if (m_bGone && request != USBDEVFS_REAPURBNDELAY && request != USBDEVFS_REAPURB) {
            umockdev_ioctl_client_complete(client, -1, ENODEV);
            return TRUE;
        }
        switch (request) {
        case USBDEVFS_GET_CAPABILITIES: {
            m_counts.opens++;
            umockbed::AnswerCapabilities(client, arg);
            return TRUE;
        }
        case USBDEVFS_SETCONFIGURATION:
            m_counts.setConfiguration++;
            // A drive plugged as unconfigured starts with an empty attribute; updating it makes
            // sysfs agree with the request just accepted.
            umockdev_testbed_set_attribute(g_testbed, m_strSysPath.c_str(), "bConfigurationValue", "1\n");
            umockdev_ioctl_client_complete(client, 0, 0);
            return TRUE;
        case USBDEVFS_CLAIMINTERFACE:
        case USBDEVFS_DISCONNECT_CLAIM:
            m_counts.claims++;
            umockdev_ioctl_client_complete(client, 0, 0);
            return TRUE;
        case USBDEVFS_GETDRIVER:
            // ENODATA is how usbfs says that no kernel driver holds the interface, so there is
            // none to detach.
            umockdev_ioctl_client_complete(client, -1, ENODATA);
            return TRUE;
        case USBDEVFS_CLEAR_HALT:
            m_counts.clearHalt++;
            // The drive drops an unread reply when its pipe is cleared.
            m_pipes.replies.clear();
            umockdev_ioctl_client_complete(client, 0, 0);
            return TRUE;
        case USBDEVFS_RELEASEINTERFACE:
        case USBDEVFS_RESETEP:
            umockdev_ioctl_client_complete(client, 0, 0);
            return TRUE;
        case USBDEVFS_SUBMITURB:
            // Submit gets two callbacks: the first serves control transfers, the second takes the
            // bytes of a bulk request and returns the reply. A silent drive still records the
            // request but returns no bytes, which leaves the host's read waiting.
            m_pipes.Submit(
                client, arg, [this](std::uint8_t* bytes, int length, int& actual) { return Control(bytes, length, actual); },
                [this](const std::uint8_t* bytes, int length) {
                    Bytes request(bytes, bytes + length);
                    m_counts.requests.push_back(request);
                    // The responder runs with m_mutex held, so it must not call GetCounts,
                    // SetSilent or Unplug on this drive.
                    return m_bSilent ? Bytes{} : m_responder(request);
                });
            return TRUE;
        case USBDEVFS_REAPURB:
        case USBDEVFS_REAPURBNDELAY:
            // With nothing finished, EAGAIN means to try again later, while ENODEV tells libusb
            // that the device has gone.
            m_pipes.Reap(client, arg, m_bGone ? ENODEV : EAGAIN);
            return TRUE;
        case USBDEVFS_DISCARDURB:
            m_pipes.Discard(client, arg);
            return TRUE;
        default:
            umockdev_ioctl_client_complete(client, -1, ENOTTY);
            return TRUE;
        }
    }

    // Only GET_DESCRIPTOR(device) is served; anything else stalls.
    bool Control(std::uint8_t* bytes, int length, int& actual) const
    {
        // The buffer starts with the 8-byte setup packet: 0x80 is a standard device-to-host
        // request, 6 is GET_DESCRIPTOR, and byte 3, the high half of wValue, is the descriptor
        // type. The data follows the packet, so the buffer needs at least 26 bytes.
        if (bytes[0] != 0x80 || bytes[1] != 6 || bytes[3] != 1 || length < 8 + 18)
            return false;
        std::memcpy(bytes + 8, m_descriptor.data(), 18);
        actual = 18;
        return true;
    }

    Responder m_responder;
    std::string m_strNode;
    std::string m_strSysPath;
    Bytes m_descriptor;
    UMockdevIoctlBase* m_handler = nullptr;

    // Guards the members below it. Those above are set in the constructor and stay unchanged while
    // requests are served.
    std::mutex m_mutex;
    bool m_bGone = false;
    bool m_bSilent = false;
    Counts m_counts;
    umockbed::CUsbfsPipes m_pipes;
};

// Enumerates with a CUsbDevice of its own, so polling leaves the device list of the object under
// test alone.
int CountDrives()
{
    CUsbDevice dev;
    dev.EnumerateDevices();
    return dev.m_nDeviceCount;
}

class LibusbBackendTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SetUsbDriver(nullptr);
        LibusbDriver().SetDeviceIds({{kVendor, kProduct}});
        DriveOptions options;
        options.object1 = "RVK40";
        m_model = std::make_unique<CDriveModel>(options);
        m_nNextBus = NextBus();
    }
    void TearDown() override
    {
        // Destroying the drives unplugs them. The wait that follows keeps a late removal from
        // upsetting the drive counts of the next test.
        m_drives.clear();
        ASSERT_TRUE(Eventually([] { return CountDrives() == 0; }));
    }
    // Bus numbers grow over the whole run, so every drive is a new device to libusb.
    static int NextBus()
    {
        static int bus = 1;
        // Gives 11, 21, 31 and so on. Plug then counts up by one, so a test can plug ten drives
        // before reaching the next test's numbers.
        return bus += 10;
    }
    // The reference stays valid when more drives are plugged, because the vector holds pointers.
    // All drives of a test answer from the same m_model.
    CMockDrive& Plug(bool configured = true, std::uint16_t vendor = kVendor)
    {
        m_drives.push_back(std::make_unique<CMockDrive>(
            m_nNextBus++, [this](const Bytes& pdu) { return m_model->HandlePdu(pdu.data(), pdu.size()); },
            configured, vendor));
        return *m_drives.back();
    }
    // A drive whose connection is open with both pipes bound and the given reply
    // timeout, and which has stopped answering.
    void OpenSilentDrive(CUsbDevice& dev, unsigned timeout, CMockDrive*& drive)
    {
        drive = &Plug();
        ASSERT_TRUE(Eventually([] { return CountDrives() == 1; }));
        int n = 0;
        ASSERT_TRUE(dev.EnumerateDevices() && dev.FindDevice(n) && dev.OpenDevice(n, 512, 512));
        ASSERT_TRUE(dev.BindOutPipe(0x02) && dev.BindInPipe(0x82));
        dev.SetPipeTimeout(timeout);
        // Silenced only now, after opening and binding, so that the first transaction is the one
        // to meet the silence.
        drive->SetSilent(true);
    }

    // Declared before m_drives and so destroyed after them, as their responders use the model.
    std::unique_ptr<CDriveModel> m_model;
    std::vector<std::unique_ptr<CMockDrive>> m_drives;
    int m_nNextBus = 0;
};

TEST_F(LibusbBackendTest, EnumeratesOnlyListedIdsAndConfiguresOnce)
{
    Plug(true, 0x0BAD);  // another vendor's device: never listed, never opened
    // Plugged without a configuration, so opening it has to set one.
    CMockDrive& drive = Plug(false);
    ASSERT_TRUE(Eventually([] { return CountDrives() == 1; }));
    CUsbDevice dev;
    ASSERT_TRUE(dev.EnumerateDevices());
    EXPECT_EQ(dev.m_nDeviceCount, 1);
    int n = -1;
    ASSERT_TRUE(dev.FindDevice(n)) << dev.m_strError;
    EXPECT_EQ(n, 0);
    ASSERT_TRUE(dev.OpenDevice(n, 512, 512)) << dev.m_strError;
    EXPECT_EQ(drive.GetCounts().setConfiguration, 1);
    ASSERT_TRUE(dev.BindOutPipe(0x02)) << dev.m_strError;
    ASSERT_TRUE(dev.BindInPipe(0x82)) << dev.m_strError;
    // Binding clears the halt on its pipe, once for OUT and once for IN.
    EXPECT_EQ(drive.GetCounts().clearHalt, 2);
    EXPECT_GT(drive.GetCounts().opens, 0);
    EXPECT_EQ(m_drives[0]->GetCounts().opens, 0);

    const BYTE req[] = {0x2B, 0x0E, 0x04, 0x01};
    ASSERT_TRUE(dev.Transact(req, sizeof req)) << dev.m_strError;
    ASSERT_GT(dev.m_nReadCount, 2u) << dev.m_strError;
    EXPECT_EQ(dev.m_pReadBuf[0], 0x2B);
    EXPECT_EQ(drive.GetCounts().requests.back(), Bytes(req, req + sizeof req));
    dev.CloseDevice();

    // A configured drive is left in its configuration.
    CMockDrive& configured = Plug(true);
    ASSERT_TRUE(Eventually([] { return CountDrives() == 2; }));
    ASSERT_TRUE(dev.EnumerateDevices());
    // Index 1 is the drive plugged second; index 0 is still the first one, which by now has its
    // configuration.
    ASSERT_TRUE(dev.OpenDevice(1, 512, 512)) << dev.m_strError;
    EXPECT_EQ(configured.GetCounts().setConfiguration, 0);
}

TEST_F(LibusbBackendTest, UnknownEndpointIsNotBound)
{
    Plug();
    ASSERT_TRUE(Eventually([] { return CountDrives() == 1; }));
    CUsbDevice dev;
    ASSERT_TRUE(dev.EnumerateDevices());
    ASSERT_TRUE(dev.OpenDevice(0, 512, 512));
    // The drive offers bulk endpoints 0x02 and 0x82, so 0x03 matches nothing.
    EXPECT_FALSE(dev.BindOutPipe(0x03));
    EXPECT_EQ(dev.m_strError, "Bind Bulk Out Pipe failed: " + UsbStatusText(USB_ERR_NO_SUCH_ENDPOINT));
}

TEST_F(LibusbBackendTest, TimeoutCancelsAndTheNextTransactionWorks)
{
    CUsbDevice dev;
    CMockDrive* silent = nullptr;
    // An ASSERT in a helper returns only from the helper; this wrapper ends the test too, before
    // the null pointer could be used.
    ASSERT_NO_FATAL_FAILURE(OpenSilentDrive(dev, 30, silent));
    CMockDrive& drive = *silent;
    const BYTE req[] = {0x2B, 0x0E, 0x04, 0x01};
    // Binding has already cleared both pipes, so the count is compared with this starting value.
    int halts = drive.GetCounts().clearHalt;
    // Transact returns true once the write has gone out. A failed read shows only in a read count
    // of 0 and in the error text.
    EXPECT_TRUE(dev.Transact(req, sizeof req));
    EXPECT_EQ(dev.m_nReadCount, 0u);
    EXPECT_EQ(dev.m_strError, "Read on Bulk In Pipe failed: " + UsbStatusText(USB_ERR_TIMEOUT));
    // After the timeout both pipes are cleared, which also makes the mock drop any unread reply,
    // so the next transaction starts with empty pipes.
    EXPECT_EQ(drive.GetCounts().clearHalt, halts + 2);
    drive.SetSilent(false);
    ASSERT_TRUE(dev.Transact(req, sizeof req));
    EXPECT_GT(dev.m_nReadCount, 0u) << dev.m_strError;
}

TEST_F(LibusbBackendTest, UnplugDuringAReadAndThenAWrite)
{
    CUsbDevice dev;
    CMockDrive* silent = nullptr;
    ASSERT_NO_FATAL_FAILURE(OpenSilentDrive(dev, 2000, silent));
    CMockDrive& drive = *silent;
    std::thread puller([&] {
        // Gives Transact time to send its request and start waiting on the read before the drive
        // goes.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        drive.Unplug();
    });
    const BYTE req[] = {0x03, 0x00, 0x18, 0x00, 0x01};
    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(dev.Transact(req, sizeof req));  // the read fails, the write went out
    puller.join();
    // The limit lies below the 2000 ms pipe timeout, so passing shows that the removal ended the
    // read and not the timeout.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
    EXPECT_EQ(dev.m_nReadCount, 0u);
    EXPECT_EQ(dev.m_strErrorContext, "Read on Bulk In Pipe failed");
    // With the drive gone the write itself fails, so this time Transact returns false.
    EXPECT_FALSE(dev.Transact(req, sizeof req));
    EXPECT_EQ(dev.m_strErrorContext, "Write Sync on Bulk Out Pipe failed");
}

TEST_F(LibusbBackendTest, LinkFollowsTheDriveToItsNewDevice)
{
    CMockDrive& first = Plug();
    ASSERT_TRUE(Eventually([] { return CountDrives() == 1; }));
    CModbusLink link(1);
    ASSERT_TRUE(link.Open(9, nullptr, 512, 512)) << link.GetUsbDevice().m_strError;
    ASSERT_TRUE(link.Configure(0, 0, 0, 0, 200)) << link.GetUsbDevice().m_strError;
    int count = 0;
    std::string text;
    ASSERT_TRUE(link.ReadDeviceIdText(4, 1, count, text)) << link.GetError();
    EXPECT_EQ(text, "RVK40");

    // Taken before the unplug, so a close that follows quickly is not missed.
    const unsigned closes = link.GetUsbCloseCount();
    first.Unplug();
    Plug();  // the drive back from its restart, at a new address
    // Both conditions are needed: right after the unplug the link may still report its old
    // connection as open, and a changed close count alone does not show that the new one is ready.
    ASSERT_TRUE(Eventually([&] { return link.GetUsbCloseCount() != closes && link.IsUsbOpen(); }));
    text.clear();
    ASSERT_TRUE(link.ReadDeviceIdText(4, 1, count, text)) << link.GetError() << " " << link.GetUsbDevice().m_strError;
    EXPECT_EQ(text, "RVK40");
    // One request means that the read reached the new drive and that re-opening the link sent none
    // of its own.
    EXPECT_EQ(m_drives.back()->GetCounts().requests.size(), 1u);
    link.Close();
    // Closing the only open link also stops the notifier it was using.
    EXPECT_FALSE(g_deviceNotifier.IsRunning());
}

}  // namespace

int main(int argc, char** argv)
{
    return umockbed::RunSuite(argc, argv, g_testbed);
}
