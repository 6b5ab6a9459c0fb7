// Package extraction against the `unzip` tool on the same ~50 MB package, built
// here: firmware-like members, some compressing well, some not at all.
// Prints the throughput ratio (ours / unzip's); above 1 means faster than unzip.

#include "firmware/PackageWorkspace.h"
#include "firmware/ZipExtraction.h"

#include <benchmark/benchmark.h>
#include <zip.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {
std::string g_strRoot;
std::string g_strPackage;
// Summed by AddMember while the package is built; both benchmarks use it as the bytes of one
// iteration, so their rates count unpacked data.
std::uint64_t g_nPackageBytes = 0;  // unpacked

// Adds one deflated member in a single write. The chain stops at the first call that fails, and
// the byte total grows only after the member has been closed.
void AddMember(zipFile zf, const std::string& name, const std::string& bytes)
{
    zip_fileinfo zi{};
    if (zipOpenNewFileInZip64(zf, name.c_str(), &zi, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                              Z_DEFAULT_COMPRESSION, 1) != ZIP_OK ||
        zipWriteInFileInZip(zf, bytes.data(), static_cast<unsigned>(bytes.size())) != ZIP_OK ||
        zipCloseFileInZip(zf) != ZIP_OK)
        throw std::runtime_error("cannot add " + name);
    g_nPackageBytes += bytes.size();
}

// Noise for the members that do not compress (already compressed resources),
// structured words for those that do (code, tables, mostly-0xFF flash fill).
void BuildPackage()
{
    std::string pattern = (fs::temp_directory_path() / "brisel-bench-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so pattern holds the real folder name
    // afterwards.
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp");
    g_strRoot = pattern;
    g_strPackage = g_strRoot + "/bench.fw";
    zipFile zf = zipOpen64(g_strPackage.c_str(), APPEND_STATUS_CREATE);
    if (!zf)
        throw std::runtime_error("cannot create the package");
    // The fixed seed builds the same contents on every run. It must not be zero, because a
    // xorshift generator would then return zero forever.
    std::uint64_t x = 0x9E3779B97F4A7C15ull;
    const auto next = [&x] {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        return x;
    };
    // Eight members of 6 MiB and the 2 MiB one added last make 50 MiB, about 52.4 MB unpacked.
    constexpr std::size_t kMember = 6 << 20;
    for (int i = 0; i < 8; ++i) {
        std::string bytes(kMember, '\xFF');
        if (i % 2 == 0) {
            for (std::size_t k = 0; k + 8 <= bytes.size(); k += 8) {
                const std::uint64_t v = next();
                std::memcpy(&bytes[k], &v, 8);
            }
        } else {
            // Only the first three quarters, 4.5 MiB, are overwritten; the last 1.5 MiB keep the
            // 0xFF fill from the constructor.
            for (std::size_t k = 0; k + 4 <= bytes.size() * 3 / 4; k += 4) {
                // Only 64 different words occur, from 0x4E800020 to 0x4E80011C in steps of 4, so
                // deflate finds many repeats.
                const std::uint32_t v = static_cast<std::uint32_t>(0x4E800020u + (next() % 64) * 4);
                std::memcpy(&bytes[k], &v, 4);
            }
        }
        AddMember(zf, "Firmware/Part" + std::to_string(i) + (i % 2 ? ".BIN" : ".dat"), bytes);
    }
    AddMember(zf, "Firmware/RVK200/App.mot", std::string(2 << 20, 'S'));
    // zipClose writes the central directory, without which the package could not be listed or
    // extracted.
    if (zipClose(zf, nullptr) != ZIP_OK)
        throw std::runtime_error("cannot close the package");
}

void FreshFolder(const std::string& folder)
{
    DeleteFolder(folder);
    fs::create_directories(folder);
}

void BM_BriselUnzipToFolder(benchmark::State& state)
{
    const std::string out = g_strRoot + "/ours";
    // Each iteration starts with an emptied folder, so no run overwrites files left by the one
    // before. The clearing happens while the timer is paused.
    for (auto _ : state) {
        state.PauseTiming();
        FreshFolder(out);
        state.ResumeTiming();
        if (!UnzipToFolder(g_strPackage, out))
            state.SkipWithError("extraction failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * g_nPackageBytes));
}

void BM_UnzipTool(benchmark::State& state)
{
    const std::string out = g_strRoot + "/unzip";
    // -qq keeps unzip quiet and -o overwrites without asking, so it never waits for an answer. The
    // time includes the shell that std::system starts.
    const std::string command = "unzip -qq -o '" + g_strPackage + "' -d '" + out + "'";
    for (auto _ : state) {
        state.PauseTiming();
        FreshFolder(out);
        state.ResumeTiming();
        if (std::system(command.c_str()) != 0)
            state.SkipWithError("unzip failed (is it installed?)");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * g_nPackageBytes));
}

// Prints the usual console table and also keeps one time per benchmark, from which main works out
// the ratio after the runs.
class CRatioReporter : public benchmark::ConsoleReporter
{
public:
    std::map<std::string, double> m_secondsPerRun;

    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        // With repetitions the aggregates are reported after the single runs, so the median
        // replaces the time stored before it, while mean and the others are passed over. The key
        // is the bare function name, without the suffixes that the benchmark options add.
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Aggregate ? run.aggregate_name == "median" : true)
                m_secondsPerRun[run.run_name.function_name] = run.GetAdjustedRealTime() / 1e9;
    }
};
}

// Wall time is needed here: unzip works in a child process, whose CPU time does not count as this
// process's own.
BENCHMARK(BM_BriselUnzipToFolder)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_UnzipTool)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    BuildPackage();
    std::printf("package: %s, %.1f MB unpacked, %.1f MB packed\n", g_strPackage.c_str(), g_nPackageBytes / 1e6,
                fs::file_size(g_strPackage) / 1e6);
    CRatioReporter reporter;
    std::fflush(stdout);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // A benchmark that did not run, for instance through a filter, reads as 0 here, and the ratio
    // is then left out.
    const double ours = reporter.m_secondsPerRun["BM_BriselUnzipToFolder"];
    const double theirs = reporter.m_secondsPerRun["BM_UnzipTool"];
    if (ours > 0 && theirs > 0)
        std::printf("package extraction ratio (throughput brisel / unzip): %.2f\n", theirs / ours);
    std::fflush(stdout);
    // With an error code, remove_all reports a failed cleanup there instead of throwing.
    std::error_code ec;
    fs::remove_all(g_strRoot, ec);
    benchmark::Shutdown();
    return 0;
}
