#pragma once
// Device-interface arrival and removal notifications for the whole process, run on
// a thread of their own. Linux (CDeviceNotifier_posix.cpp): the driver's hot-plug
// callbacks, the thread driving its event handling. Windows (_win32.cpp): the
// system's WM_DEVICECHANGE on a hidden window of that thread, for the drives of the
// profile's USB list, and the driver's own notifications where it has any.

#include "usb/CDeviceNotifySink.h"
#include "usb/IUsbDriver.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

class CDeviceNotifier : private IUsbHotplugSink
{
public:
    CDeviceNotifier() = default;
    CDeviceNotifier(const CDeviceNotifier&) = delete;
    CDeviceNotifier& operator=(const CDeviceNotifier&) = delete;
    ~CDeviceNotifier() override;

    // FALSE when an argument is null, when it runs already, or when its thread
    // has not reported ready within 10 seconds.
    BOOL Start(HINSTANCE instance, CDeviceNotifySink* handler);
    // TRUE when arrivals and removals of the class's devices will be delivered.
    BOOL Register(const GUID& interfaceClass);
    void Unregister(const GUID& interfaceClass);
    // Ends the thread (waiting up to 10 seconds) and drops every registration;
    // harmless when not started. Must not be called from the handler.
    void Stop();
    bool IsRunning() const;

    // The program's module instance, for Start.
    static HINSTANCE ModuleInstance();

private:
    struct Event
    {
        bool arrived;
        GUID interfaceClass;
        std::string deviceName;
    };

    void OnUsbDeviceEvent(bool arrived, const GUID& interfaceClass, const std::string& deviceName) override;
    void Run();
    // Both platforms (CDeviceNotifier.cpp).
    bool IsRegistered(const GUID& interfaceClass) const;  // m_mutex held
    // Takes what is queued and delivers it with m_mutex released, a Stop issued
    // meanwhile dropping the rest: entered with the lock held, left with it released.
    void DeliverQueued(std::unique_lock<std::mutex>& lock, CDeviceNotifySink* handler);

    // Each platform's own (CDeviceNotifier_posix.cpp, _win32.cpp).
    // Hands one event to the handler as WM_DEVICECHANGE with a device-interface record.
    static void Deliver(CDeviceNotifySink* handler, const Event& e);
    bool PrepareWake();        // m_mutex held, before the thread starts
    bool CanDeliver() const;   // m_mutex held, once the thread reported ready
    void WakeThread(IUsbDriver& driver);  // m_mutex not held
    // The system's own notifications for the class, where it has any; m_mutex held.
    bool RegisterSystemNotification(const GUID& interfaceClass);

    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    std::thread m_thread;
    bool m_bRunning = false;
    bool m_bReady = false;
    bool m_bStop = false;
    bool m_bExited = false;
    CDeviceNotifySink* m_pHandler = nullptr;
    IUsbDriver* m_pDriver = nullptr;
    std::deque<Event> m_queue;
    std::vector<std::pair<GUID, int>> m_registrations;
    // Windows: the hidden window (HWND), its device-notification registration and the
    // event that wakes the thread; unused on Linux.
    void* m_hWindow = nullptr;
    void* m_hWindowNotify = nullptr;
    void* m_hWake = nullptr;
    std::vector<GUID> m_windowClasses;  // the classes its system notifications stand for (none on Linux)
    // Windows: a WM_DEVICECHANGE of the hidden window, on the notifier's thread.
    void OnSystemDeviceChange(WPARAM event, LPARAM data);
    friend struct CDeviceNotifierWindow;
};

extern CDeviceNotifier g_deviceNotifier;
