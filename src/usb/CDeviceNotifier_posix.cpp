// Linux form of the notifier: the driver's hot-plug callbacks, the thread driving
// its event handling, which the driver's own interrupt wakes.

#include "usb/CDeviceNotifier.h"

#include <cstring>

namespace {
// Upper bound of a delivery's delay when another thread consumed the wake-up.
constexpr unsigned kEventSliceMs = 200;
const char kModuleTag = 0;
}

HINSTANCE CDeviceNotifier::ModuleInstance()
{
    return &kModuleTag;
}

bool CDeviceNotifier::PrepareWake()
{
    return true;
}

bool CDeviceNotifier::CanDeliver() const
{
    return true;
}

void CDeviceNotifier::WakeThread(IUsbDriver& driver)
{
    driver.InterruptEvents();
}

bool CDeviceNotifier::RegisterSystemNotification(const GUID&)
{
    return false;  // the driver's hot-plug is all there is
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
        DeliverQueued(lock, handler);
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
