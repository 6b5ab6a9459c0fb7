/*
 * Decides whether a device is the wanted one and keeps the selection bound for the run. The bound
 * selection is shared by all threads, so it is copied in and out under a mutex and callers work on
 * their own copy.
 */
#include "usb/UsbSelection.h"

#include <mutex>

namespace {
std::mutex g_mutex;
UsbSelection g_bound;

bool IsDigits(const std::string& text, std::size_t from, std::size_t to)
{
    if (from >= to)
        return false;
    for (std::size_t i = from; i < to; ++i)
        if (text[i] < '0' || text[i] > '9')
            return false;
    return true;
}
}

// An empty field is not compared, so an empty selection matches any device; with both fields set,
// both must agree.
bool UsbSelection::Matches(const UsbDeviceInfo& info) const
{
    if (!serialNumber.empty() && info.serialNumber != serialNumber)
        return false;
    if (!busPath.empty() && info.busPath != busPath)
        return false;
    return true;
}

std::string UsbSelection::Describe() const
{
    std::string text;
    if (!serialNumber.empty())
        text = "serial number " + serialNumber;
    if (!busPath.empty())
        text += (text.empty() ? "" : ", ") + std::string("bus path ") + busPath;
    return text;
}

bool IsUsbBusPath(const std::string& text)
{
    const std::size_t dash = text.find('-');
    if (dash == std::string::npos || !IsDigits(text, 0, dash))
        return false;
    std::size_t from = dash + 1;
    for (;;) {
        const std::size_t dot = text.find('.', from);
        const std::size_t to = dot == std::string::npos ? text.size() : dot;
        // In "1-4.2" the ranges "4" and "2" are tested in turn. An empty range fails in IsDigits,
        // which refuses "1-", "1-4." and "1-4..2".
        if (!IsDigits(text, from, to))
            return false;
        if (dot == std::string::npos)
            return true;
        from = dot + 1;
    }
}

void BindUsbSelection(const UsbSelection& selection)
{
    std::lock_guard lock(g_mutex);
    g_bound = selection;
}

UsbSelection GetBoundUsbSelection()
{
    std::lock_guard lock(g_mutex);
    return g_bound;
}
