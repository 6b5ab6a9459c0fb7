/*
 * Turns the first stop signal into a recorded request and one byte in a pipe, and leaves a second
 * signal to its default action. Nothing here reads that byte, so the pipe stays readable for each
 * thread that polls it. A waker's thread polls the pipe beside its own eventfd, which the
 * destructor writes to end the thread. Without the pipe a waker starts no thread, so
 * InstallSignalHandling has to run first.
 */
#include "cli/StopSignals.h"

#include "platform/StopRequest.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

int g_stopPipe[2] = {-1, -1};
std::atomic<int> g_nSignals{0};
// The handler may use an atomic only if it takes no lock, which the build checks here.
static_assert(std::atomic<int>::is_always_lock_free);

void SetDefaultAction(int signal)
{
    struct sigaction action{};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
}

void OnStopSignal(int signal)
{
    // The handler can land between a failed call and the code that reads its errno.
    const int saved = errno;
    if (g_nSignals.fetch_add(1) > 0) {
        // The second signal, on whichever thread it lands: its default action.
        SetDefaultAction(signal);
        ::raise(signal);
        // The raised signal is blocked while the handler runs, so it takes effect on return.
        errno = saved;
        return;
    }
    RequestStop(signal);
    // A later signal then ends the process without the handler; the counter covers one that is
    // already entering it on another thread.
    for (const int s : kStopSignals)
        SetDefaultAction(s);
    if (g_stopPipe[1] >= 0)
        (void)!::write(g_stopPipe[1], "", 1);
    errno = saved;
}

void WriteEvent(int fd)
{
    const std::uint64_t one = 1;
    (void)!::write(fd, &one, sizeof one);
}
}

void InstallSignalHandling()
{
    std::signal(SIGPIPE, SIG_IGN);
    if (g_stopPipe[0] < 0 && ::pipe2(g_stopPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        g_stopPipe[0] = g_stopPipe[1] = -1;
    struct sigaction action{};
    action.sa_handler = OnStopSignal;
    // Interrupted reads and writes carry on; poll and waits re-check the request.
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (const int s : kStopSignals)
        sigaddset(&action.sa_mask, s);
    for (const int s : kStopSignals)
        ::sigaction(s, &action, nullptr);
}

int GetStopFd()
{
    return g_stopPipe[0];
}

CStopWaker::CStopWaker(std::function<void()> wake) : m_wake(std::move(wake)), m_hQuit(::eventfd(0, EFD_CLOEXEC))
{
    if (m_hQuit < 0 || GetStopFd() < 0)
        return;
    m_thread = std::thread([this] {
        pollfd fds[2] = {{m_hQuit, POLLIN, 0}, {GetStopFd(), POLLIN, 0}};
        // The stop byte is left in the pipe for others who wait on it.
        bool woken = false;
        for (;;) {
            // After the wake only the quit event is polled: the unread stop byte would make poll
            // return at once, over and over.
            const int n = ::poll(fds, woken ? 1 : 2, -1);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 || (fds[0].revents & POLLIN))
                return;
            if (!woken && (fds[1].revents & POLLIN)) {
                m_wake();
                woken = true;
            }
        }
    });
}

CStopWaker::~CStopWaker()
{
    if (m_thread.joinable()) {
        // Ends the poll, which has no time limit, so that the join can return.
        WriteEvent(m_hQuit);
        m_thread.join();
    }
    if (m_hQuit >= 0)
        ::close(m_hQuit);
}
