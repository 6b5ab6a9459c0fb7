#include "usb/CDeviceNotifier.h"

#include "usb/UsbStatus.h"

#include <chrono>
#include <cstring>

CDeviceNotifier g_deviceNotifier;

namespace {
constexpr auto kReadyLimit = std::chrono::seconds(10);
constexpr auto kStopLimit = std::chrono::seconds(10);
// Upper bound of a delivery's delay when another thread consumed the wake-up.
constexpr unsigned kEventSliceMs = 200;
const char kModuleTag = 0;
}

HINSTANCE CDeviceNotifier::ModuleInstance()
{
    return &kModuleTag;
}

CDeviceNotifier::~CDeviceNotifier()
{
    Stop();
}

BOOL CDeviceNotifier::Start(HINSTANCE instance, CDeviceNotifySink* handler)
{
    if (!instance || !handler)
        return FALSE;
    std::unique_lock lock(m_mutex);
    if (m_bRunning)
        return FALSE;
    m_bRunning = true;
    m_bReady = false;
    m_bStop = false;
    m_bExited = false;
    m_pHandler = handler;
    m_pDriver = &UsbDriver();
    m_queue.clear();
    m_thread = std::thread(&CDeviceNotifier::Run, this);
    if (!m_cv.wait_for(lock, kReadyLimit, [this] { return m_bReady; })) {
        m_bStop = true;
        lock.unlock();
        m_pDriver->InterruptEvents();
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

BOOL CDeviceNotifier::Register(const GUID& interfaceClass)
{
    IUsbDriver* driver;
    {
        std::lock_guard lock(m_mutex);
        if (!m_bRunning)
            return FALSE;
        for (auto& [guid, id] : m_registrations)
            if (guid == interfaceClass)
                return TRUE;
        driver = m_pDriver;
    }
    // Outside our lock: the driver calls back into OnUsbDeviceEvent under its own.
    int id = 0;
    if (driver->RegisterHotplug(interfaceClass, this, id) != USB_STATUS_SUCCESS)
        return FALSE;
    std::lock_guard lock(m_mutex);
    m_registrations.emplace_back(interfaceClass, id);
    return TRUE;
}

void CDeviceNotifier::Unregister(const GUID& interfaceClass)
{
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
        registrations.swap(m_registrations);
        driver = m_pDriver;
        m_bStop = true;
    }
    for (auto& [guid, id] : registrations)
        driver->UnregisterHotplug(id);
    driver->InterruptEvents();

    std::unique_lock lock(m_mutex);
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
        m_queue.push_back({arrived, interfaceClass, deviceName});
        driver = m_pDriver;
    }
    driver->InterruptEvents();
}

void CDeviceNotifier::Deliver(CDeviceNotifySink* handler, const Event& e)
{
    DEV_BROADCAST_DEVICEINTERFACE record{};
    record.dbcc_size = sizeof record;
    record.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    record.dbcc_classguid = e.interfaceClass;
    std::strncpy(record.dbcc_name, e.deviceName.c_str(), sizeof record.dbcc_name - 1);
    handler->OnDeviceChange(WM_DEVICECHANGE, e.arrived ? DBT_DEVICEARRIVAL : DBT_DEVICEREMOVECOMPLETE,
                            reinterpret_cast<LPARAM>(&record));
}

void CDeviceNotifier::Run()
{
    std::unique_lock lock(m_mutex);
    IUsbDriver* driver = m_pDriver;
    CDeviceNotifySink* handler = m_pHandler;
    m_bReady = true;
    m_cv.notify_all();
    while (!m_bStop) {
        std::deque<Event> events;
        events.swap(m_queue);
        lock.unlock();
        for (const Event& e : events) {
            {
                // A Stop issued meanwhile drops what is still queued.
                std::lock_guard check(m_mutex);
                if (m_bStop)
                    break;
            }
            Deliver(handler, e);
        }
        lock.lock();
        if (m_bStop || !m_queue.empty())
            continue;
        lock.unlock();
        driver->HandleEvents(kEventSliceMs);
        lock.lock();
    }
    m_bExited = true;
    m_cv.notify_all();
}
