// What a download record costs beside the download: the JSON line built from a
// finished Download and appended whole to a record file, synced. The hash of the
// firmware file is taken when the file is opened and is timed apart.
//
//   bench_download_record [--lines N] [--dir FOLDER]   (FOLDER: where the record goes, default .)

#include "app/CDownloadRecord.h"
#include "catalogue/Catalogue.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {
using Clock = std::chrono::steady_clock;

double Percentile(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}
}

int main(int argc, char** argv)
{
    int lines = 2000;
    std::string dir = ".";
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--lines") == 0)
            lines = std::max(10, std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--dir") == 0)
            dir = argv[i + 1];
    }
    const std::string record = dir + "/bench-download-record.jsonl";
    std::filesystem::remove(record);

    // A finished download of a 256 KiB image that the drive confirmed.
    const std::vector<BYTE> image(256 * 1024, 0x5A);
    const std::string name = "RVK40";
    const std::vector<std::string> files;
    DownloadSettings settings;
    settings.row = Equipment::RVK40;
    settings.comm = CommSettings{0, 3, 38400, 2, 8, 0};
    const FirmwareRef firmware{image, name, 0, files};
    DownloadResult result;
    result.outcome = DownloadOutcome::Success;
    result.status = "Success on download!";
    result.bTransferReached = true;
    result.drive.identification = "RVK40";
    result.drive.revision = 4;
    result.counts = {64, 8192, 0, true};
    result.confirmation = {RunConfirmation::Answered, "RVK40", std::string("V3.00")};
    result.seconds = 74.2;
    const RecordedFirmwareFile file{"/srv/firmware/RVK40-v3.00.mot", 12345678u,
                                    "3f71bed1a38f8ae28d8790756d57847aabd4ed4b5fb199ee1385ed7e584d8e33"};

    std::vector<double> build, whole;
    std::size_t bytes = 0;
    for (int i = 0; i < lines; ++i) {
        const auto t0 = Clock::now();
        const CDownloadRecord line(ReportOfSettings(settings, firmware, file, result));
        bytes += line.ToLine().size();
        const auto t1 = Clock::now();
        std::string error;
        const CDownloadRecord appended(ReportOfSettings(settings, firmware, file, result));
        if (!appended.AppendTo(record, error)) {
            std::fprintf(stderr, "bench_download_record: %s\n", RecordFailureText(record, error).c_str());
            return 1;
        }
        const auto t2 = Clock::now();
        build.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        whole.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
    }
    std::filesystem::remove(record);
    std::printf("%d record lines of %zu bytes into %s\n", lines, bytes / static_cast<std::size_t>(lines),
                record.c_str());
    std::printf("record line built: median %.4f ms, p99 %.4f ms\n", Percentile(build, 0.5), Percentile(build, 0.99));
    std::printf("record line cost (built, appended, synced): median %.4f ms, p99 %.4f ms (target < 1 ms)\n",
                Percentile(whole, 0.5), Percentile(whole, 0.99));
    return 0;
}
