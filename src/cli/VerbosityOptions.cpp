#include "cli/VerbosityOptions.h"

#include "app/LinkTraceLines.h"
#include "cli/CCliDesktop.h"
#include "cli/CliOutput.h"
#include "platform/RegularFile.h"
#include "platform/Text.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {
// Where the trace goes, shared by every link of the run.
class CTraceOutput final : public ITraceLineSink
{
public:
    std::FILE* pFile = nullptr;       // stderr, or the trace file
    CCliDesktop* pDesktop = nullptr;  // of stderr
    std::chrono::steady_clock::time_point start;
    std::mutex lock;

    void WriteTraceLine(const std::string& line) override
    {
        // One write per line: a reader of the file, or of stderr beside progress
        // lines, never sees two frames mixed.
        const std::lock_guard hold(lock);
        if (pFile == stderr && pDesktop) {
            pDesktop->PrintAboveBar(line);
            return;
        }
        CliPuts(pFile, line.c_str());
        CliFlush(pFile);
    }
};

CTraceOutput g_output;
std::unique_ptr<ILinkTrace> g_pTrace;
bool g_bQuiet = false;
}

void AddVerbosityOptions(CLI::App& app, VerbosityOptions& options)
{
    auto* trace = app.add_flag("--trace", options.bTrace,
                               "Write every frame sent and received to stderr: direction, length, time since the "
                               "request, what the reply was expected to be, its CRC, the bytes in hexadecimal");
    auto* file = app.add_option("--trace-file", options.traceFile, "Write the trace into FILE instead (replaced)")
                     ->type_name("FILE");
    trace->excludes(file);
    app.add_flag("--quiet", options.bQuiet,
                 "Print only the status line (stdout) and the texts of boxes (stderr): no progress, no Status "
                 "window texts");
    // A subcommand hands options it does not know to the program, so these may
    // follow its name like its own.
    app.fallthrough();
}

bool ApplyVerbosityOptions(const VerbosityOptions& options)
{
    g_bQuiet = options.bQuiet;
    g_output.start = std::chrono::steady_clock::now();
    if (!options.traceFile.empty()) {
        std::string error;
        std::FILE* file = OpenReplacedRegularFile(options.traceFile, error);
        if (!file) {
            SayUsageError("Cannot write the trace to " + options.traceFile + ": " + error);
            return false;
        }
        g_output.pFile = file;
    } else if (options.bTrace) {
        g_output.pFile = stderr;
    }
    if (g_output.pFile)
        g_pTrace = MakeLinkTraceLines(g_output, g_output.start);
    return true;
}

ILinkTrace* CliTrace()
{
    return g_pTrace.get();
}

std::unique_ptr<ILinkTrace> CliTraceFor(const std::string& label)
{
    if (!g_output.pFile)
        return nullptr;
    return MakeLinkTraceLines(g_output, g_output.start, label);
}

void SetTraceDesktop(CCliDesktop* desktop)
{
    const std::lock_guard hold(g_output.lock);
    g_output.pDesktop = desktop;
}

bool IsCliQuiet()
{
    return g_bQuiet;
}
