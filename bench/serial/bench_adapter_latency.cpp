// What a USB serial adapter's latency timer costs a download, and what asking its
// driver for low latency wins back. The link talks to /dev/ttyUSB0 of a umockdev
// test bed, whose serial ioctls are answered as the FTDI driver does; a relay thread
// carries the bytes between that tty and brisel-drive-sim (paced at 38400 baud, 8E1)
// and holds the drive's answers until the adapter's latency timer next expires: every
// 16 ms, or every 1 ms once the low-latency request has reached the driver. Image
// downloads with a driver that refuses the request, with one that honours it (the
// timer as the chip runs it, and spread over the timer's period: the mean over the
// drives' turnarounds), and through an adapter without latency (what the relay and the
// test bed cost by themselves), each against the wire time of its bytes. Runs itself
// under umockdev-wrapper.
//
//   bench_adapter_latency [--kib N] [--sim PATH]

#include "catalogue/Catalogue.h"
#include "link/CModbusLink.h"
#include "serial/PortDevices.h"
#include "serial/PortLock.h"
#include "support/CHeadlessDesktop.h"

#include "../common/SimProcess.h"
#include "../common/WireBytes.h"

#include <linux/serial.h>
#include <umockdev.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <random>
#include <string>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {
using Clock = std::chrono::steady_clock;
constexpr unsigned kBaud = 38400;
constexpr unsigned kCharBits = 11;
constexpr const char* kNode = "/dev/ttyUSB0";
// What the chip sends at once, latency or not: one USB packet's payload.
constexpr std::size_t kPacketPayload = 62;

std::atomic<bool> g_honours{false};
std::atomic<bool> g_lowLatency{false};
// An adapter without any latency: what the relay and the test bed cost by themselves.
std::atomic<bool> g_noLatency{false};
// Where an answer lands in the timer's period depends on the drive's turnaround, which
// the simulator keeps the same for every block: with the timer as a clock, one
// turnaround is measured, the best or the worst of them. Spread, each answer lands at
// a random point of the period instead, which is the mean over all turnarounds.
std::atomic<bool> g_spreadPhase{false};

gboolean OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer)
{
    const gulong request = umockdev_ioctl_client_get_request(client);
    if (request != TIOCGSERIAL && request != TIOCSSERIAL) {
        int error = 0;
        const int result = umockdev_ioctl_client_execute(client, &error, nullptr);
        umockdev_ioctl_client_complete(client, result, error);
        return TRUE;
    }
    UMockdevIoctlData* data =
        umockdev_ioctl_data_resolve(umockdev_ioctl_client_get_arg(client), 0, sizeof(serial_struct), nullptr);
    serial_struct serial{};
    std::memcpy(&serial, data->data, sizeof serial);
    int result = 0;
    int error = 0;
    if (request == TIOCGSERIAL) {
        serial = {};
        serial.flags = g_lowLatency.load() ? ASYNC_LOW_LATENCY : 0;
        std::memcpy(data->data, &serial, sizeof serial);
    } else if (g_honours.load()) {
        g_lowLatency.store(serial.flags & ASYNC_LOW_LATENCY);
    } else {
        result = -1;
        error = EPERM;
    }
    umockdev_ioctl_data_unref(data);
    umockdev_ioctl_client_complete(client, result, error);
    return TRUE;
}

// The next expiry of the adapter's latency timer after now. The chip restarts the
// timer with every packet it sends and sends one (status alone, when it has no data)
// each time it expires, so it runs as a clock of its own: what arrives waits for its
// next tick, up to the whole latency.
Clock::time_point NextTick(Clock::time_point epoch, Clock::time_point now, std::minstd_rand& random)
{
    const Clock::duration period =
        g_noLatency.load() ? Clock::duration::zero() : std::chrono::milliseconds(g_lowLatency.load() ? 1 : 16);
    if (period == Clock::duration::zero())
        return now;
    if (g_spreadPhase.load())
        return now + Clock::duration(std::uniform_int_distribution<Clock::rep>(0, period.count() - 1)(random));
    return epoch + ((now - epoch) / period + 1) * period;
}

// The adapter: requests go on at once, answers wait for the latency timer.
void Relay(int link, int drive, int stop)
{
    // The adapter's timer is exact; the default 50 us timer slack would stretch every hold.
    ::prctl(PR_SET_TIMERSLACK, 1UL);
    std::vector<std::uint8_t> held;
    const Clock::time_point epoch = Clock::now();
    std::minstd_rand random(20);
    Clock::time_point due{};
    for (;;) {
        int timeout = -1;
        if (!held.empty())
            timeout = static_cast<int>(std::max<long long>(
                0, std::chrono::duration_cast<std::chrono::microseconds>(due - Clock::now()).count() / 1000));
        pollfd fds[3] = {{stop, POLLIN, 0}, {link, POLLIN, 0}, {drive, POLLIN, 0}};
        ::poll(fds, 3, timeout);
        if (fds[0].revents)
            return;
        std::uint8_t buf[512];
        if (fds[1].revents & POLLIN) {
            const ssize_t n = ::read(link, buf, sizeof buf);
            if (n > 0 && ::write(drive, buf, static_cast<std::size_t>(n)) != n)
                return;
        }
        if (fds[2].revents & POLLIN) {
            const ssize_t n = ::read(drive, buf, sizeof buf);
            if (n > 0) {
                if (held.empty())
                    due = NextTick(epoch, Clock::now(), random);
                held.insert(held.end(), buf, buf + n);
            }
        }
        if (!held.empty() && (Clock::now() >= due || held.size() >= kPacketPayload)) {
            if (::write(link, held.data(), held.size()) != static_cast<ssize_t>(held.size()))
                return;
            held.clear();
        }
        if (fds[1].revents & (POLLHUP | POLLERR))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));  // no one on the link's side yet
    }
}

// One download through the adapter; its elapsed seconds, or -1 when it failed.
double Download(const std::string& simProgram, int kib, int link)
{
    Sim sim = StartSim(simProgram, {"--model", "RVK40", "--pace", std::to_string(kBaud), "--char-bits",
                                    std::to_string(kCharBits)});
    const int drive = sim.device.empty() ? -1 : ::open(sim.device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (drive < 0) {
        StopSim(sim);
        return -1;
    }
    termios tio{};
    ::tcgetattr(drive, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(drive, TCSANOW, &tio);
    const int stop = ::eventfd(0, EFD_CLOEXEC);
    std::thread relay(Relay, link, drive, stop);

    std::vector<BYTE> image(static_cast<std::size_t>(kib) * 1024);
    for (std::size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<BYTE>(i * 7 + (i >> 8));
    double elapsed = -1;
    {
        CModbusLink port(1);
        if (port.Open(1, nullptr, 512, 512) && port.Configure(kBaud, 8, 0, 2, 100)) {
            const Clock::time_point start = Clock::now();
            if (port.DownloadImage(image, Equipment::RVK40, FALSE))
                elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        }
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(stop, &one, sizeof one);
    relay.join();
    ::close(stop);
    ::close(drive);
    StopSim(sim);
    return elapsed;
}
}

int main(int argc, char** argv)
{
    int kib = 8;
    std::string simProgram = BRISEL_DRIVE_SIM;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--kib"))
            kib = std::max(1, std::atoi(argv[i + 1]));
        else if (!std::strcmp(argv[i], "--sim"))
            simProgram = argv[i + 1];
    }
    const char* preload = std::getenv("LD_PRELOAD");
    if (!preload || !std::strstr(preload, "umockdev")) {
        std::vector<char*> args{const_cast<char*>("umockdev-wrapper")};
        for (int i = 0; i < argc; ++i)
            args.push_back(argv[i]);
        args.push_back(nullptr);
        ::execvp("umockdev-wrapper", args.data());
        std::fprintf(stderr, "cannot run umockdev-wrapper: %s\n", std::strerror(errno));
        return 1;
    }

    // Lock files in a folder of the run's own: the tty is the test bed's, not the machine's.
    char locks[] = "/tmp/brisel-bench-locks-XXXXXX";
    if (!::mkdtemp(locks))
        return 1;
    SetPortLockFolder(locks);
    UMockdevTestbed* bed = umockdev_testbed_new();
    GError* error = nullptr;
    umockdev_testbed_add_from_string(bed,
                                     "P: /devices/usb1/1-2/1-2:1.0/ttyUSB0\nE: SUBSYSTEM=usb-serial\n"
                                     "E: DRIVER=ftdi_sio\nA: latency_timer=16\n\n"
                                     "P: /devices/usb1/1-2/1-2:1.0/ttyUSB0/tty/ttyUSB0\nN: ttyUSB0\n"
                                     "E: SUBSYSTEM=tty\nE: DEVNAME=/dev/ttyUSB0\nE: MAJOR=188\nE: MINOR=0\n"
                                     "A: dev=188:0\n",
                                     &error);
    UMockdevIoctlBase* handler = umockdev_ioctl_base_new();
    g_signal_connect(handler, "handle-ioctl", G_CALLBACK(OnIoctl), nullptr);
    if (error || !umockdev_testbed_attach_ioctl(bed, kNode, handler, &error)) {
        std::fprintf(stderr, "test bed: %s\n", error ? error->message : "?");
        return 1;
    }
    const int link = umockdev_testbed_get_dev_fd(bed, kNode);
    CHeadlessDesktop desktop;
    desktop.SetKeepEvents(false);
    SetDesktop(&desktop);
    SetPortDevice(1, kNode);

    const double wire = static_cast<double>(WireBytes(kib * 1024)) * kCharBits / kBaud;
    g_honours.store(false);
    g_lowLatency.store(false);
    const double refused = Download(simProgram, kib, link);
    g_honours.store(true);
    g_lowLatency.store(false);
    const double honoured = Download(simProgram, kib, link);
    g_spreadPhase.store(true);
    const double spread = Download(simProgram, kib, link);
    g_spreadPhase.store(false);
    g_noLatency.store(true);
    const double none = Download(simProgram, kib, link);

    std::printf("adapter latency: image download, %d KiB at %u baud 8E1, answers held for the adapter's latency\n",
                kib, kBaud);
    std::printf("  wire time of its bytes: %.3f s\n", wire);
    std::printf("  no latency (the relay alone): %.3f x wire time, %.3f s\n", none / wire, none);
    std::printf("  low latency refused (16 ms): %.3f x wire time, %.3f s\n", refused / wire, refused);
    std::printf("  low latency honoured (1 ms), this turnaround: %.3f x wire time, %.3f s\n", honoured / wire,
                honoured);
    std::printf("  low latency honoured (1 ms), mean over turnarounds: %.3f x wire time, %.3f s  (target <= 1.1)\n",
                spread / wire, spread);
    SetDesktop(nullptr);
    umockdev_testbed_detach_ioctl(bed, kNode, nullptr);
    g_object_unref(handler);
    g_object_unref(bed);
    std::filesystem::remove_all(locks);
    return refused > 0 && honoured > 0 && spread > 0 && none > 0 ? 0 : 1;
}
