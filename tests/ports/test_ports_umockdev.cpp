// brisel-cli ports and the choice of one of several USB drives, as processes on a
// umockdev test bed: a root hub, a hub in its port 4, a USB serial adapter in
// the hub's port 1 and two drives in ports 2 and 3, each with its serial number.
// The drives' usbfs requests are answered here, by the drive model, for the
// brisel-cli started below (it inherits the test bed). Runs under
// umockdev-wrapper; outside it the suite skips (77).

#include "app/PortTable.h"
#include "common/CliProcessTest.h"
#include "common/UmockdevBed.h"
#include "serial/PortDevices.h"
#include "sim/CDriveModel.h"

#include <gtest/gtest.h>
#include <linux/ioctl.h>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <umockdev.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <sstream>

namespace {
using Bytes = std::vector<std::uint8_t>;
using clitest::Result;

// Created in main before BuildTestbed and released there after the drives, which are attached to
// it.
UMockdevTestbed* g_testbed = nullptr;
// The drives are handed to umockdev's handler thread through GLib, which the thread
// sanitizer does not see: the bed is built under this lock and every ioctl takes it.
std::mutex g_bedMutex;

constexpr const char* kAdapterLink = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A123-if00-port0";

using umockbed::DeviceDescriptor;

// The configuration follows the device descriptor directly in one byte string, the layout of the
// sysfs descriptors attribute that AddUsbDevice fills.
Bytes HubDescriptors(std::uint16_t vendor, std::uint16_t product)
{
    Bytes d = DeviceDescriptor(vendor, product, 9, 0);
    const Bytes config = {9, 2, 25, 0, 1, 1, 0, 0xE0, 0, 9, 4, 0, 0, 1, 9, 0, 0, 0, 7, 5, 0x81, 3, 4, 0, 12};
    d.insert(d.end(), config.begin(), config.end());
    return d;
}

// A failure is recorded without stopping the build, so the rest of the bed is still added and
// further errors show up in the same run.
void AddFromString(const std::string& text)
{
    const std::string error = umockbed::AddFromString(g_testbed, text);
    if (!error.empty())
        ADD_FAILURE() << error;
}

// A USB device at sysfs path sys (below /sys/devices) with node /dev/bus/usb/001/DEVNUM.
void AddUsbDevice(const std::string& sys, int devnum, const Bytes& descriptors, const std::string& extra = {})
{
    AddFromString(umockbed::UsbDeviceText(sys, 1, devnum, descriptors, "1", extra));
}

// One drive: answers what libusb asks of usbfs, its serial number included.
class CMockDrive
{
public:
    CMockDrive(const std::string& sys, int devnum, const std::string& serial, const std::string& identification)
        : m_serial(serial)
    {
        DriveOptions options;
        options.object1 = identification;
        m_model = std::make_unique<CDriveModel>(options);
        m_descriptor = umockbed::DriveDescriptors(0x1234, 0x5678, 3);
        m_handler = umockdev_ioctl_base_new();
        g_signal_connect(m_handler, "handle-ioctl", G_CALLBACK(&CMockDrive::OnIoctl), this);
        umockdev_testbed_attach_ioctl(g_testbed, umockbed::UsbNode(1, devnum).c_str(), m_handler, nullptr);
        AddUsbDevice(sys, devnum, m_descriptor, "A: serial=" + serial + "\\n\n");
    }
    ~CMockDrive() { g_object_unref(m_handler); }

    // Counts the transfers sent to endpoint 0x02. Control transfers are left out, so brisel-cli
    // may read descriptors and serial numbers of both drives while it searches, and the count
    // still shows which one was really addressed. The lock is needed because the handler thread
    // does the counting.
    int Requests()
    {
        std::lock_guard lock(m_mutex);
        return m_nRequests;
    }

private:
    // Static because GLib calls a plain function; self is the this given to g_signal_connect. The
    // bed lock is taken first and the drive's own lock second, in Handle. Code that needs both
    // must keep this order or the two threads can block each other.
    static gboolean OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self)
    {
        std::lock_guard bed(g_bedMutex);
        return static_cast<CMockDrive*>(self)->Handle(client);
    }

    void Complete(UMockdevIoctlClient* client, int result, int error) { umockdev_ioctl_client_complete(client, result, error); }

    gboolean Handle(UMockdevIoctlClient* client)
    {
        const gulong request = umockdev_ioctl_client_get_request(client);
        UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
        std::lock_guard lock(m_mutex);
        switch (request) {
        case USBDEVFS_GET_CAPABILITIES: {
            umockbed::AnswerCapabilities(client, arg);
            return TRUE;
        }
        case USBDEVFS_GETDRIVER:
            Complete(client, -1, ENODATA);
            return TRUE;
        case USBDEVFS_SETCONFIGURATION:
        case USBDEVFS_CLAIMINTERFACE:
        case USBDEVFS_DISCONNECT_CLAIM:
        case USBDEVFS_RELEASEINTERFACE:
        case USBDEVFS_RESETEP:
            Complete(client, 0, 0);
            return TRUE;
        case USBDEVFS_CLEAR_HALT:
            m_pipes.replies.clear();
            Complete(client, 0, 0);
            return TRUE;
        case USBDEVFS_SUBMITURB:
            m_pipes.Submit(
                client, arg, [this](std::uint8_t* bytes, int length, int& actual) { return Control(bytes, length, actual); },
                [this](const std::uint8_t* bytes, int length) {
                    ++m_nRequests;
                    return m_model->HandlePdu(bytes, static_cast<std::size_t>(length));
                });
            return TRUE;
        case USBDEVFS_REAPURB:
        case USBDEVFS_REAPURBNDELAY:
            m_pipes.Reap(client, arg, EAGAIN);
            return TRUE;
        case USBDEVFS_DISCARDURB:
            m_pipes.Discard(client, arg);
            return TRUE;
        default:
            Complete(client, -1, ENOTTY);
            return TRUE;
        }
    }

    // GET_DESCRIPTOR of the device and of its strings: the language list and the
    // serial number (index 3), UTF-16LE.
    bool Control(std::uint8_t* bytes, int length, int& actual)
    {
        // The buffer starts with the 8-byte setup packet: the descriptor type is in bytes[3] and
        // its index in bytes[2]. False makes Submit report a stall.
        if (bytes[0] != 0x80 || bytes[1] != 6)
            return false;
        Bytes reply;
        if (bytes[3] == 1) {
            // The device descriptor is 18 bytes long; what follows it in m_descriptor is not part
            // of this answer.
            reply.assign(m_descriptor.begin(), m_descriptor.begin() + 18);
        } else if (bytes[3] == 3 && bytes[2] == 0) {
            reply = {4, 3, 0x09, 0x04};
        } else if (bytes[3] == 3 && bytes[2] == 3) {
            // The first byte is the total length, two header bytes and two for each character:
            // "00A1" gives 2 + 2 * 4 = 10. It has to fit one byte, which allows 126 characters,
            // and the zero put after each one makes correct UTF-16LE only for ASCII.
            reply = {std::uint8_t(2 + 2 * m_serial.size()), 3};
            for (char c : m_serial) {
                reply.push_back(static_cast<std::uint8_t>(c));
                reply.push_back(0);
            }
        } else {
            return false;
        }
        // length includes the setup packet, actual does not. A request for the first 2 bytes of
        // the 10-byte string has length 10 and gets 2; one with room for 255 gets all 10.
        actual = std::min<int>(length - 8, static_cast<int>(reply.size()));
        std::memcpy(bytes + 8, reply.data(), static_cast<std::size_t>(actual));
        return true;
    }

    std::string m_serial;
    std::unique_ptr<CDriveModel> m_model;
    Bytes m_descriptor;
    UMockdevIoctlBase* m_handler = nullptr;
    // Guards the counter and the pipes, which the handler thread changes while the test thread may
    // ask for Requests.
    std::mutex m_mutex;
    int m_nRequests = 0;
    umockbed::CUsbfsPipes m_pipes;
};

void AddTty(const std::string& sys, const std::string& name, int major, int minor)
{
    AddFromString("P: " + sys + "/" + name + "\nN: " + name + "\nE: SUBSYSTEM=tty\nE: DEVNAME=/dev/" + name +
                  "\nE: MAJOR=" + std::to_string(major) + "\nE: MINOR=" + std::to_string(minor) +
                  "\nA: dev=" + std::to_string(major) + ":" + std::to_string(minor) + "\\n\n");
}

void AddDriven(const std::string& sys, const std::string& subsystem, const std::string& driver)
{
    AddFromString("P: " + sys + "\nE: SUBSYSTEM=" + subsystem + (driver.empty() ? "" : "\nE: DRIVER=" + driver +
                  "\nL: driver=../../bus/" + subsystem + "/drivers/" + driver) + "\n");
}

// A board's own UART behind the serial core's controller and port devices (which
// say nothing of the hardware); a Bluetooth controller on the other UART with a
// connected RFCOMM port below its link; an RFCOMM port bound and not connected yet,
// which hangs off no device until its first open connects it.
void AddBoardUartsAndBluetooth()
{
    const std::string uart1 = "/devices/platform/soc/fe201400.serial";
    AddDriven(uart1, "amba", "uart-pl011");
    AddDriven(uart1 + "/fe201400.serial:0", "serial-base", "ctrl");
    AddDriven(uart1 + "/fe201400.serial:0/fe201400.serial:0.0", "serial-base", "port");
    AddTty(uart1 + "/fe201400.serial:0/fe201400.serial:0.0/tty", "ttyAMA0", 204, 64);
    const std::string uart0 = "/devices/platform/soc/fe201000.serial";
    AddDriven(uart0, "amba", "uart-pl011");
    AddDriven(uart0 + "/serial0", "serial", "");
    AddDriven(uart0 + "/serial0/serial0-0", "serial", "hci_uart_bcm");
    AddDriven(uart0 + "/serial0/serial0-0/bluetooth/hci0", "bluetooth", "");
    AddDriven(uart0 + "/serial0/serial0-0/bluetooth/hci0/hci0:11", "bluetooth", "");
    AddTty(uart0 + "/serial0/serial0-0/bluetooth/hci0/hci0:11", "rfcomm0", 216, 0);
    AddTty("/devices/virtual/tty", "rfcomm1", 216, 1);
}

// The bed is built once: libusb in each brisel-cli reads it afresh.
std::unique_ptr<CMockDrive> g_driveA, g_driveB;

void BuildTestbed()
{
    std::lock_guard bed(g_bedMutex);
    AddUsbDevice("/devices/usb1", 1, HubDescriptors(0x1d6b, 0x0002));
    AddUsbDevice("/devices/usb1/1-4", 2, HubDescriptors(0x05e3, 0x0608));
    AddUsbDevice("/devices/usb1/1-4/1-4.1", 5, DeviceDescriptor(0x0403, 0x6001, 0, 3),
                 "A: idVendor=0403\\n\nA: idProduct=6001\\n\nA: serial=A123\\n\nA: product=FT232R USB UART\\n\n");
    AddFromString("P: /devices/usb1/1-4/1-4.1/1-4.1:1.0\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_interface\n"
                  "E: DRIVER=ftdi_sio\nL: driver=../../../../../bus/usb/drivers/ftdi_sio\n");
    AddFromString("P: /devices/usb1/1-4/1-4.1/1-4.1:1.0/ttyUSB0\nE: SUBSYSTEM=usb-serial\nE: DRIVER=ftdi_sio\n"
                  "L: driver=../../../../../../bus/usb-serial/drivers/ftdi_sio\n");
    AddFromString("P: /devices/usb1/1-4/1-4.1/1-4.1:1.0/ttyUSB0/tty/ttyUSB0\nN: ttyUSB0\nE: SUBSYSTEM=tty\n"
                  "E: DEVNAME=/dev/ttyUSB0\nE: MAJOR=188\nE: MINOR=0\nS: " +
                  std::string(kAdapterLink + 5) + "\nE: DEVLINKS=" + kAdapterLink + "\nA: dev=188:0\\n\n");
    // A terminal of no device (as the consoles are) is not a serial port.
    AddFromString("P: /devices/virtual/tty/tty5\nN: tty5\nE: SUBSYSTEM=tty\nE: DEVNAME=/dev/tty5\n");
    AddBoardUartsAndBluetooth();
    g_driveA = std::make_unique<CMockDrive>("/devices/usb1/1-4/1-4.2", 3, "00A1", "RVK40");
    g_driveB = std::make_unique<CMockDrive>("/devices/usb1/1-4/1-4.3", 4, "00B2", "HRB600");
}

class PortsUmockdev : public clitest::CCliProcessTest
{
protected:
    void SetUp() override
    {
        // The base class goes first, since m_root is used right after it. COM2 is mapped to the
        // adapter's by-id link and not to /dev/ttyUSB0, so the listing can show COM2 beside that
        // node only by following the link.
        CCliProcessTest::SetUp();
        std::filesystem::create_directories(m_root + "/brisel");
        std::ofstream(m_root + "/brisel/Brisel.INI")
            << "[Settings]\nPort=9\n[Ports]\nCOM2=" << kAdapterLink << "\n[USB]\nDevices=1234:5678\n";
    }
};

bool Has(const std::string& text, const std::string& line)
{
    // The added line break lets the first line match too, and those on both sides rule out a match
    // on part of a line. The text must end its last line with a line break for that line to be
    // found.
    return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}
}

TEST_F(PortsUmockdev, ListsTheAdapterAndTheDrivesWithTheirSockets)
{
    const Result r = Run({"ports"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Has(r.out, "serial port: /dev/ttyUSB0 (COM2)")) << r.out;
    EXPECT_TRUE(Has(r.out, std::string("  by-id: ") + kAdapterLink)) << r.out;
    EXPECT_TRUE(Has(r.out, "  driver: ftdi_sio")) << r.out;
    EXPECT_TRUE(Has(r.out, "  USB: 0403:6001, serial number \"A123\", product \"FT232R USB UART\"")) << r.out;
    EXPECT_EQ(r.out.find("tty5"), std::string::npos) << r.out;
    EXPECT_TRUE(Has(r.out, "USB ids: 1234:5678")) << r.out;
    EXPECT_TRUE(Has(r.out, "USB drive: bus path 1-4.2, 1234:5678, serial number \"00A1\", /dev/bus/usb/001/003"))
        << r.out;
    EXPECT_TRUE(Has(r.out, "USB drive: bus path 1-4.3, 1234:5678, serial number \"00B2\", /dev/bus/usb/001/004"))
        << r.out;
    EXPECT_TRUE(Has(r.out, std::string("COM2 -> ") + kAdapterLink)) << r.out;
    EXPECT_TRUE(Has(r.out, "COM1 -> /dev/ttyS0 (default)")) << r.out;
}

namespace {
// The block of lines that begins with first and goes on while the lines are indented.
std::vector<std::string> BlockOf(const std::vector<std::string>& lines, const std::string& first)
{
    std::vector<std::string> block;
    auto at = std::find(lines.begin(), lines.end(), first);
    if (at == lines.end())
        return block;
    block.push_back(*at);
    for (++at; at != lines.end() && at->rfind("  ", 0) == 0; ++at)
        block.push_back(*at);
    return block;
}

std::vector<std::string> LinesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The lines of the table: the serial devices with their indented lines, and the COM ports.
std::vector<std::string> TableLines(const std::string& text)
{
    std::vector<std::string> table;
    bool inDevice = false;
    for (const std::string& line : LinesOf(text)) {
        const bool device = line.rfind("serial port", 0) == 0;
        if (device || (inDevice && line.rfind("  ", 0) == 0) || line.find(" -> ") != std::string::npos)
            table.push_back(line);
        inDevice = device || (inDevice && line.rfind("  ", 0) == 0);
    }
    return table;
}
}

// Every kind of serial device the system lists, each with what is known of it and the
// COM ports that stand for it; a console is none of them.
TEST_F(PortsUmockdev, ThePortTableDescribesEachDeviceTheSystemLists)
{
    SetPortDevice(3, "/dev/ttyAMA0");
    SetPortDevice(4, "/dev/rfcomm1");
    SetPortDevice(5, "/dev/ttyAMA0");
    SetPortDevice(2, kAdapterLink);
    const PortTable table = GetPortTableInForce();
    for (int port = kFirstComPort; port <= kLastComPort; ++port)
        SetPortDevice(port, "");
    ASSERT_EQ(table.devicesProblem, "");

    const struct
    {
        std::vector<std::string> lines;
    } cases[] = {
        // The serial core's own devices stand between the UART and its tty.
        {{"serial port: /dev/ttyAMA0 (COM3, COM5)", "  driver: uart-pl011"}},
        {{"serial port: /dev/rfcomm0", "  driver: hci_uart_bcm"}},
        {{"serial port: /dev/rfcomm1 (COM4)"}},
        // Mapped by its stable name, not by its path.
        {{"serial port: /dev/ttyUSB0 (COM2)", std::string("  by-id: ") + kAdapterLink, "  driver: ftdi_sio",
          "  USB: 0403:6001, serial number \"A123\", product \"FT232R USB UART\""}},
    };
    const std::vector<std::string> lines = DescribeSerialDevices(table);
    for (const auto& c : cases)
        EXPECT_EQ(BlockOf(lines, c.lines.front()), c.lines) << ::testing::PrintToString(lines);
    std::vector<std::string> devices;
    for (const SerialPortInfo& device : table.devices)
        devices.push_back(device.device);
    EXPECT_EQ(devices, (std::vector<std::string>{"/dev/rfcomm0", "/dev/rfcomm1", "/dev/ttyAMA0", "/dev/ttyUSB0"}));
}

// probe without --port shows the table ports shows, line for line: the same devices
// from the same list, the same COM mapping.
TEST_F(PortsUmockdev, ProbeShowsTheTablePortsShows)
{
    std::ofstream(m_root + "/brisel/Brisel.INI")
        << "[Settings]\nPort=9\n[Ports]\nCOM2=" << kAdapterLink << "\nCOM3=/dev/ttyAMA0\nCOM6=/dev/rfcomm0\n"
        << "[USB]\nDevices=1234:5678\n";
    const Result ports = Run({"ports"});
    const Result probe = Run({"probe"});
    ASSERT_EQ(ports.status, 0) << ports.err;
    EXPECT_NE(probe.status, 2) << probe.err;
    const std::vector<std::string> table = TableLines(ports.out);
    EXPECT_EQ(TableLines(probe.out), table) << probe.out;
    for (const char* line : {"serial port: /dev/ttyAMA0 (COM3)", "serial port: /dev/rfcomm0 (COM6)",
                             "serial port: /dev/rfcomm1", "COM3 -> /dev/ttyAMA0", "COM6 -> /dev/rfcomm0",
                             "COM8 -> /dev/ttyS7 (default)"})
        EXPECT_NE(std::find(table.begin(), table.end(), line), table.end()) << line << "\n" << ports.out;
    for (const Result* r : {&ports, &probe})
        EXPECT_TRUE(Has(r->out, ComMappingAdvice())) << r->out;
}

// Each choice reaches the drive it names and no other; without one it is the
// first drive of the class, as always.
TEST_F(PortsUmockdev, APortChoosesTheDriveBySerialNumberOrSocket)
{
    struct Case
    {
        const char* port;
        const char* answer;
        CMockDrive* asked;
        CMockDrive* untouched;
    };
    // The pointers are read while the test runs, after main has built the drives; a table at
    // namespace scope would have copied null pointers. The lower-case row shows that the prefix is
    // taken in either case.
    const Case cases[] = {
        {"USB:00B2", "HRB600", g_driveB.get(), g_driveA.get()},
        {"USB@1-4.2", "RVK40", g_driveA.get(), g_driveB.get()},
        {"usb@1-4.3", "HRB600", g_driveB.get(), g_driveA.get()},
        {"USB", "RVK40", g_driveA.get(), g_driveB.get()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.port);
        // The counters run on through all the tests, so a case compares with the values just
        // before its own run.
        const int asked = c.asked->Requests(), untouched = c.untouched->Requests();
        const Result r = Run({"identify", "--port", c.port});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_NE(r.out.find(std::string("object 1 (identification): ") + c.answer), std::string::npos) << r.out;
        EXPECT_GT(c.asked->Requests(), asked);
        EXPECT_EQ(c.untouched->Requests(), untouched);
    }
    const int before = g_driveA->Requests() + g_driveB->Requests();
    const Result none = Run({"identify", "--port", "USB:NOPE"});
    EXPECT_EQ(none.status, 1);
    EXPECT_NE(none.err.find("No drive with serial number NOPE found on USB."), std::string::npos) << none.err;
    // Neither drive may be sent a request when the serial number matches none of them.
    EXPECT_EQ(g_driveA->Requests() + g_driveB->Requests(), before);
    // 1-4.9 is a well-formed bus path with nothing plugged in, hence status 1. "4.2" lacks the bus
    // number and "USB:" the serial number, so these two are refused as arguments with 2.
    const Result absent = Run({"probe", "--port", "USB@1-4.9"});
    EXPECT_EQ(absent.status, 1) << absent.out;
    EXPECT_EQ(Run({"identify", "--port", "USB@4.2"}).status, 2);
    EXPECT_EQ(Run({"identify", "--port", "USB:"}).status, 2);
}

// USB with several drives takes the first, as always, and says which, which others
// it saw and how to choose one; a choice that names a drive says nothing of it.
TEST_F(PortsUmockdev, PlainUsbSaysWhichDriveItTookAndHowToChooseAnother)
{
    const std::string said = "USB: 2 drives present; this run takes the first, USB:00A1 (USB@1-4.2); also present: "
                             "USB:00B2 (USB@1-4.3). Choose one with --port USB:SERIAL or --port USB@BUS-PORTS.\n";
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"identify", "--port", "USB"}, std::vector<std::string>{"identify"},
          std::vector<std::string>{"probe", "--port", "usb"}, std::vector<std::string>{"identify", "--port", "USB", "--json"}}) {
        SCOPED_TRACE(args.back());
        const Result r = Run(args);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_NE(r.err.find(said), std::string::npos) << r.err;
    }
    for (const char* port : {"USB:00B2", "USB@1-4.2"}) {
        const Result r = Run({"identify", "--port", port});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err.find("drives present"), std::string::npos) << r.err;
    }
}

// While ModemManager runs, a USB serial device udev does not mark for it to leave
// alone is warned of; the mark on the port or on the USB device above it is heeded.
TEST_F(PortsUmockdev, ModemManagerIsWarnedOfForAUsbPortNotMarkedForIt)
{
    const std::string tty = "/sys/devices/usb1/1-4/1-4.1/1-4.1:1.0/ttyUSB0/tty/ttyUSB0";
    const std::string usb = "/sys/devices/usb1/1-4/1-4.1";
    const auto risks = [](bool running) {
        std::string problem;
        return DescribeModemManagerRisks(ListSerialPorts(problem), running);
    };
    const std::vector<std::string> warned = risks(true);
    ASSERT_EQ(warned.size(), 1u) << ::testing::PrintToString(warned) << " (the board's UARTs are not warned of)";
    EXPECT_EQ(warned[0].rfind("ModemManager may probe /dev/ttyUSB0 with AT commands: see /", 0), 0u) << warned[0];
    EXPECT_NE(warned[0].find("/brisel/60-brisel-usb.rules"), std::string::npos) << warned[0];
    EXPECT_TRUE(risks(false).empty());
    for (const std::string& marked : {tty, usb}) {
        SCOPED_TRACE(marked);
        {
            std::lock_guard bed(g_bedMutex);
            umockdev_testbed_set_property(g_testbed, marked.c_str(), "ID_MM_DEVICE_IGNORE", "1");
        }
        EXPECT_TRUE(risks(true).empty());
        std::lock_guard bed(g_bedMutex);
        umockdev_testbed_set_property(g_testbed, marked.c_str(), "ID_MM_DEVICE_IGNORE", "0");
    }
    EXPECT_EQ(risks(true), warned);

    // What ports says is what the machine's own /proc gives.
    const Result r = Run({"ports"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find(warned[0]) != std::string::npos, IsModemManagerRunning()) << r.err;
}

TEST(ModemManagerProcess, IsFoundByTheNameOfAProcessFolder)
{
    char pattern[] = "/tmp/brisel-proc-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string proc = pattern;
    const auto process = [&](const std::string& pid, const std::string& comm) {
        std::filesystem::create_directories(proc + "/" + pid);
        std::ofstream(proc + "/" + pid + "/comm") << comm;
    };
    process("1", "systemd\n");
    process("self", "ModemManager\n");  // no process folder
    process("77", "ModemManagerX\n");
    std::filesystem::create_directories(proc + "/ModemManager");
    EXPECT_FALSE(IsModemManagerRunning(proc));
    process("4242", "ModemManager\n");
    EXPECT_TRUE(IsModemManagerRunning(proc));
    EXPECT_FALSE(IsModemManagerRunning(proc + "/missing"));
    std::filesystem::remove_all(proc);
}

int main(int argc, char** argv)
{
    return umockbed::RunSuite(
        argc, argv, g_testbed,
        [] {
            BuildTestbed();
            return true;
        },
        [] {
            {
                // Every brisel-cli has ended; the handler thread may still be leaving a call.
                std::lock_guard bed(g_bedMutex);
                g_driveA.reset();
                g_driveB.reset();
            }
        });
}
