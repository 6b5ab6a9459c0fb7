// Opens a ~40 MB .mot (16 MiB image, 32-byte S3 records) through the real Open
// path of the main window and, in the same run, converts the same file with
// `objcopy -I srec -O binary`. Each side runs as a fresh process, so its peak
// resident memory is its own; the best of several runs is compared.
//
//   bench_open_mot [--runs N] [--keep DIR]

#include "app/CDownloaderApp.h"
#include "app/CDownloaderDlg.h"
#include "common/SRecordText.h"
#include "support/CHeadlessDesktop.h"
#include "support/CHeadlessDownloaderView.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// The program plays three roles, chosen by its arguments: the parent that measures, a child that
// writes the input file, and a child that opens it and saves the image. The parent re-runs its own
// executable for the child roles and runs objcopy the same way, so both sides go through the same
// timing and memory accounting. Generation must finish first because both converters read its
// file, and the two outputs are compared only after each side has succeeded.
extern char** environ;

namespace {
constexpr std::size_t kImageSize = 16u * 1024 * 1024;

// The child: one Open command as the window runs it, then the image written out
// (objcopy writes its output too).
int RunOpen(const std::string& mot, const std::string& out)
{
    CHeadlessDesktop desktop;
    desktop.SetKeepEvents(false);
    SetDesktop(&desktop);
    CHeadlessDownloaderView view;
    CDownloaderDlg dlg(view);
    dlg.OnInitDialog({});
    // The model is selected and its change handler run before the open, so the file is opened with
    // RVK40 as the current equipment.
    view.SetListSelection(dlg.RowToListIndex(Equipment::RVK40));
    dlg.OnSelchangeEquipment();
    view.SetNextFileName(mot);
    dlg.OnFileOpen();
    // An empty image is taken as a failed open; the exit code 1 reaches the parent as a run that
    // is not ok.
    if (dlg.m_FirmwareImage.empty())
        return 1;
    std::FILE* f = std::fopen(out.c_str(), "wb");
    if (!f)
        return 1;
    const bool ok = std::fwrite(dlg.m_FirmwareImage.data(), 1, dlg.m_FirmwareImage.size(), f) ==
                    dlg.m_FirmwareImage.size();
    SetDesktop(nullptr);
    // fclose comes first in the test so that the file is closed even after a short write, and
    // because buffered data may only fail to reach the disk here.
    return std::fclose(f) == 0 && ok ? 0 : 1;
}

struct Run
{
    double seconds = 0;
    long peakKiB = 0;
    bool ok = false;
};

Run Spawn(const std::vector<std::string>& args)
{
    // The pointers borrow the strings in args, which therefore have to stay unchanged until the
    // spawn call returns.
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    Run run;
    const auto start = std::chrono::steady_clock::now();
    pid_t pid;
    // The PATH search finds objcopy by its bare name; a name containing a slash is used as it is.
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return run;
    int status = 0;
    rusage usage{};
    // wait4 reports the usage of this one child, whereas RUSAGE_CHILDREN would give the largest
    // peak of all children waited for so far.
    if (wait4(pid, &status, 0, &usage) != pid)
        return run;
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.peakKiB = usage.ru_maxrss;
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

// Takes the shortest time but the highest peak: runs of 0.50 s at 60000 KiB and 0.45 s at 61000
// KiB give 0.45 s and 61000 KiB. The first failed run ends the series and is returned itself, with
// ok false.
Run Best(const std::vector<std::string>& args, int runs)
{
    Run best;
    best.seconds = 1e9;
    for (int i = 0; i < runs; ++i) {
        const Run r = Spawn(args);
        if (!r.ok)
            return r;
        best.ok = true;
        best.seconds = std::min(best.seconds, r.seconds);
        best.peakKiB = std::max(best.peakKiB, r.peakKiB);
    }
    return best;
}

// Compared in pieces: this process stays small, since a spawned child's peak
// memory starts from its parent's.
bool SameFiles(const std::string& a, const std::string& b)
{
    std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
    std::vector<char> ba(1 << 16), bb(1 << 16);
    while (fa && fb) {
        fa.read(ba.data(), static_cast<std::streamsize>(ba.size()));
        fb.read(bb.data(), static_cast<std::streamsize>(bb.size()));
        // Only the bytes just read are compared, since after a short read the rest of the buffer
        // is left from the previous piece.
        if (fa.gcount() != fb.gcount() || !std::equal(ba.begin(), ba.begin() + fa.gcount(), bb.begin()))
            return false;
    }
    // A file that could not be opened never reaches end of file, so it counts as different.
    return fa.eof() && fb.eof();
}

int Generate(const std::string& mot)
{
    return srec::WriteFile(mot, "RVK40", '3', {{0, srec::FirmwareBytes(kImageSize, 40)}}, 32) ? 0 : 1;
}

std::string SelfPath(const char* argv0)
{
    char buf[4096];
    // readlink adds no terminator, so one byte of the buffer is held back for it.
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return argv0;
    buf[n] = '\0';
    return buf;
}
}

int main(int argc, char** argv)
{
    if (argc == 4 && std::strcmp(argv[1], "--child") == 0)
        return RunOpen(argv[2], argv[3]);
    if (argc == 3 && std::strcmp(argv[1], "--generate") == 0)
        return Generate(argv[2]);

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
        // mkdtemp replaces the X characters in place, which needs a writable array.
        char templ[] = "/tmp/brisel-bench-XXXXXX";
        if (!::mkdtemp(templ)) {
            std::perror("mkdtemp");
            return 1;
        }
        dir = templ;
    }
    const std::string mot = dir + "/bench.mot";
    const std::string ours = dir + "/brisel.bin";
    const std::string theirs = dir + "/objcopy.bin";

    const std::string self = SelfPath(argv[0]);
    struct stat st {};
    if (!Spawn({self, "--generate", mot}).ok || ::stat(mot.c_str(), &st) != 0) {
        std::fprintf(stderr, "cannot write %s\n", mot.c_str());
        return 1;
    }
    const double mb = static_cast<double>(st.st_size) / 1e6;

    const Run brisel = Best({self, "--child", mot, ours}, runs);
    const Run objcopy = Best({"objcopy", "-I", "srec", "-O", "binary", mot, theirs}, runs);
    if (!brisel.ok || !objcopy.ok) {
        std::fprintf(stderr, "%s failed\n", brisel.ok ? "objcopy" : "the Open command");
        return 1;
    }
    const bool same = SameFiles(ours, theirs);

    std::printf("S-record open: %.1f MB file, %zu MiB image, 32-byte S3 records, best of %d runs\n", mb,
                kImageSize >> 20, runs);
    std::printf("  %-22s %8.3f s %8.1f MB/s   peak %7.1f MiB\n", "brisel Open command", brisel.seconds,
                mb / brisel.seconds, brisel.peakKiB / 1024.0);
    std::printf("  %-22s %8.3f s %8.1f MB/s   peak %7.1f MiB\n", "objcopy -O binary", objcopy.seconds,
                mb / objcopy.seconds, objcopy.peakKiB / 1024.0);
    // Both sides read the same file, so the throughput ratio reduces to the times inverted: 1.0 s
    // for objcopy against 0.4 s gives 2.50.
    std::printf("  throughput ratio %.2f (target >= 2), peak memory ratio %.2f (target <= 1), images %s\n",
                objcopy.seconds / brisel.seconds, static_cast<double>(brisel.peakKiB) / objcopy.peakKiB,
                same ? "identical" : "DIFFER");

    if (bTemporary) {
        std::remove(mot.c_str());
        std::remove(ours.c_str());
        std::remove(theirs.c_str());
        ::rmdir(dir.c_str());
    }
    // The exit code depends on matching images, not on whether the printed targets were met.
    return same ? 0 : 1;
}
