// `brisel-cli info` against `brisel-cli open` of the same file: a ~40 MB .mot (16 MiB
// image, 32-byte S3 records) and a ~100 MB package (two S-record files, one per
// model revision, beside large binary members). info describes the file and judges
// it for every model of its kind, open loads it for one; both read it through the
// same readers, so info should cost about what one open costs. Each command runs
// as a fresh process, so its peak resident memory is its own; the best time of
// several runs is compared, with the highest peak.
//
//   bench_info [--runs N] [--keep DIR]

#include "common/SRecordText.h"

#include <zip.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace {
constexpr std::size_t kImageSize = 16u * 1024 * 1024;
constexpr std::size_t kMember = 8u << 20;

struct Run
{
    double seconds = 0;
    long peakKiB = 0;
    bool ok = false;
};

// The child's output goes to log: the figures are the bench's own lines.
Run Spawn(const std::vector<std::string>& args, const std::string& log)
{
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    Run run;
    const auto start = std::chrono::steady_clock::now();
    pid_t pid;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return run;
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid)
        return run;
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.peakKiB = usage.ru_maxrss;
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

Run Best(const std::vector<std::string>& args, const std::string& log, int runs)
{
    Run best;
    best.seconds = 1e9;
    for (int i = 0; i < runs; ++i) {
        const Run r = Spawn(args, log);
        if (!r.ok)
            return r;
        best.ok = true;
        best.seconds = std::min(best.seconds, r.seconds);
        best.peakKiB = std::max(best.peakKiB, r.peakKiB);
    }
    return best;
}

std::string Noise(std::size_t size, std::uint64_t seed)
{
    std::string bytes(size, '\0');
    std::uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
    for (std::size_t k = 0; k + 8 <= size; k += 8) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        std::memcpy(&bytes[k], &x, 8);
    }
    return bytes;
}

bool AddMember(zipFile zf, const std::string& name, const std::string& bytes, bool bDeflate)
{
    zip_fileinfo zi{};
    return zipOpenNewFileInZip64(zf, name.c_str(), &zi, nullptr, 0, nullptr, 0, nullptr, bDeflate ? Z_DEFLATED : 0,
                                 bDeflate ? 1 : 0, 1) == ZIP_OK &&
           zipWriteInFileInZip(zf, bytes.data(), static_cast<unsigned>(bytes.size())) == ZIP_OK &&
           zipCloseFileInZip(zf) == ZIP_OK;
}

std::string ReadAll(const std::string& path)
{
    std::string bytes;
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        char buf[1 << 16];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
            bytes.append(buf, n);
        std::fclose(f);
    }
    return bytes;
}

// Two S-record files of 2 MiB images, one per revision, common files, and the
// package's bulk: incompressible members stored as they are.
bool GeneratePackage(const std::string& fw, const std::string& dir)
{
    zipFile zf = zipOpen64(fw.c_str(), APPEND_STATUS_CREATE);
    if (!zf)
        return false;
    bool ok = true;
    for (const char* model : {"RVK200", "RVK201"}) {
        const std::string mot = dir + "/" + model + ".mot";
        ok = ok && srec::WriteFile(mot, std::string(model) + " V1", '3',
                                   {{0x1000, srec::FirmwareBytes(2u << 20, model[5])}}, 32);
        ok = ok && AddMember(zf, std::string(model) + "/App_" + model + ".mot", ReadAll(mot), true);
        std::remove(mot.c_str());
    }
    for (int i = 0; ok && i < 11; ++i)
        ok = AddMember(zf, "common/Data" + std::to_string(i + 20) + ".bin", Noise(kMember, i + 1), false);
    ok = ok && AddMember(zf, "common/Param3.bin", std::string(4096, '\x33'), true);
    return zipClose(zf, nullptr) == ZIP_OK && ok;
}

int Generate(const std::string& mot, const std::string& fw)
{
    if (!srec::WriteFile(mot, "RVK40", '3', {{0, srec::FirmwareBytes(kImageSize, 40)}}, 32))
        return 1;
    return GeneratePackage(fw, fs::path(fw).parent_path().string()) ? 0 : 1;
}

std::string SelfPath(const char* argv0)
{
    char buf[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return argv0;
    buf[n] = '\0';
    return buf;
}

// One file: open for one model against info of the file; false when either failed.
bool Compare(const char* what, const std::string& file, const char* model, const std::string& dir, int runs)
{
    const std::string cli = BRISEL_CLI;
    const Run open = Best({cli, "open", "--model", model, file}, dir + "/open.log", runs);
    const Run info = Best({cli, "info", file}, dir + "/info.log", runs);
    if (!open.ok || !info.ok) {
        std::fprintf(stderr, "%s: %s failed (see %s)\n", what, open.ok ? "info" : "open",
                     (dir + (open.ok ? "/info.log" : "/open.log")).c_str());
        return false;
    }
    struct stat st {};
    ::stat(file.c_str(), &st);
    std::printf("%s: %.1f MB file, best of %d runs\n", what, static_cast<double>(st.st_size) / 1e6, runs);
    std::printf("  %-28s %8.3f s   peak %7.1f MiB\n", (std::string("open --model ") + model).c_str(), open.seconds,
                open.peakKiB / 1024.0);
    std::printf("  %-28s %8.3f s   peak %7.1f MiB\n", "info (every model)", info.seconds, info.peakKiB / 1024.0);
    std::printf("  info / open, %s: time ratio %.2f (target <= 1.5), memory ratio %.2f (target <= 1.5)\n", what,
                info.seconds / open.seconds, static_cast<double>(info.peakKiB) / open.peakKiB);
    return true;
}
}

int main(int argc, char** argv)
{
    if (argc == 4 && std::strcmp(argv[1], "--generate") == 0)
        return Generate(argv[2], argv[3]);
    int runs = 5;
    std::string dir;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--runs") == 0)
            runs = std::max(1, std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--keep") == 0)
            dir = argv[i + 1];
    }
    const bool bTemporary = dir.empty();
    if (bTemporary) {
        char templ[] = "/tmp/brisel-bench-info-XXXXXX";
        if (!::mkdtemp(templ)) {
            std::perror("mkdtemp");
            return 1;
        }
        dir = templ;
    }
    // The package workspaces and the profile of the runs stay in the bench's folder.
    ::setenv("XDG_CACHE_HOME", (dir + "/cache").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
    const std::string mot = dir + "/bench.mot";
    const std::string fw = dir + "/bench.fw";
    // Made by a child, so this process stays small: a spawned child's peak starts from its parent's.
    if (!Spawn({SelfPath(argv[0]), "--generate", mot, fw}, dir + "/generate.log").ok) {
        std::fprintf(stderr, "cannot write the files in %s\n", dir.c_str());
        return 1;
    }
    const bool ok = Compare("S-record", mot, "RVK40", dir, runs) && Compare("package", fw, "RVK200", dir, runs);
    if (bTemporary) {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    return ok ? 0 : 1;
}
