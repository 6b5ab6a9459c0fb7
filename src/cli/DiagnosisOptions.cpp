/*
 * Holds the tracing and quiet settings of the run as process-wide state that other code asks for.
 * AddDiagnosisOptions binds the flags, and StartDiagnosis then turns the parsed values into an
 * output stream and a start time. It has to run before a caller asks for a trace, because CliTrace
 * and CliTraceFor return null while no stream is set. Trace objects differ only in their label;
 * they share one stream, clock and lock.
 */
#include "cli/DiagnosisOptions.h"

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
using Clock = std::chrono::steady_clock;

// Where the trace goes, shared by every link of the run.
struct TraceOutput
{
    std::FILE* pFile = nullptr;  // stderr, or the trace file
    CCliDesktop* pDesktop = nullptr;  // of stderr
    Clock::time_point start;
    std::mutex lock;
};

TraceOutput g_output;
bool g_bQuiet = false;

class CCliTrace final : public ILinkTrace
{
public:
    explicit CCliTrace(std::string label) : m_label(std::move(label)) {}

    void OnSend(const LinkTraceSend& frame) override { Write(FormatLinkTrace(frame)); }
    void OnReceive(const LinkTraceReply& reply) override { Write(FormatLinkTrace(reply)); }

private:
    void Write(const std::string& text)
    {
        // Taken before the lock, so waiting for another link's line does not shift this frame's
        // time.
        const double seconds = std::chrono::duration<double>(Clock::now() - g_output.start).count();
        std::string line = Format("[%8.3f] ", seconds);
        if (!m_label.empty())
            line += m_label + " ";
        line += text;
        line += '\n';
        // One write per line: a reader of the file, or of stderr beside progress
        // lines, never sees two frames mixed.
        const std::lock_guard hold(g_output.lock);
        // With a desktop attached, a stderr line goes through it so that it does not break the
        // bar; a trace file bypasses the desktop.
        if (g_output.pFile == stderr && g_output.pDesktop) {
            g_output.pDesktop->PrintAboveBar(line);
            return;
        }
        CliPuts(g_output.pFile, line.c_str());
        CliFlush(g_output.pFile);
    }

    std::string m_label;
};

CCliTrace g_trace{""};
}

void AddDiagnosisOptions(CLI::App& app, DiagnosisOptions& options)
{
    auto* trace = app.add_flag("--trace", options.bTrace,
                               "Write every frame sent and received to stderr: direction, length, time since the "
                               "request, what the reply was expected to be, its CRC, the bytes in hexadecimal");
    auto* file = app.add_option("--trace-file", options.traceFile, "Write the trace into FILE instead (replaced)")
                     ->type_name("FILE");
    // CLI11 rejects the two options together, so StartDiagnosis never has to choose between them.
    trace->excludes(file);
    app.add_flag("--quiet", options.bQuiet,
                 "Print only the status line (stdout) and the texts of boxes (stderr): no progress, no Status "
                 "window texts");
    // A subcommand hands options it does not know to the program, so these may
    // follow its name like its own.
    app.fallthrough();
}

bool StartDiagnosis(const DiagnosisOptions& options)
{
    g_bQuiet = options.bQuiet;
    g_output.start = Clock::now();
    if (!options.traceFile.empty()) {
        std::string error;
        // On failure pFile stays null, so tracing remains off as well as the start being refused.
        std::FILE* file = OpenReplacedRegularFile(options.traceFile, error);
        if (!file) {
            CliPrintf(stderr, "Cannot write the trace to %s: %s\n", options.traceFile.c_str(), error.c_str());
            return false;
        }
        g_output.pFile = file;
    } else if (options.bTrace) {
        g_output.pFile = stderr;
    }
    return true;
}

ILinkTrace* CliTrace()
{
    return g_output.pFile ? &g_trace : nullptr;
}

std::unique_ptr<ILinkTrace> CliTraceFor(const std::string& label)
{
    if (!g_output.pFile)
        return nullptr;
    return std::make_unique<CCliTrace>(label);
}

void SetTraceDesktop(CCliDesktop* desktop)
{
    // Under the lock, a desktop cannot be swapped while Write is printing through it. Null sends
    // later lines straight to the stream.
    const std::lock_guard hold(g_output.lock);
    g_output.pDesktop = desktop;
}

bool IsCliQuiet()
{
    return g_bQuiet;
}
