#pragma once
// A system bus of the test's own (dbus-daemon with a system-bus configuration
// written into a temporary folder) and a logind on it served by the test: its
// Inhibit keeps the arguments it was called with and answers with one end of a
// pipe, whose other end tells whether the caller still holds it. While it lives,
// DBUS_SYSTEM_BUS_ADDRESS names that bus; the machine's own bus is never spoken to.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>

struct sd_bus;
struct sd_bus_message;
struct sd_bus_slot;

// Names a system bus for as long as it lives, and puts back the one named before.
class CSystemBusAddress
{
public:
    explicit CSystemBusAddress(const std::string& address);
    ~CSystemBusAddress();
    CSystemBusAddress(const CSystemBusAddress&) = delete;
    CSystemBusAddress& operator=(const CSystemBusAddress&) = delete;

private:
    std::optional<std::string> m_before;
};

class CFakeLogind
{
public:
    enum class Answer
    {
        Grant,   // a descriptor, as logind gives it
        Refuse,  // an error, as for a caller that may not inhibit
        Silent,  // no answer at all: a hung service
    };

    struct Call
    {
        std::string what, who, why, mode;
    };

    // serveLogind false: the bus runs, but no one owns logind's name.
    explicit CFakeLogind(bool serveLogind = true);
    ~CFakeLogind();
    CFakeLogind(const CFakeLogind&) = delete;
    CFakeLogind& operator=(const CFakeLogind&) = delete;

    // Empty once the bus and, if asked for, logind run; else what failed.
    const std::string& Problem() const { return m_problem; }
    void SetAnswer(Answer answer) { m_answer = answer; }

    std::vector<Call> Calls() const;
    // The caller of Inhibit number i still holds its descriptor (its end of the pipe is open).
    bool IsHeld(std::size_t i) const;
    // Until the caller of Inhibit number i has let go of it; false when the limit passes first.
    bool WaitReleased(std::size_t i, std::chrono::milliseconds limit = std::chrono::seconds(5)) const;

    // The service's answer to a call of Inhibit, on its own thread.
    int Inhibit(sd_bus_message* call);

private:
    bool StartBus();
    bool ServeLogind();
    void Serve();

    std::filesystem::path m_folder;
    std::string m_problem;
    pid_t m_daemon = -1;
    std::optional<CSystemBusAddress> m_address;
    sd_bus* m_bus = nullptr;
    sd_bus_slot* m_slot = nullptr;
    std::thread m_thread;
    std::atomic<bool> m_bStop{false};
    std::atomic<Answer> m_answer{Answer::Grant};
    mutable std::mutex m_lock;
    std::vector<Call> m_calls;
    std::vector<int> m_heldEnds;  // per call: the pipe's read end, -1 when none was given
};
