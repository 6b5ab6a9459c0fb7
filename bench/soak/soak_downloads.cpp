// The Download command, run after run, against the simulated drive with a random
// fault injected into most runs: over a pseudo-terminal (the serial transport) and
// over the simulated USB bus. Each run must end with a status the command can
// produce, within a bound, and a success must have put the image into the drive.
// Threads, descriptors and resident memory are counted before and after.
//
//   soak_downloads [--runs N] [--transport pty|usb|both] [--seed S] [--bound SECONDS] [--verbose]

#include "CSimUsbDriver.h"
#include "app/CDownloaderApp.h"
#include "app/CDownloaderDlg.h"
#include "app/Resources.h"
#include "catalogue/Catalogue.h"
#include "serial/PortDevices.h"
#include "sim/CDriveModel.h"
#include "sim/CRtuSlave.h"
#include "support/CHeadlessDesktop.h"
#include "support/CHeadlessDownloaderView.h"
#include "usb/CDeviceNotifier.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {
using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;
// The pty branch of Run binds this port number to the pseudo-terminal's path with SetPortDevice
// and sets the same number in the app's settings, so the two must agree.
constexpr int kSimPort = 3;

// Names that begin with a dot are skipped, which leaves out "." and "..". A folder that cannot be
// opened counts as 0.
int CountEntries(const char* folder)
{
    int n = 0;
    if (DIR* dir = ::opendir(folder)) {
        while (const dirent* e = ::readdir(dir))
            n += e->d_name[0] != '.';
        ::closedir(dir);
    }
    return n;
}
int CountThreads() { return CountEntries("/proc/self/task"); }
// The descriptor of the listing itself is one of them, before and after alike.
int CountDescriptors() { return CountEntries("/proc/self/fd"); }

// Finds the "VmRSS:" line and parses from its seventh character; strtol skips the blanks and stops
// at the unit. Gives -1 if there is no such line.
long ResidentKiB()
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

// The status texts the Download command can end with, for the model used here.
const std::set<std::string>& PossibleStatuses()
{
    // main looks a run's status up by exact match, so each text must agree byte for byte, line
    // break and quotes included. A text missing here makes the run count as failed.
    static const std::set<std::string> texts = {
        "Success on download!",
        "Fail on download!",
        "Fail on communication port!",
        "USB port busy or invalid",
        "Fail on Read Identification",
        "Invalid firmware",
        "Firmware incompatible to \"RVK40\"",
        "This file is not compatible with this \nhardware revision!",
        "Incomplete files transferred!",
    };
    return texts;
}

// The image is 1 to 12288 bytes long, never empty. One draw is spent per byte, so the size also
// shifts what later draws from the same generator yield.
Bytes RandomImage(std::mt19937& rng)
{
    std::uniform_int_distribution<int> size(1, 12 * 1024);
    Bytes image(static_cast<std::size_t>(size(rng)));
    for (auto& b : image)
        b = static_cast<std::uint8_t>(rng());
    return image;
}

// A random fault for a run of about `requests` requests; none in about a third of runs.
std::vector<DriveFaultRule> RandomFaults(std::mt19937& rng, unsigned requests, bool usb)
{
    std::vector<DriveFaultRule> rules;
    // Nine equally likely values: 0 to 5 are cast to a DriveFault, while 6, 7 and 8 leave the rule
    // list empty.
    std::uniform_int_distribution<int> pick(0, 8);
    const int kind = pick(rng);
    if (kind >= 6)
        return rules;
    DriveFaultRule rule;
    rule.kind = static_cast<DriveFault>(kind);
    if (usb && rule.kind == DriveFault::BadCrc)
        rule.kind = DriveFault::NoAnswer;  // there is no CRC on USB
    const bool blocksOnly = rule.kind == DriveFault::RefuseBlock || rule.kind == DriveFault::RefusePage;
    // For 136 requests the two refuse kinds start at 1 to 34, the others at 1 to 136. The max
    // keeps the modulus above zero when requests is below 4.
    rule.first = 1 + rng() % (blocksOnly ? std::max(1u, requests / 4) : requests);
    rule.count = 1 + rng() % 3;
    rules.push_back(rule);
    return rules;
}

// What main needs to judge one run. The time covers OnDownload alone, not the set-up, and the
// fault text serves only as a label in the messages.
struct RunResult
{
    std::string status;
    bool imageInDrive = false;
    double seconds = 0;
    std::string fault;
};

// Holds the desktop and the one random generator that all runs share. Since each run goes on where
// the last stopped drawing, repeating the choices of run 57 takes the same seed, the same
// transport and all the runs before it.
class CSoak
{
public:
    explicit CSoak(unsigned seed) : m_rng(seed)
    {
        m_desktop.SetKeepEvents(false);
        SetDesktop(&m_desktop);
        theApp() = CDownloaderApp();
    }
    // The global pointer is withdrawn here, before the member it points to is destroyed.
    ~CSoak() { SetDesktop(nullptr); }

    // Sets up the settings, image, dialog and simulated drive, runs the download on the calling
    // thread, then reads the outcome before taking the transport down. The order of random draws
    // is part of what a seed reproduces, so a new draw changes every later choice.
    RunResult Run(bool usb)
    {
        CDownloaderApp& app = theApp();
        app.m_comm = CommSettings{};
        app.m_comm.port = usb ? kUsbPort : kSimPort;
        app.m_comm.baudRate = 38400;
        app.m_comm.parity = 2;
        app.m_comm.dataBits = 8;
        app.m_comm.stopBits = 0;

        const Bytes image = RandomImage(m_rng);
        // An estimate used to place the fault: one request per 32 bytes plus 8 more. A 1-byte
        // image gives 8, the largest one 392.
        const unsigned requests = 8 + static_cast<unsigned>(image.size() / 32);
        DriveOptions options;
        const bool wrongDrive = m_rng() % 20 == 0;  // now and then the wrong drive is connected
        options.object1 = wrongDrive ? "MXT40" : "RVK40";
        options.mode = DriveMode::Bootloader;
        options.faults = RandomFaults(m_rng, requests, usb);
        RunResult result;
        // Indexed by the numeric value of DriveFault, so the order must follow that enum. A label
        // reads, for example, "no-answer@12", the number being the rule's first request.
        static const char* const kinds[] = {"no-answer", "partial", "bad-crc", "exception", "refuse-block", "refuse-page"};
        result.fault = options.faults.empty() ? "none"
                                              : std::string(kinds[static_cast<int>(options.faults[0].kind)]) + "@" +
                                                    std::to_string(options.faults[0].first);
        if (wrongDrive)
            result.fault += "+wrong-drive";

        CHeadlessDownloaderView view;
        CDownloaderDlg dlg(view);
        dlg.OnInitDialog(nullptr);
        app.m_nEquipment = Equipment::RVK40;
        dlg.SelectEquipment(Equipment::RVK40);
        // The image goes straight into the dialog, so no firmware file is opened in a run.
        dlg.m_FirmwareImage = image;
        dlg.m_FirmwareName = "RVK40";

        // Declared ahead of the slave and the bus because both use the model: locals are destroyed
        // in reverse order, so the model outlives them on every way out.
        std::unique_ptr<CDriveModel> model;
        std::unique_ptr<CRtuSlave> slave;
        std::unique_ptr<CSimUsbDriver> bus;
        std::thread pull;
        std::atomic<bool> runDone{false};
        std::mutex pullMutex;
        std::condition_variable pullCv;
        if (usb) {
            bus = std::make_unique<CSimUsbDriver>();
            SetUsbDriver(bus.get());
            // In one USB run of ten the drive starts in application mode and re-enters by
            // reattaching. Both options must be set before the model is built from them.
            const bool reattach = m_rng() % 10 == 0;
            if (reattach) {
                options.mode = DriveMode::Application;
                options.entry = DriveEntry::Reattach;
            }
            model = std::make_unique<CDriveModel>(options);
            SimUsbDriveSetup setup;
            CDriveModel* m = model.get();
            setup.responder = [m](const std::uint8_t* pdu, std::size_t n) { return m->HandlePdu(pdu, n); };
            // Each of the three bus faults comes up in one run of twelve, on top of any fault the
            // model already has; the other nine values add none.
            switch (m_rng() % 12) {
            case 0: setup.faults.writeTimesOut = true; result.fault += "+write-timeout"; break;
            case 1: setup.faults.unplugOnWrite = true; result.fault += "+unplug"; break;
            case 2: setup.faults.replyDelayMs = 1 + m_rng() % 30; result.fault += "+slow"; break;
            default: break;
            }
            const int drive = bus->AttachDrive(setup);
            if (reattach) {
                CSimUsbDriver* b = bus.get();
                const unsigned back = m_rng() % 100;
                // The callback needs the drive number, which AttachDrive returns only after the
                // model exists to answer for it, so the options are set a second time. It captures
                // by value because this block's locals are gone when the download runs.
                model->SetOptions([&] {
                    DriveOptions o = options;
                    o.onReattach = [b, drive, back] { b->ScheduleReplug(drive, 0, back); };
                    return o;
                }());
                result.fault += "+reattach";
            }
        } else {
            model = std::make_unique<CDriveModel>(options);
            slave = std::make_unique<CRtuSlave>(*model, RtuOptions{});
            std::string path;
            if (!slave->OpenPty(path)) {
                std::fprintf(stderr, "soak: cannot open a pseudo-terminal\n");
                std::exit(2);
            }
            SetPortDevice(kSimPort, path);
            slave->Start();
            if (m_rng() % 15 == 0) {
                // The adapter is pulled out during the run.
                const unsigned after = m_rng() % 200;
                CRtuSlave* s = slave.get();
                // The slave pointer and the delay are copied since they go out of scope before the
                // thread ends; the mutex, condition and flag are referenced and last until the
                // join.
                pull = std::thread([&, s, after] {
                    // wait_for returns false only if the delay, 0 to 199 ms, passes with the run
                    // still going. The lock is held during Hangup, so the flag below cannot be set
                    // halfway through it.
                    std::unique_lock lock(pullMutex);
                    if (!pullCv.wait_for(lock, std::chrono::milliseconds(after), [&] { return runDone.load(); }))
                        s->Hangup();
                });
                result.fault += "+hangup";
            }
        }

        const auto start = Clock::now();
        dlg.OnDownload();
        result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
        {
            // Setting the flag under the mutex keeps the pull thread from missing the wake-up
            // between testing the flag and going to sleep.
            std::lock_guard lock(pullMutex);
            runDone = true;
        }
        pullCv.notify_all();
        // Must come before slave.reset(), because the thread holds a raw pointer to the slave.
        if (pull.joinable())
            pull.join();

        result.status = view.GetItemText(IDC_STATUS);
        const Bytes memory = model->Memory();
        // Only the start of the drive's memory is compared, as it may be larger than the image.
        // The size test comes first so that std::equal cannot read past the end.
        result.imageInDrive = memory.size() >= image.size() && std::equal(image.begin(), image.end(), memory.begin());
        if (usb) {
            // The global driver pointer is cleared before the bus it refers to is destroyed.
            SetUsbDriver(nullptr);
            bus.reset();
        } else {
            slave.reset();
            SetPortDevice(kSimPort, "");
        }
        return result;
    }

private:
    CHeadlessDesktop m_desktop;
    std::mt19937 m_rng;
};
}

int main(int argc, char** argv)
{
    int runs = 1000;
    std::string transport = "both";
    // Random unless --seed is given; the summary prints it so that a run can be repeated.
    unsigned seed = static_cast<unsigned>(std::random_device{}());
    double bound = 120;
    bool verbose = false;
    for (int i = 1; i < argc; ++i)
        if (!std::strcmp(argv[i], "--verbose"))
            verbose = true;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--runs"))
            runs = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--transport"))
            transport = argv[i + 1];
        else if (!std::strcmp(argv[i], "--seed"))
            seed = static_cast<unsigned>(std::strtoul(argv[i + 1], nullptr, 10));
        else if (!std::strcmp(argv[i], "--bound"))
            bound = std::atof(argv[i + 1]);
    }
    if (transport != "pty" && transport != "usb" && transport != "both") {
        std::fprintf(stderr, "soak: --transport is pty, usb or both\n");
        return 2;
    }

    // A run that hangs is caught here, not by whoever waits for the soak.
    std::atomic<long long> runStartedMs{-1};
    std::atomic<bool> finished{false};
    // Polls every 200 ms, so a hung run ends at most about that much after the bound. _Exit skips
    // destructors and exit handlers, which could themselves block on the stuck run.
    std::thread watchdog([&] {
        while (!finished) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            const long long s = runStartedMs.load();
            const long long now =
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
            if (s >= 0 && now - s > bound * 1000) {
                std::fprintf(stderr, "soak: a run took longer than %.0f s\n", bound);
                std::_Exit(1);
            }
        }
    });

    CSoak soak(seed);
    // Taken once the watchdog is running and the desktop is set, so that both belong to the
    // baseline.
    const int threadsBefore = CountThreads();
    const int fdsBefore = CountDescriptors();
    const long rssBefore = ResidentKiB();
    long rssWarm = rssBefore;
    // Memory is compared from here on: the first runs fill the allocator's pools.
    const int warmRuns = std::max(1, runs / 10);
    std::map<std::string, int> statuses;
    int failures = 0;
    double longest = 0, total = 0;
    for (int i = 0; i < runs; ++i) {
        // With "both", even runs use the pseudo-terminal and odd runs USB.
        const bool usb = transport == "usb" || (transport == "both" && i % 2 == 1);
        runStartedMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
        const RunResult r = soak.Run(usb);
        runStartedMs = -1;
        ++statuses[r.status];
        // Only reported; the bound itself is enforced by the watchdog.
        longest = std::max(longest, r.seconds);
        total += r.seconds;
        const bool known = PossibleStatuses().count(r.status) != 0;
        // A claim of success needs the image in the drive. Any other status passes this test, even
        // if the image did arrive.
        const bool successHolds = r.status != "Success on download!" || r.imageInDrive;
        if (verbose)
            std::fprintf(stderr, "run %d %s fault %s: %.2f s \"%s\"\n", i, usb ? "usb" : "pty", r.fault.c_str(),
                         r.seconds, r.status.c_str());
        if (!known || !successHolds) {
            ++failures;
            std::fprintf(stderr, "run %d (%s, fault %s): status \"%s\"%s\n", i, usb ? "usb" : "pty", r.fault.c_str(),
                         r.status.c_str(), successHolds ? "" : " but the drive does not hold the image");
        }
        if (i + 1 == warmRuns)
            rssWarm = ResidentKiB();
    }
    // Timer threads of the simulated bus and the notifier end soon after their run.
    int threadsAfter = CountThreads();
    // Waits at most 50 times 20 ms, one second in all, and stops as soon as the count is back to
    // the baseline.
    for (int i = 0; i < 50 && threadsAfter > threadsBefore; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        threadsAfter = CountThreads();
    }
    const int fdsAfter = CountDescriptors();
    const long rssAfter = ResidentKiB();
    // Only now may the watchdog end: it was counted in the thread baseline, so joining it earlier
    // would make the counts differ.
    finished = true;
    watchdog.join();

    std::printf("soak: %d downloads (%s), seed %u, %.1f s in all, longest run %.2f s (bound %.0f s)\n", runs,
                transport.c_str(), seed, total, longest, bound);
    for (const auto& [text, n] : statuses) {
        std::string shown = text;
        // Shows line breaks as a backslash and an n, keeping each status on one line. The
        // replacement holds no line break, so the search comes to an end.
        for (std::size_t p; (p = shown.find('\n')) != std::string::npos;)
            shown.replace(p, 1, "\\n");
        std::printf("  %5d  \"%s\"\n", n, shown.c_str());
    }
    std::printf("  threads before %d after %d; descriptors before %d after %d\n", threadsBefore, threadsAfter,
                fdsBefore, fdsAfter);
    std::printf("  resident KiB at start %ld, after %d runs %ld, at end %ld\n", rssBefore, warmRuns, rssWarm,
                rssAfter);
    // Any difference fails the soak, a lower count as well as a higher one.
    const bool leaked = threadsAfter != threadsBefore || fdsAfter != fdsBefore;
    const bool grew = rssAfter - rssWarm > 4096;
    // The exit code is 1 for a failed soak or a run over the bound, 2 for a bad transport or no
    // pseudo-terminal, and 0 for a pass.
    if (failures || leaked || grew) {
        std::printf("soak: FAILED (%d bad runs%s%s)\n", failures, leaked ? ", threads or descriptors leaked" : "",
                    grew ? ", memory grew more than 4 MiB after warm-up" : "");
        return 1;
    }
    std::printf("soak: passed\n");
    return 0;
}
