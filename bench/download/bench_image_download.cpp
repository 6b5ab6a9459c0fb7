// Wire efficiency of the image download: DownloadImage of a whole image through
// CModbusLink into brisel-drive-sim, paced at 38400 baud with 11-bit characters (8E1)
// and no processing time of its own. Every request and response byte of the run is
// counted; their wire time over the elapsed time tells how much of the line the
// program leaves idle between exchanges (1.0 = none). Also prints the CPU time per
// wall second: a wait that spun would show it.
//
//   bench_image_download [--kib N] [--baud B] [--sim PATH]

#include "catalogue/Catalogue.h"
#include "link/CModbusLink.h"
#include "serial/PortDevices.h"
#include "support/CHeadlessDesktop.h"

#include "../common/SimProcess.h"
#include "../common/WireBytes.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>


namespace {
using Clock = std::chrono::steady_clock;
constexpr unsigned kCharBits = 11;

Sim StartSim(const std::string& program, unsigned baud)
{
    return ::StartSim(program, std::vector<std::string>{"--model", "RVK40", "--pace", std::to_string(baud), "--char-bits", std::to_string(kCharBits)});
}


double CpuSeconds()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

}

int main(int argc, char** argv)
{
    int kib = 256;
    unsigned baud = 38400;
    std::string simPath = BRISEL_DRIVE_SIM;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--kib"))
            kib = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--baud"))
            baud = static_cast<unsigned>(std::atoi(argv[i + 1]));
        else if (!std::strcmp(argv[i], "--sim"))
            simPath = argv[i + 1];
    }
    if (kib <= 0 || baud == 0) {
        std::fprintf(stderr, "usage: bench_image_download [--kib N] [--baud B] [--sim PATH]\n");
        return 2;
    }

    Sim sim = StartSim(simPath, baud);
    if (sim.device.empty()) {
        std::fprintf(stderr, "cannot start %s\n", simPath.c_str());
        return 1;
    }
    CHeadlessDesktop desktop;
    desktop.SetKeepEvents(false);
    SetDesktop(&desktop);

    const int n = kib * 1024;
    std::vector<BYTE> image(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        image[static_cast<std::size_t>(i)] = static_cast<BYTE>(i * 7 + (i >> 8));

    SetPortDevice(1, sim.device);
    CModbusLink link(1);
    int status = 0;
    if (!link.Open(1, nullptr, 512, 512) || !link.Configure(baud, 8, 0, 2, 100)) {
        std::fprintf(stderr, "cannot open %s\n", sim.device.c_str());
        status = 1;
    } else {
        const double cpu0 = CpuSeconds();
        const Clock::time_point start = Clock::now();
        const BOOL ok = link.DownloadImage(image, Equipment::RVK40, FALSE);
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        const double cpu = CpuSeconds() - cpu0;
        const long bytes = WireBytes(n);
        const double wire = static_cast<double>(bytes) * kCharBits / baud;
        std::printf("image download, %d KiB at %u baud, %u-bit characters: %s\n", kib, baud, kCharBits,
                    ok ? "accepted" : "FAILED");
        std::printf("  bytes on the line      %ld\n", bytes);
        std::printf("  wire time              %.3f s\n", wire);
        std::printf("  elapsed                %.3f s\n", elapsed);
        std::printf("  wire time / elapsed    %.4f   (target >= 0.95)\n", wire / elapsed);
        std::printf("  CPU time / elapsed     %.4f\n", cpu / elapsed);
        status = ok ? 0 : 1;
    }
    link.Close();
    SetDesktop(nullptr);
    StopSim(sim);
    return status;
}
