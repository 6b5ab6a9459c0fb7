#pragma once
// A full disk, shown without filling one: the work runs in a child process whose
// files may grow to no more than limit bytes (RLIMIT_FSIZE). SIGXFSZ is ignored
// there, so a write past the limit ends short or fails with EFBIG, as on a disk
// that ran out of space. Returns the child's exit status, or -1 when it did not
// exit by itself.

#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

template <typename Work>
int ExitStatusWithFileSizeLimit(rlim_t limit, Work work)
{
    const pid_t pid = ::fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit small{limit, limit};
        if (::setrlimit(RLIMIT_FSIZE, &small) != 0)
            ::_exit(120);
        ::_exit(work());
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}
