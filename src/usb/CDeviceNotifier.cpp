// What the notifier does on every platform: starting and stopping its thread, the
// registrations, and the hand-over of queued events to the handler.

#include "usb/CDeviceNotifier.h"

#include "usb/UsbStatus.h"

#include <algorithm>
#include <chrono>

CDeviceNotifier g_deviceNotifier;

namespace {
constexpr auto kReadyLimit = std::chrono::seconds(10);
constexpr auto kStopLimit = std::chrono::seconds(10);
}

CDeviceNotifier::~CDeviceNotifier()
{
    // Destroying a std::thread that is still joinable would end the program.
    Stop();
}

BOOL CDeviceNotifier::Start(HINSTANCE instance, CDeviceNotifySink* handler)
{
    if (!instance || !handler)
        return FALSE;
    std::unique_lock lock(m_mutex);
    if (m_bRunning || !PrepareWake())
        return FALSE;
    // The flags and the queue are reset before the thread exists, so that it cannot see a stop or
    // events left from an earlier run.
    m_bRunning = true;
    m_bReady = false;
    m_bStop = false;
    m_bExited = false;
    m_pHandler = handler;
    m_pDriver = &UsbDriver();
    m_queue.clear();
    m_thread = std::thread(&CDeviceNotifier::Run, this);
    // The wait releases m_mutex, which Run needs to report ready. A thread that is ready may still
    // be unable to deliver, as on Windows when its window could not be created.
    if (!m_cv.wait_for(lock, kReadyLimit, [this] { return m_bReady; }) || !CanDeliver()) {
        m_bStop = true;
        IUsbDriver* driver = m_pDriver;
        // Released for the join, as Run takes m_mutex to see m_bStop and to finish. m_bRunning
        // stays true meanwhile, so a second Start is refused.
        lock.unlock();
        WakeThread(*driver);
        m_thread.join();
        lock.lock();
        m_bRunning = false;
        return FALSE;
    }
    return TRUE;
}

bool CDeviceNotifier::IsRunning() const
{
    std::lock_guard lock(m_mutex);
    return m_bRunning;
}

bool CDeviceNotifier::IsRegistered(const GUID& interfaceClass) const
{
    // Either list is enough, because Register succeeds when only the system or only the driver
    // reports the class.
    if (std::find(m_windowClasses.begin(), m_windowClasses.end(), interfaceClass) != m_windowClasses.end())
        return true;
    return std::any_of(m_registrations.begin(), m_registrations.end(),
                       [&](const auto& registration) { return registration.first == interfaceClass; });
}

BOOL CDeviceNotifier::Register(const GUID& interfaceClass)
{
    IUsbDriver* driver;
    {
        std::lock_guard lock(m_mutex);
        if (!m_bRunning)
            return FALSE;
        if (IsRegistered(interfaceClass))
            return TRUE;
        driver = m_pDriver;
    }
    // Outside our lock: the driver calls back into OnUsbDeviceEvent under its own.
    int id = 0;
    const bool driverNotifies = driver->RegisterHotplug(interfaceClass, this, id) == USB_STATUS_SUCCESS;
    std::lock_guard lock(m_mutex);
    if (driverNotifies)
        m_registrations.emplace_back(interfaceClass, id);
    // Called even when the driver already notifies, and under the lock because it may add to
    // m_windowClasses.
    const bool systemNotifies = RegisterSystemNotification(interfaceClass);
    return driverNotifies || systemNotifies ? TRUE : FALSE;
}

void CDeviceNotifier::Unregister(const GUID& interfaceClass)
{
    // The ids are collected under the lock and handed to the driver after it is released, for the
    // same reason as in Register.
    std::vector<int> ids;
    IUsbDriver* driver;
    {
        std::lock_guard lock(m_mutex);
        driver = m_pDriver;
        for (auto it = m_registrations.begin(); it != m_registrations.end();) {
            if (it->first == interfaceClass) {
                ids.push_back(it->second);
                it = m_registrations.erase(it);
            } else {
                ++it;
            }
        }
        // A system registration stays: it only reports, and with no class left
        // nothing is delivered.
        m_windowClasses.erase(std::remove(m_windowClasses.begin(), m_windowClasses.end(), interfaceClass),
                              m_windowClasses.end());
    }
    for (int id : ids)
        driver->UnregisterHotplug(id);
}

void CDeviceNotifier::Stop()
{
    std::vector<std::pair<GUID, int>> registrations;
    IUsbDriver* driver;
    {
        std::lock_guard lock(m_mutex);
        if (!m_bRunning)
            return;
        // Taking the whole list leaves m_registrations empty for the next Start, and lets the
        // driver be called without the lock.
        registrations.swap(m_registrations);
        m_windowClasses.clear();
        driver = m_pDriver;
        // Set before the wake-up, so that the thread finds it when it looks; from here on
        // OnUsbDeviceEvent also turns new events away.
        m_bStop = true;
    }
    for (auto& [guid, id] : registrations)
        driver->UnregisterHotplug(id);
    WakeThread(*driver);

    std::unique_lock lock(m_mutex);
    // A thread cannot join itself.
    if (std::this_thread::get_id() == m_thread.get_id()) {
        m_thread.detach();  // called by the handler: the thread ends when it returns
    } else if (m_cv.wait_for(lock, kStopLimit, [this] { return m_bExited; })) {
        lock.unlock();
        m_thread.join();
        lock.lock();
    } else {
        m_thread.detach();
    }
    m_queue.clear();
    m_pHandler = nullptr;
    m_bRunning = false;
}

void CDeviceNotifier::OnUsbDeviceEvent(bool arrived, const GUID& interfaceClass, const std::string& deviceName)
{
    IUsbDriver* driver;
    {
        std::lock_guard lock(m_mutex);
        if (!m_bRunning || m_bStop)
            return;
        // Only queued here: the handler is called on the notifier's thread, not on the driver's
        // calling one.
        m_queue.push_back({arrived, interfaceClass, deviceName});
        driver = m_pDriver;
    }
    WakeThread(*driver);
}

void CDeviceNotifier::DeliverQueued(std::unique_lock<std::mutex>& lock, CDeviceNotifySink* handler)
{
    // Swapping empties the queue in one step, so new events can be queued while the handler works
    // on these, in their order of arrival.
    std::deque<Event> events;
    events.swap(m_queue);
    lock.unlock();
    for (const Event& e : events) {
        {
            // A Stop issued meanwhile drops what is still queued.
            std::lock_guard check(m_mutex);
            // Looked at before each event, with the lock dropped again before Deliver, so the
            // handler may call Register or Unregister without blocking on m_mutex.
            if (m_bStop)
                break;
        }
        Deliver(handler, e);
    }
}
