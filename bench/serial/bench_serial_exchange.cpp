// Per-exchange cost of the serial link: N data-block exchanges (0x42, 32 bytes)
// through CModbusLink against brisel-drive-sim on an unpaced pty, and the same
// frames through libmodbus against the same simulator, in alternating turns. Prints
// both medians and CPU times per exchange, their ratios, and the CPU time per wall
// second of our run on a paced line (a spinning wait would give 1.0).
//
//   bench_serial_exchange [--count N] [--paced-count N] [--sim PATH]

#include "link/CModbusLink.h"
#include "link/frame/ModbusFrame.h"
#include "serial/PortDevices.h"
#include "support/CHeadlessDesktop.h"

#include "../common/SimProcess.h"

#include <modbus/modbus.h>

#include <algorithm>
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

// A pace of 0 leaves the option out, which starts the drive unpaced.
Sim StartSim(const std::string& program, unsigned pace = 0)
{
    std::vector<std::string> options{"--model", "RVK40"};
    if (pace) {
        options.push_back("--pace");
        options.push_back(std::to_string(pace));
    }
    return ::StartSim(program, std::move(options));
}


// Sorts its own copy, so the caller's times stay in order. An even count gives the upper of the
// two middle values: 1, 2, 3, 4 gives 3. No times give 0.
double Median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double CpuSeconds()
{
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec + u.ru_stime.tv_usec / 1e6;
}

std::vector<std::uint8_t> Block()
{
    std::vector<std::uint8_t> block(32);
    for (int i = 0; i < 32; ++i)
        block[i] = static_cast<std::uint8_t>(i);
    return block;
}

// What one side's runs add up to: every round trip, and the CPU of all its threads.
struct Side
{
    std::vector<double> times;
    double cpu = 0;
    double wall = 0;
    bool failed = false;
    double CpuPerExchange() const { return times.empty() ? 0 : cpu / static_cast<double>(times.size()) * 1e6; }
};

// N block exchanges through the link.
void RunLink(const std::string& device, int count, Side& side)
{
    const std::vector<std::uint8_t> block = Block();
    SetPortDevice(1, device);
    CModbusLink link(1);
    if (!link.Open(1, nullptr, 512, 512) || !link.Configure(38400, 8, 0, 2, 1000)) {
        std::fprintf(stderr, "cannot open %s\n", device.c_str());
        side.failed = true;
        return;
    }
    BYTE status;
    link.PreparePage(TRUE, 1, 0, 0x1000000, status);
    const double cpu0 = CpuSeconds();
    const auto wall0 = Clock::now();
    for (int i = 0; i < count; ++i) {
        const auto t0 = Clock::now();
        if (!link.WriteBlock(0x42, block.data(), 32)) {
            std::fprintf(stderr, "exchange %d failed (%d)\n", i, link.GetError());
            side.failed = true;
            break;
        }
        side.times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    side.wall += std::chrono::duration<double>(Clock::now() - wall0).count();
    side.cpu += CpuSeconds() - cpu0;
}

// The same frames through libmodbus against the same drive.
void RunLibmodbus(const std::string& device, int count, Side& side)
{
    modbus_t* ctx = modbus_new_rtu(device.c_str(), 38400, 'N', 8, 1);
    if (!ctx || modbus_connect(ctx) != 0) {
        std::fprintf(stderr, "libmodbus cannot open %s: %s\n", device.c_str(), modbus_strerror(errno));
        if (ctx)
            modbus_free(ctx);
        side.failed = true;
        return;
    }
    modbus_set_slave(ctx, 1);
    modbus_set_response_timeout(ctx, 1, 0);
    const std::vector<std::uint8_t> block = Block();
    std::vector<std::uint8_t> request = {0x01, 0x42, 0x00, 32};
    request.insert(request.end(), block.begin(), block.end());
    std::uint8_t reply[MODBUS_RTU_MAX_ADU_LENGTH];
    const double cpu0 = CpuSeconds();
    const auto wall0 = Clock::now();
    for (int i = 0; i < count; ++i) {
        const auto t0 = Clock::now();
        if (modbus_send_raw_request(ctx, request.data(), static_cast<int>(request.size())) < 0 ||
            modbus_receive_confirmation(ctx, reply) < 0) {
            std::fprintf(stderr, "libmodbus exchange %d failed: %s\n", i, modbus_strerror(errno));
            side.failed = true;
            break;
        }
        side.times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    side.wall += std::chrono::duration<double>(Clock::now() - wall0).count();
    side.cpu += CpuSeconds() - cpu0;
    modbus_close(ctx);
    modbus_free(ctx);
}
}

int main(int argc, char** argv)
{
    int count = 5000;
    int pacedCount = 200;
    std::string simProgram = BRISEL_DRIVE_SIM;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--count") == 0)
            count = std::max(1, std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--paced-count") == 0)
            pacedCount = std::max(1, std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--sim") == 0)
            simProgram = argv[i + 1];
    }
    Sim sim = StartSim(simProgram);
    if (sim.device.empty()) {
        std::fprintf(stderr, "cannot start %s\n", simProgram.c_str());
        return 1;
    }

    // Both sides in turns of a tenth each, so that what else the machine does in the
    // meantime falls on both alike.
    CHeadlessDesktop desktop;
    desktop.SetKeepEvents(false);
    Side ours;
    Side theirs;
    constexpr int kRounds = 50;
    for (int round = 0; round < kRounds && !ours.failed && !theirs.failed; ++round) {
        const int n = count / kRounds + (round < count % kRounds ? 1 : 0);
        SetDesktop(&desktop);
        RunLink(sim.device, n, ours);
        SetDesktop(nullptr);
        RunLibmodbus(sim.device, n, theirs);
    }
    StopSim(sim);

    // CPU while the link waits on a real line: the drive paced at 38400 baud, 8E1.
    double pacedCpu = 0;
    std::vector<double> paced;
    Sim slow = StartSim(simProgram, 38400);
    if (!slow.device.empty()) {
        SetDesktop(&desktop);
        Side side;
        RunLink(slow.device, pacedCount, side);
        paced = side.times;
        pacedCpu = side.wall > 0 ? side.cpu / side.wall : 0;
        SetDesktop(nullptr);
    }
    StopSim(slow);

    const double a = Median(ours.times);
    const double b = Median(theirs.times);
    const double ca = ours.CpuPerExchange();
    const double cb = theirs.CpuPerExchange();
    std::printf("serial exchange (0x42, 32 bytes, unpaced pty), %d exchanges each, in %d turns\n", count, kRounds);
    std::printf("  CModbusLink   median %8.1f us  CPU %6.1f us per exchange  (%zu done)\n", a, ca, ours.times.size());
    std::printf("  libmodbus     median %8.1f us  CPU %6.1f us per exchange  (%zu done)\n", b, cb, theirs.times.size());
    std::printf("  ratio ours/libmodbus %.3f  (target <= 1.05)\n", b > 0 ? a / b : 0.0);
    std::printf("  CPU per exchange ours/libmodbus %.3f  (target <= 1.5)\n", cb > 0 ? ca / cb : 0.0);
    std::printf("  CPU per wall second, unpaced  %.3f  (the line never waits: all of it is work)\n",
                ours.wall > 0 ? ours.cpu / ours.wall : 0.0);
    std::printf("paced at 38400 baud 8E1, %zu exchanges, median %.1f us\n", paced.size(), Median(paced));
    std::printf("  CPU per wall second, paced    %.4f  (target <= 0.05; a spinning wait gives 1.0)\n", pacedCpu);
    return ours.times.size() == static_cast<std::size_t>(count) && theirs.times.size() == static_cast<std::size_t>(count)
               ? 0
               : 1;
}
