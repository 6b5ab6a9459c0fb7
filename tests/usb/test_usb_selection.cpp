// Several drives on one bus: a selection by serial number or bus path takes that
// drive, also where another one would open first; the port test asks for it too.
#include "SimUsbFixture.h"

#include "usb/CUsbDevice.h"
#include "usb/UsbProbe.h"
#include "usb/UsbSelection.h"
#include "usb/UsbStatus.h"

namespace {
class UsbSelectionTest : public SimUsbTest
{
protected:
    void SetUp() override
    {
        SimUsbTest::SetUp();
        // The drives get numbers 0, 1 and 2 in this order. The last has no serial number, so its
        // bus path is the way to select it.
        for (const auto& [bus, serial] : {std::pair{"1-2", "SN-A"}, {"1-3.1", "SN-B"}, {"2-1", ""}}) {
            SimUsbDriveSetup drive = EchoDrive();
            drive.busPath = bus;
            drive.serialNumber = serial;
            m_ids.push_back(m_sim.AttachDrive(drive));
        }
    }
    void TearDown() override
    {
        // The bound selection outlives the test, so it is cleared here; otherwise devices made by
        // the next test would start with it.
        BindUsbSelection({});
        SimUsbTest::TearDown();
    }
    std::vector<int> m_ids;
};
}

TEST_F(UsbSelectionTest, FindDeviceTakesTheSelectedDrive)
{
    struct Case
    {
        UsbSelection selection;
        bool found;
        int number;
        const char* error;
    };
    // Given fields must all match exactly. SN-A sits at 1-2, so pairing it with 1-3.1 finds
    // nothing; case counts in serial numbers, and 1-3 does not stand for 1-3.1 below it.
    const Case cases[] = {
        {{}, true, 0, ""},
        {{"SN-B", ""}, true, 1, ""},
        {{"", "2-1"}, true, 2, ""},
        {{"SN-B", "1-3.1"}, true, 1, ""},
        {{"SN-A", "1-3.1"}, false, -1, "No drive with serial number SN-A, bus path 1-3.1 found on USB."},
        {{"sn-b", ""}, false, -1, "No drive with serial number sn-b found on USB."},
        {{"", "1-3"}, false, -1, "No drive with bus path 1-3 found on USB."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.selection.Describe());
        CUsbDevice dev;
        // Set on the object itself, before the search, so the bound selection plays no part here.
        dev.m_selection = c.selection;
        ASSERT_TRUE(dev.EnumerateDevices());
        int n = -1;
        EXPECT_EQ(dev.FindDevice(n) != FALSE, c.found);
        if (c.found) {
            EXPECT_EQ(n, c.number);
        }
        EXPECT_EQ(dev.m_strError, c.error);
    }
}

// The first drive failing to open is passed over without a selection; with one
// naming it, it is that drive or none.
TEST_F(UsbSelectionTest, ASelectedDriveIsNotReplacedByAnother)
{
    SimUsbFaults broken;
    broken.openStatus = USB_ERR_ACCESS_DENIED;
    m_sim.SetFaults(m_ids[0], broken);
    CUsbDevice any;
    int n = -1;
    ASSERT_TRUE(any.EnumerateDevices());
    EXPECT_TRUE(any.FindDevice(n));
    EXPECT_EQ(n, 1);
    CUsbDevice chosen;
    chosen.m_selection.serialNumber = "SN-A";
    ASSERT_TRUE(chosen.EnumerateDevices());
    EXPECT_FALSE(chosen.FindDevice(n));
    // The drive was found but could not be opened, so the error is about opening and not "No drive
    // with".
    EXPECT_NE(chosen.m_strError.find("Opening failed"), std::string::npos) << chosen.m_strError;
}

TEST_F(UsbSelectionTest, TheBoundSelectionServesNewConnectionsAndThePortTest)
{
    EXPECT_TRUE(ProbeUsbPort());
    BindUsbSelection({"", "1-3.1"});
    CUsbDevice dev;
    // A new device takes over the bound selection when it is constructed.
    EXPECT_EQ(dev.m_selection.busPath, "1-3.1");
    EXPECT_TRUE(ProbeUsbPort());
    BindUsbSelection({"SN-C", ""});
    // Three drives are present, but the probe asks for the selected one, and no drive has SN-C.
    EXPECT_FALSE(ProbeUsbPort());
    EXPECT_EQ(DiagnoseUsbPort(), "No drive with serial number SN-C found on USB.");
    // The listing ignores the selection still bound to SN-C and returns all three drives, so a
    // user can see what there is to choose from.
    const std::vector<UsbDeviceInfo> drives = ListUsbDrives();
    ASSERT_EQ(drives.size(), 3u);
    EXPECT_EQ(drives[1].busPath, "1-3.1");
    EXPECT_EQ(drives[1].serialNumber, "SN-B");
    EXPECT_EQ(drives[2].serialProblem, "none");
}

TEST(UsbBusPath, OnlyTheKernelsFormIsTaken)
{
    // The form is a bus number, a dash, then port numbers parted by dots: 1-4.2 is bus 1, port 4,
    // port 2 behind it. The whole string must fit, so even a trailing space is refused.
    for (const char* good : {"1-4", "1-4.2", "12-1.2.3.4"})
        EXPECT_TRUE(IsUsbBusPath(good)) << good;
    for (const char* bad : {"", "1", "-4", "1-", "1-4.", "1-.4", "a-1", "1-4.x", "1--4", "1-4 "})
        EXPECT_FALSE(IsUsbBusPath(bad)) << bad;
}
