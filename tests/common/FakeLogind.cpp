/*
 * Runs a private dbus-daemon and, if asked, serves logind's Inhibit on it from a thread of its
 * own. The constructor makes the folder, starts the daemon, puts its address in the environment,
 * then connects, takes the name and starts the thread; a step that fails leaves its reason in
 * m_problem and stops the sequence. The service thread stores each call it answers and the read
 * end of its pipe under m_lock, where the test looks them up by call number. Once that thread
 * runs, the connection is its own until the destructor has joined it.
 */
#include "common/FakeLogind.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

extern char** environ;

namespace {
constexpr const char* kLogindName = "org.freedesktop.login1";

// As the system bus is set up, with every user let in: the test's own processes only.
constexpr const char* kBusConfig = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=@SOCKET@</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
)";

// The userdata is the this pointer that ServeLogind registers with the vtable.
int OnInhibit(sd_bus_message* call, void* userdata, sd_bus_error*)
{
    return static_cast<CFakeLogind*>(userdata)->Inhibit(call);
}

// One line from a descriptor, waiting up to the limit for it.
std::string ReadLine(int fd, std::chrono::milliseconds limit)
{
    std::string line;
    const auto end = std::chrono::steady_clock::now() + limit;
    while (line.empty() || line.back() != '\n') {
        // Worked out anew for each byte, so the limit covers the whole line: with 10 s allowed and
        // 4 s gone, poll gets at most 6000 ms.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0)
            return {};
        char c = 0;
        // End of file counts as failure too, and an unfinished line is dropped.
        if (::read(fd, &c, 1) != 1)
            return {};
        line += c;
    }
    line.pop_back();
    return line;
}
}  // namespace

CSystemBusAddress::CSystemBusAddress(const std::string& address)
{
    // Copied before setenv replaces the value; an empty m_before means the variable was not set at
    // all, so the destructor unsets it.
    if (const char* before = std::getenv("DBUS_SYSTEM_BUS_ADDRESS"))
        m_before = before;
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);
}

CSystemBusAddress::~CSystemBusAddress()
{
    if (m_before)
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", m_before->c_str(), 1);
    else
        ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

CFakeLogind::CFakeLogind(bool serveLogind)
{
    // mkdtemp writes the final name over the X's in place; m_folder stays empty if it fails, so
    // the destructor removes nothing.
    std::string pattern = (std::filesystem::temp_directory_path() / "brisel-bus-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        m_problem = "no temporary folder";
        return;
    }
    m_folder = pattern;
    if (StartBus() && serveLogind && ServeLogind())
        m_thread = std::thread(&CFakeLogind::Serve, this);
}

CFakeLogind::~CFakeLogind()
{
    // The thread must be joined before the connection it uses is released, and the connection is
    // flushed while the daemon still runs. Both sd-bus calls accept null, as after a constructor
    // that stopped early.
    m_bStop = true;
    if (m_thread.joinable())
        m_thread.join();
    sd_bus_slot_unref(m_slot);
    sd_bus_flush_close_unref(m_bus);
    if (m_daemon > 0) {
        ::kill(m_daemon, SIGTERM);
        ::waitpid(m_daemon, nullptr, 0);
    }
    for (const int fd : m_heldEnds)
        if (fd >= 0)
            ::close(fd);
    m_address.reset();
    if (!m_folder.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(m_folder, ec);
    }
}

bool CFakeLogind::StartBus()
{
    const std::filesystem::path config = m_folder / "system.conf";
    std::string text = kBusConfig;
    text.replace(text.find("@SOCKET@"), 8, (m_folder / "system_bus_socket").string());
    // The temporary stream closes at the end of this statement, so the text is on file before the
    // daemon reads it.
    std::ofstream(config) << text;

    // The daemon prints its address on descriptor 3, the write end of this pipe.
    int address[2];
    if (::pipe2(address, O_CLOEXEC) != 0) {
        m_problem = "no pipe";
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copy on 3 does not inherit close-on-exec, so it outlives the exec while the original
    // ends close.
    posix_spawn_file_actions_adddup2(&actions, address[1], 3);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // What it says (a resource limit it may not raise) goes beside its configuration.
    const std::string log = (m_folder / "dbus-daemon.log").string();
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const std::string configOption = "--config-file=" + config.string();
    char* argv[] = {const_cast<char*>("dbus-daemon"), const_cast<char*>(configOption.c_str()),
                    const_cast<char*>("--nofork"), const_cast<char*>("--nopidfile"),
                    const_cast<char*>("--print-address=3"), nullptr};
    const int spawned = ::posix_spawnp(&m_daemon, "dbus-daemon", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(address[1]);
    if (spawned != 0) {
        // Keeps the destructor from signalling a process that was never started.
        m_daemon = -1;
        ::close(address[0]);
        m_problem = "dbus-daemon does not start (is it installed?)";
        return false;
    }
    // Our write end is closed by now, so a daemon that exits without printing gives end of file at
    // once instead of using up the ten seconds.
    const std::string line = ReadLine(address[0], std::chrono::seconds(10));
    ::close(address[0]);
    if (line.empty()) {
        m_problem = "dbus-daemon printed no address";
        return false;
    }
    m_address.emplace(line);
    return true;
}

bool CFakeLogind::ServeLogind()
{
    // Static because sd-bus keeps a pointer to the table rather than a copy.
    static const sd_bus_vtable manager[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("Inhibit", "ssss", "h", OnInhibit, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_VTABLE_END,
    };
    const char* address = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    if (sd_bus_new(&m_bus) < 0 || sd_bus_set_address(m_bus, address) < 0 || sd_bus_set_bus_client(m_bus, 1) < 0 ||
        sd_bus_start(m_bus) < 0) {
        m_problem = "cannot connect to the test's bus";
        return false;
    }
    // The object goes in before the name is taken, so whoever finds the name finds Inhibit too;
    // calls that arrive before Serve runs wait in the connection's queue.
    if (sd_bus_add_object_vtable(m_bus, &m_slot, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                 manager, this) < 0 ||
        sd_bus_request_name(m_bus, kLogindName, 0) < 0) {
        m_problem = "cannot serve logind on the test's bus";
        return false;
    }
    return true;
}

void CFakeLogind::Serve()
{
    while (!m_bStop) {
        // A positive result means there may be more to do, so only 0 leads to a wait, capped at 20
        // ms (20'000 µs) to notice m_bStop soon.
        const int processed = sd_bus_process(m_bus, nullptr);
        if (processed < 0)
            return;
        if (processed == 0)
            sd_bus_wait(m_bus, 20'000);
    }
}

int CFakeLogind::Inhibit(sd_bus_message* call)
{
    const char *what = nullptr, *who = nullptr, *why = nullptr, *mode = nullptr;
    const int read = sd_bus_message_read(call, "ssss", &what, &who, &why, &mode);
    if (read < 0)
        return read;
    // Read once, so a SetAnswer during the call cannot pair one answer's pipe with another's
    // reply.
    const Answer answer = m_answer;
    int ends[2] = {-1, -1};
    if (answer == Answer::Grant && ::pipe2(ends, O_CLOEXEC) != 0)
        return -errno;
    {
        // Recorded before the reply goes out, so a caller that has its answer is already in
        // Calls(). Both vectors grow together, -1 standing in where no pipe was made, which keeps
        // their indexes matched.
        const std::lock_guard hold(m_lock);
        m_calls.push_back({what, who, why, mode});
        m_heldEnds.push_back(ends[0]);
    }
    switch (answer) {
    case Answer::Grant: {
        // The reply carries a copy of the write end; ours goes at once, so only the caller's is left.
        const int replied = sd_bus_reply_method_return(call, "h", ends[1]);
        ::close(ends[1]);
        return replied;
    }
    case Answer::Refuse:
        return sd_bus_reply_method_errorf(call, SD_BUS_ERROR_ACCESS_DENIED, "Permission denied");
    case Answer::Silent:
        break;
    }
    // A positive value marks the call as handled, so sd-bus sends no error of its own and the
    // caller is left waiting.
    return 1;
}

std::vector<CFakeLogind::Call> CFakeLogind::Calls() const
{
    const std::lock_guard hold(m_lock);
    return m_calls;
}

bool CFakeLogind::IsHeld(std::size_t i) const
{
    // A zero limit makes poll return at once. A call not yet made, or one given no descriptor,
    // counts as not held.
    return !WaitReleased(i, std::chrono::milliseconds(0));
}

bool CFakeLogind::WaitReleased(std::size_t i, std::chrono::milliseconds limit) const
{
    int fd = -1;
    {
        // The lock covers only the lookup, so Inhibit can record calls during the wait; the
        // descriptor stays open until the destructor.
        const std::lock_guard hold(m_lock);
        if (i >= m_heldEnds.size() || m_heldEnds[i] < 0)
            return true;
        fd = m_heldEnds[i];
    }
    // Every write end closed: the read end reports its hang-up.
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(limit.count())) > 0 && (p.revents & POLLHUP) != 0;
}
