// The writers of user-named files (the record appender, the trace) on what is no
// regular file: FIFOs with and without a reader, devices, sockets, links to them.
// Every open that could wait runs in a child with an alarm, so a writer that
// waits fails the test instead of hanging it. A full disk is a file-size limit.

#include "common/FileSizeLimit.h"
#include "platform/AppendFile.h"
#include "platform/RegularFile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {
constexpr int kTimedOut = 99;

class RegularFileTest : public ::testing::Test
{
protected:
    std::string m_root;
    int m_pty = -1;
    int m_socket = -1;

    void SetUp() override
    {
        char pattern[] = "/tmp/brisel-regular-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_root = pattern;
    }
    void TearDown() override
    {
        if (m_pty >= 0)
            ::close(m_pty);
        if (m_socket >= 0)
            ::close(m_socket);
        fs::remove_all(m_root);
    }
    std::string Path(const std::string& name) const { return m_root + "/" + name; }

    // A pseudo-terminal of the test's own stands for a device.
    std::string Device()
    {
        m_pty = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (m_pty < 0 || ::grantpt(m_pty) != 0 || ::unlockpt(m_pty) != 0)
            return {};
        return ::ptsname(m_pty);
    }
    std::string Socket()
    {
        const std::string path = Path("socket");
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        path.copy(address.sun_path, sizeof address.sun_path - 1);
        m_socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (m_socket < 0 || ::bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            return {};
        return path;
    }
    static std::string Slurp(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
};

// Runs work in a child that an alarm ends after two seconds.
template <typename Work>
int InChildWithAlarm(Work work)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::alarm(2);
        ::_exit(work());
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : kTimedOut;
}

// Each target is refused with its reason by the check, the appender and the trace
// writer alike, at once, and is left as it was.
TEST_F(RegularFileTest, WhatIsNoRegularFileIsRefusedWithoutWaiting)
{
    const std::string device = Device();
    ASSERT_FALSE(device.empty());
    const std::string socket = Socket();
    ASSERT_FALSE(socket.empty());
    ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(Path("read-fifo").c_str(), 0600), 0);
    fs::create_symlink(Path("fifo"), Path("link-fifo"));
    fs::create_symlink(device, Path("link-device"));
    fs::create_symlink(socket, Path("link-socket"));
    fs::create_symlink(Path("none"), Path("link-none"));
    // A reader waits on this one: an open for writing would succeed at once.
    const int reader = ::open(Path("read-fifo").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);

    const struct
    {
        std::string path;
        const char* reason;
    } cases[] = {
        {Path("fifo"), "it is a FIFO, not a regular file"},
        {Path("read-fifo"), "it is a FIFO, not a regular file"},
        {device, "it is a device, not a regular file"},
        {socket, "it is a socket, not a regular file"},
        {Path("link-fifo"), "it is a link to a FIFO, not a regular file"},
        {Path("link-device"), "it is a link to a device, not a regular file"},
        {Path("link-socket"), "it is a link to a socket, not a regular file"},
        {Path("link-none"), "it is a link to nothing, not a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const int status = InChildWithAlarm([&] {
            std::string appendError, traceError;
            const bool appended = AppendWholeLine(c.path, "{}\n", appendError);
            std::FILE* trace = OpenReplacedRegularFile(c.path, traceError);
            const bool ok = !appended && !trace && appendError == c.reason && traceError == c.reason &&
                            CheckAppendTarget(c.path) == c.reason;
            return ok ? 0 : 1;
        });
        EXPECT_EQ(status, 0) << (status == kTimedOut ? "an open waited" : "a wrong answer");
    }
    char got[8];
    EXPECT_LE(::read(reader, got, sizeof got), 0) << "a line went into the FIFO";
    ::close(reader);
    EXPECT_FALSE(fs::exists(fs::symlink_status(Path("none")))) << "nothing made through a dangling link";
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(Path("fifo"))));
}

// A link to a regular file is the file: the record goes to the end of the target,
// the trace replaces the target's contents; the link stays.
TEST_F(RegularFileTest, ALinkToARegularFileWritesTheFile)
{
    std::ofstream(Path("target")) << "{\"n\":1}\n";
    fs::create_symlink(Path("target"), Path("link"));
    std::string error;
    ASSERT_TRUE(AppendWholeLine(Path("link"), "{\"n\":2}\n", error)) << error;
    EXPECT_EQ(Slurp(Path("target")), "{\"n\":1}\n{\"n\":2}\n");
    std::FILE* trace = OpenReplacedRegularFile(Path("link"), error);
    ASSERT_NE(trace, nullptr) << error;
    std::fputs("trace\n", trace);
    std::fclose(trace);
    EXPECT_EQ(Slurp(Path("target")), "trace\n");
    EXPECT_TRUE(fs::is_symlink(Path("link")));
}

// A full disk cuts the write short: the bytes that went are taken back, so the
// file holds only whole lines and the next line, once there is room, reads.
TEST_F(RegularFileTest, AShortWriteIsTakenBack)
{
    const std::string file = Path("records.jsonl");
    const std::string first = "{\"n\":1}\n";
    std::ofstream(file) << first;
    const std::string big = "{\"n\":2,\"pad\":\"" + std::string(700, 'a') + "\"}\n";
    const int status = ExitStatusWithFileSizeLimit(first.size() + 305, [&] {
        std::string error;
        const bool ok = AppendWholeLine(file, big, error);
        return !ok && error == "only 305 of " + std::to_string(big.size()) + " bytes were written (taken back)" ? 0
                                                                                                              : 1;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(Slurp(file), first);
    std::string error;
    ASSERT_TRUE(AppendWholeLine(file, "{\"n\":3}\n", error)) << error;
    EXPECT_EQ(Slurp(file), first + "{\"n\":3}\n");
}

// Nothing at all fits: the line is refused and the file is as it was.
TEST_F(RegularFileTest, AWriteThatTakesNothingLeavesTheFile)
{
    const std::string file = Path("records.jsonl");
    std::ofstream(file) << "{\"n\":1}\n";
    const int status = ExitStatusWithFileSizeLimit(8, [&] {
        std::string error;
        return !AppendWholeLine(file, "{\"n\":2}\n", error) && !error.empty() ? 0 : 1;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(Slurp(file), "{\"n\":1}\n");
}
}
