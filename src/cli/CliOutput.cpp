/*
 * Wraps stdio so that a failed write silences its stream instead of stopping the program. The
 * print, put and flush calls first test a per-stream flag, then pass their result to one check
 * that sets the flag and redirects the descriptor. The remaining functions format progress text.
 */
#include "cli/CliOutput.h"

#include "cli/CliPlatform.h"
#include "platform/Text.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <unistd.h>

namespace {
std::atomic<bool> g_bLost[2] = {false, false};

// Streams other than stdout and stderr have no flag, so they never count as lost and later writes
// still reach stdio.
std::atomic<bool>* LostFlag(std::FILE* stream)
{
    return stream == stdout ? &g_bLost[0] : stream == stderr ? &g_bLost[1] : nullptr;
}

// Whatever still writes to the stream (a buffer flushed at exit, a library's own
// message) goes to /dev/null from now on instead of failing again.
void GiveUp(std::FILE* stream)
{
    if (std::atomic<bool>* lost = LostFlag(stream))
        lost->store(true);
    // Replacing the descriptor underneath leaves the FILE pointer usable for code that still holds
    // it.
    const int null = OpenNullOutput();
    if (null >= 0) {
        ::dup2(null, ::fileno(stream));
        ::close(null);
    }
    std::clearerr(stream);
}

void Check(std::FILE* stream, bool failed)
{
    // The error indicator also catches a failure left by an earlier write on the stream.
    if (failed || std::ferror(stream))
        GiveUp(stream);
}
}

bool IsOutputLost(std::FILE* stream)
{
    const std::atomic<bool>* lost = LostFlag(stream);
    return lost && lost->load();
}

int CliPrintf(std::FILE* stream, const char* format, ...)
{
    if (IsOutputLost(stream))
        return 0;
    std::va_list args;
    va_start(args, format);
    const int n = std::vfprintf(stream, format, args);
    va_end(args);
    Check(stream, n < 0);
    return n;
}

void CliPuts(std::FILE* stream, const char* text)
{
    if (IsOutputLost(stream))
        return;
    Check(stream, std::fputs(text, stream) < 0);
}

void CliFlush(std::FILE* stream)
{
    if (IsOutputLost(stream))
        return;
    Check(stream, std::fflush(stream) != 0);
}

std::string BarText(double fraction, int width)
{
    // Adding 0.5 rounds to the nearest place: 0.33 of 20 gives 7.1, so 7. The clamp keeps both
    // repeat counts from going negative.
    const int filled = std::clamp(static_cast<int>(fraction * width + 0.5), 0, width);
    return "[" + std::string(static_cast<std::size_t>(filled), '#') +
           std::string(static_cast<std::size_t>(width - filled), ' ') + "]";
}

std::string TransferRate(double bytesPerSecond)
{
    if (bytesPerSecond >= 1024.0 * 1024.0)
        return Format("%.1f MB/s", bytesPerSecond / (1024.0 * 1024.0));
    if (bytesPerSecond >= 1024.0)
        return Format("%.1f kB/s", bytesPerSecond / 1024.0);
    return Format("%.0f B/s", bytesPerSecond);
}

void SayUsageError(const std::string& message)
{
    CliPrintf(stderr, "%s: %s\n", kCliProgramName, message.c_str());
}
