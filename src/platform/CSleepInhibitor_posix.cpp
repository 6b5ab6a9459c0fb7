#include "platform/CSleepInhibitor.h"

#include <chrono>
#include <cstdint>
#include <fcntl.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

namespace {
// A system bus or logind that does not answer delays the download by this much at
// most; one that is not there, by nothing.
constexpr auto kAnswerBound = std::chrono::milliseconds(500);

struct InhibitAnswer
{
    bool bAnswered = false;
    int fd = -1;  // our own copy of the inhibitor's descriptor
};

int OnInhibitReply(sd_bus_message* reply, void* userdata, sd_bus_error*)
{
    auto& answer = *static_cast<InhibitAnswer*>(userdata);
    answer.bAnswered = true;
    int fd = -1;
    // An error (no logind, access denied, a timeout) leaves nothing held.
    if (!sd_bus_message_is_method_error(reply, nullptr) && sd_bus_message_read(reply, "h", &fd) > 0)
        answer.fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    return 0;
}

// Asks logind for the inhibitor and waits for its answer within the bound: the
// connection, its authentication and Hello included, not only the call.
int AskLogind(sd_bus* bus)
{
    InhibitAnswer answer;
    sd_bus_slot* slot = nullptr;
    if (sd_bus_call_method_async(bus, &slot, "org.freedesktop.login1", "/org/freedesktop/login1",
                                 "org.freedesktop.login1.Manager", "Inhibit", OnInhibitReply, &answer, "ssss",
                                 "sleep:shutdown", CSleepInhibitor::kWho, CSleepInhibitor::kWhy, "block") < 0)
        return -1;
    const auto deadline = std::chrono::steady_clock::now() + kAnswerBound;
    while (!answer.bAnswered) {
        const int processed = sd_bus_process(bus, nullptr);
        const auto left =
            std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
        if (processed < 0 || left.count() <= 0)
            break;
        if (processed == 0 && sd_bus_wait(bus, static_cast<std::uint64_t>(left.count())) < 0)
            break;
    }
    // No answer can come for a stack frame that is gone.
    sd_bus_slot_unref(slot);
    return answer.fd;
}
}  // namespace

CSleepInhibitor::CSleepInhibitor() : m_nHeld(-1)
{
    // DBUS_SYSTEM_BUS_ADDRESS names the bus when set; without a bus this fails at once.
    sd_bus* bus = nullptr;
    if (sd_bus_open_system(&bus) < 0)
        return;
    m_nHeld = AskLogind(bus);
    // Closed without a flush: flushing would wait, unbounded, for a bus that never answered.
    sd_bus_close_unref(bus);
}

CSleepInhibitor::~CSleepInhibitor()
{
    // logind lets go of the inhibitor once every copy of its descriptor is closed.
    if (m_nHeld >= 0)
        ::close(static_cast<int>(m_nHeld));
}

bool CSleepInhibitor::IsHeld() const
{
    return m_nHeld >= 0;
}
