// Parallel downloads scale: brisel-cli download with eight --port options into eight
// brisel-drive-sim drives paced at 38400 baud (8E1), beside the same download into
// one drive. Each drive's line is its own, so eight at once should take the time of
// one; the program's CPU time (user and system, from wait4) over the wall time,
// per drive, shows that the waits do not spin.
//
//   bench_parallel_download [--drives N] [--kib N] [--baud B]

#include "common/SRecordText.h"

#include "../common/SimProcess.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {
using Clock = std::chrono::steady_clock;
constexpr unsigned kCharBits = 11;

struct Round
{
    bool ok = false;
    double wall = 0.0;
    double cpu = 0.0;
};

// One brisel-cli download into drives fresh drives; its output goes to log.
Round Download(const std::string& firmware, int drives, unsigned baud, const std::string& log)
{
    Round round;
    std::vector<Sim> sims;
    std::vector<std::string> args = {BRISEL_CLI, "download", "--model", "RVK40", "--yes", "--baud",
                                     std::to_string(baud), "--parity", "even"};
    for (int i = 0; i < drives; ++i) {
        sims.push_back(StartSim(BRISEL_DRIVE_SIM, {"--model", "RVK40", "--pace", std::to_string(baud), "--char-bits",
                                                   std::to_string(kCharBits)}));
        if (sims.back().device.empty()) {
            std::fprintf(stderr, "cannot start %s\n", BRISEL_DRIVE_SIM);
            for (Sim& sim : sims)
                StopSim(sim);
            return round;
        }
        args.insert(args.end(), {"--port", sims.back().device});
    }
    args.push_back(firmware);
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    // A session of its own: no terminal to ask on, whatever --yes says.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    const Clock::time_point start = Clock::now();
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    rusage usage{};
    if (pid > 0 && ::wait4(pid, &status, 0, &usage) == pid) {
        round.wall = std::chrono::duration<double>(Clock::now() - start).count();
        round.cpu = usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
                    (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
        round.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    for (Sim& sim : sims)
        StopSim(sim);
    return round;
}
}

int main(int argc, char** argv)
{
    int drives = 8;
    int kib = 16;
    unsigned baud = 38400;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--drives"))
            drives = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--kib"))
            kib = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--baud"))
            baud = static_cast<unsigned>(std::atoi(argv[i + 1]));
    }
    if (drives < 2 || kib <= 0 || kib > 64 || baud == 0) {
        std::fprintf(stderr, "usage: bench_parallel_download [--drives N>=2] [--kib 1..64] [--baud B]\n");
        return 2;
    }

    // A profile, cache and home of its own: the user's are never read or touched.
    char pattern[] = "/tmp/brisel-bench-parallel-XXXXXX";
    if (!::mkdtemp(pattern)) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string root = pattern;
    ::setenv("HOME", root.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (root + "/cache").c_str(), 1);
    const std::string firmware = root + "/RVK40.mot";
    const std::string log = root + "/cli.log";
    if (!srec::WriteFile(firmware, "RVK40", '1',
                         {{0, srec::FirmwareBytes(static_cast<std::size_t>(kib) * 1024, 7)}}, 32)) {
        std::fprintf(stderr, "cannot write %s\n", firmware.c_str());
        return 1;
    }

    const Round one = Download(firmware, 1, baud, log);
    const Round many = Download(firmware, drives, baud, log);
    std::printf("image download, %d KiB at %u baud, %u-bit characters\n", kib, baud, kCharBits);
    std::printf("  one drive              %s, wall %.3f s, CPU %.3f s\n", one.ok ? "ok" : "FAILED", one.wall, one.cpu);
    std::printf("  %d drives at once      %s, wall %.3f s, CPU %.3f s\n", drives, many.ok ? "ok" : "FAILED", many.wall,
                many.cpu);
    if (one.ok && many.ok) {
        std::printf("  wall time, %d at once / one                 %.4f   (target <= 1.1)\n", drives,
                    many.wall / one.wall);
        std::printf("  CPU per wall second per drive, %d at once   %.4f   (target <= 0.05)\n", drives,
                    many.cpu / many.wall / drives);
        std::printf("  CPU per wall second, one drive              %.4f\n", one.cpu / one.wall);
    } else {
        std::FILE* f = std::fopen(log.c_str(), "r");
        for (char line[512]; f && std::fgets(line, sizeof line, f);)
            std::fputs(line, stderr);
        if (f)
            std::fclose(f);
    }
    std::filesystem::remove_all(root);
    return one.ok && many.ok ? 0 : 1;
}
