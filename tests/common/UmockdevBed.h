#pragma once

// What the umockdev suites share: their main (the wrapper check, the bed made
// before anything looks for devices), devices added from their text form, USB
// device nodes, and a drive's usbfs pipes answered in process (URBs submitted,
// reaped and discarded as the kernel does it for libusb).

#include <gtest/gtest.h>
#include <linux/usbdevice_fs.h>
#include <umockdev.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <list>
#include <string>
#include <vector>

namespace umockbed {

using Bytes = std::vector<std::uint8_t>;

// The exit status of a suite that cannot run here.
constexpr int kSkipped = 77;

// Outside umockdev-wrapper there is no test bed to talk to.
inline bool UnderWrapper()
{
    const char* preload = std::getenv("LD_PRELOAD");
    if (!preload || !std::strstr(preload, "umockdev")) {
        std::fprintf(stderr, "not running under umockdev-wrapper: skipped\n");
        return false;
    }
    return true;
}

// The main of a umockdev suite: skipped outside the wrapper; bed made before the
// code under test first looks for devices (libusb, libudev read it then), built by
// build (false: the suite cannot run, exit 1), then the cases, then end, then the
// bed released, which removes its folder.
inline int RunSuite(int argc, char** argv, UMockdevTestbed*& bed, const std::function<bool()>& build = {},
                    const std::function<void()>& end = {})
{
    if (!UnderWrapper())
        return kSkipped;
    ::testing::InitGoogleTest(&argc, argv);
    bed = umockdev_testbed_new();
    const int result = !build || build() ? RUN_ALL_TESTS() : 1;
    if (end)
        end();
    g_clear_object(&bed);
    return result;
}

// Empty when the device went in, else umockdev's reason.
inline std::string AddFromString(UMockdevTestbed* bed, const std::string& text)
{
    GError* error = nullptr;
    umockdev_testbed_add_from_string(bed, text.c_str(), &error);
    if (!error)
        return {};
    std::string message = error->message;
    g_error_free(error);
    return message;
}

inline std::string Hex(const Bytes& bytes)
{
    std::string hex;
    for (std::uint8_t b : bytes) {
        char h[3];
        std::snprintf(h, sizeof h, "%02x", b);
        hex += h;
    }
    return hex;
}

inline Bytes DeviceDescriptor(std::uint16_t vendor, std::uint16_t product, std::uint8_t deviceClass,
                              std::uint8_t iSerial)
{
    return {18, 1, 0x00, 0x02, deviceClass, 0, 0, 64, std::uint8_t(vendor), std::uint8_t(vendor >> 8),
            std::uint8_t(product), std::uint8_t(product >> 8), 0x00, 0x01, 0, 0, iSerial, 1};
}

// A drive: one interface with bulk endpoints 0x02 and 0x82.
inline Bytes DriveDescriptors(std::uint16_t vendor, std::uint16_t product, std::uint8_t iSerial)
{
    Bytes d = DeviceDescriptor(vendor, product, 0, iSerial);
    const Bytes config = {9, 2, 32, 0, 1, 1, 0, 0x80, 50, 9, 4, 0, 0, 2, 0xFF, 0, 0, 0,
                          7, 5, 0x02, 2, 0x00, 0x02, 0, 7, 5, 0x82, 2, 0x00, 0x02, 0};
    d.insert(d.end(), config.begin(), config.end());
    return d;
}

// The node of USB device devnum on bus: /dev/bus/usb/BBB/DDD.
inline std::string UsbNode(int bus, int devnum)
{
    char node[32];
    std::snprintf(node, sizeof node, "/dev/bus/usb/%03d/%03d", bus, devnum);
    return node;
}

// USB device devnum on bus at sysfs path sys (below /sys), in umockdev's text form:
// configuration is its bConfigurationValue ("" while unconfigured), extra more
// lines of its own.
inline std::string UsbDeviceText(const std::string& sys, int bus, int devnum, const Bytes& descriptors,
                                 const std::string& configuration = "1", const std::string& extra = {})
{
    const std::string node = UsbNode(bus, devnum);
    return "P: " + sys + "\nN: " + node.substr(5) + "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: DRIVER=usb\n" +
           "E: DEVNAME=" + node + "\nE: BUSNUM=" + node.substr(13, 3) + "\nE: DEVNUM=" + node.substr(17, 3) +
           "\nA: busnum=" + std::to_string(bus) + "\\n\nA: devnum=" + std::to_string(devnum) +
           "\\n\nA: speed=480\\n\nA: bConfigurationValue=" + configuration + "\\n\n" + extra +
           "H: descriptors=" + Hex(descriptors) + "\n";
}

// USBDEVFS_GET_CAPABILITIES as a current kernel answers it.
inline void AnswerCapabilities(UMockdevIoctlClient* client, UMockdevIoctlData* arg)
{
    UMockdevIoctlData* d = umockdev_ioctl_data_resolve(arg, 0, sizeof(guint32), nullptr);
    *reinterpret_cast<guint32*>(d->data) = USBDEVFS_CAP_BULK_SCATTER_GATHER | USBDEVFS_CAP_BULK_CONTINUATION |
                                           USBDEVFS_CAP_NO_PACKET_SIZE_LIM | USBDEVFS_CAP_REAP_AFTER_DISCONNECT |
                                           USBDEVFS_CAP_ZERO_PACKET;
    umockdev_ioctl_data_unref(d);
    umockdev_ioctl_client_complete(client, 0, 0);
}

// A submitted URB with its buffer resolved into this process.
struct SubmittedUrb
{
    UMockdevIoctlData* data;  // the reference the pipes hand back when reaped
    usbdevfs_urb* urb;
    std::uint8_t* bytes;
};

// The URBs of one device between submit and reap, and the replies its IN pipe
// has still to give. The caller holds its own lock around every use.
struct CUsbfsPipes
{
    std::deque<Bytes> replies;
    std::list<UMockdevIoctlData*> pendingIn;
    std::deque<UMockdevIoctlData*> done;

    static SubmittedUrb Resolve(UMockdevIoctlData* arg)
    {
        UMockdevIoctlData* urbData = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), nullptr);
        auto* urb = reinterpret_cast<usbdevfs_urb*>(urbData->data);
        UMockdevIoctlData* buffer =
            umockdev_ioctl_data_resolve(urbData, G_STRUCT_OFFSET(usbdevfs_urb, buffer), urb->buffer_length, nullptr);
        auto* bytes = reinterpret_cast<std::uint8_t*>(buffer->data);
        umockdev_ioctl_data_unref(buffer);  // the URB keeps its buffer
        urb->status = 0;
        urb->actual_length = 0;
        return {urbData, urb, bytes};
    }

    // SUBMITURB to a drive whose bulk pipes are 0x02 (OUT) and 0x82 (IN). A control
    // transfer is answered at once by control(setup and data bytes, buffer length,
    // actual length), false for a stall; an OUT transfer is handed to out(bytes,
    // length), whose reply, if any, waits for the IN pipe; an IN transfer waits for
    // a reply; any other endpoint is EINVAL.
    template <class Control, class Out>
    void Submit(UMockdevIoctlClient* client, UMockdevIoctlData* arg, Control&& control, Out&& out)
    {
        const auto [urbData, urb, bytes] = Resolve(arg);
        if (urb->type == USBDEVFS_URB_TYPE_CONTROL) {
            int actual = 0;
            if (urb->buffer_length >= 8 && control(bytes, urb->buffer_length, actual))
                urb->actual_length = actual;
            else
                urb->status = -EPIPE;
            done.push_back(urbData);
        } else if (urb->endpoint == 0x02) {
            urb->actual_length = urb->buffer_length;
            done.push_back(urbData);
            Bytes reply = out(bytes, urb->buffer_length);
            if (!reply.empty())
                replies.push_back(std::move(reply));
        } else if (urb->endpoint == 0x82) {
            pendingIn.push_back(urbData);
        } else {
            umockdev_ioctl_data_unref(urbData);
            umockdev_ioctl_client_complete(client, -1, EINVAL);
            return;
        }
        Pump();
        umockdev_ioctl_client_complete(client, 0, 0);
    }

    // Waiting IN URBs take the replies in order.
    void Pump()
    {
        while (!pendingIn.empty() && !replies.empty()) {
            UMockdevIoctlData* in = pendingIn.front();
            pendingIn.pop_front();
            auto* inUrb = reinterpret_cast<usbdevfs_urb*>(in->data);
            Bytes& reply = replies.front();
            const int n = std::min<int>(inUrb->buffer_length, static_cast<int>(reply.size()));
            std::memcpy(inUrb->buffer, reply.data(), static_cast<std::size_t>(n));
            inUrb->actual_length = n;
            replies.pop_front();
            done.push_back(in);
        }
    }

    // REAPURB(NDELAY): the oldest finished URB, or emptyError when none is.
    void Reap(UMockdevIoctlClient* client, UMockdevIoctlData* arg, int emptyError)
    {
        if (done.empty()) {
            umockdev_ioctl_client_complete(client, -1, emptyError);
            return;
        }
        UMockdevIoctlData* urb = done.front();
        done.pop_front();
        UMockdevIoctlData* ptr = umockdev_ioctl_data_resolve(arg, 0, sizeof(gpointer), nullptr);
        umockdev_ioctl_data_set_ptr(ptr, 0, urb);
        umockdev_ioctl_data_unref(ptr);
        umockdev_ioctl_data_unref(urb);
        umockdev_ioctl_client_complete(client, 0, 0);
    }

    // DISCARDURB: a waiting IN URB ends with -ENOENT; any other is EINVAL.
    void Discard(UMockdevIoctlClient* client, UMockdevIoctlData* arg)
    {
        const gulong address = *reinterpret_cast<gulong*>(arg->data);
        for (auto it = pendingIn.begin(); it != pendingIn.end(); ++it) {
            if ((*it)->client_addr == address) {
                reinterpret_cast<usbdevfs_urb*>((*it)->data)->status = -ENOENT;
                done.push_back(*it);
                pendingIn.erase(it);
                umockdev_ioctl_client_complete(client, 0, 0);
                return;
            }
        }
        umockdev_ioctl_client_complete(client, -1, EINVAL);
    }
};

}  // namespace umockbed
