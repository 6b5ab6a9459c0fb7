// Windows form of the notifier: WM_DEVICECHANGE on a hidden window of its thread,
// for the drives of the profile's USB list, and the driver's own notifications
// where it has any.

#include "usb/CDeviceNotifier.h"

#include "platform/Text.h"
#include "usb/CLibusbDriver.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace {
constexpr const char* kWindowClass = "BriselDeviceNotifier";

// Every USB device's interface: libusb has no hot-plug on Windows, and a drive bound
// to WinUSB announces its interface class only as its INF file says.
constexpr GUID kUsbDeviceInterface = {0xA5DCBF10, 0x6530, 0x11D2, {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED}};

// "\\?\USB#VID_1234&PID_ABCD#..." -> the pair, when the name carries one.
bool ParseUsbIds(const std::string& name, UsbDeviceId& id)
{
    const std::string upper = ToUpper(name);
    const std::size_t vid = upper.find("VID_");
    const std::size_t pid = upper.find("PID_");
    if (vid == std::string::npos || pid == std::string::npos || vid + 8 > upper.size() || pid + 8 > upper.size())
        return false;
    const auto hex = [&](std::size_t at, std::uint16_t& value) {
        const std::string digits = upper.substr(at, 4);
        if (!std::all_of(digits.begin(), digits.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }))
            return false;
        value = static_cast<std::uint16_t>(std::strtoul(digits.c_str(), nullptr, 16));
        return true;
    };
    return hex(vid + 4, id.vendor) && hex(pid + 4, id.product);
}
}

// The window procedure's way into the notifier.
struct CDeviceNotifierWindow
{
    static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
    {
        if (message == WM_DEVICECHANGE) {
            if (auto* notifier = reinterpret_cast<CDeviceNotifier*>(GetWindowLongPtrA(window, GWLP_USERDATA)))
                notifier->OnSystemDeviceChange(wParam, lParam);
            return TRUE;
        }
        return DefWindowProcA(window, message, wParam, lParam);
    }
};

HINSTANCE CDeviceNotifier::ModuleInstance()
{
    return GetModuleHandleA(nullptr);
}

bool CDeviceNotifier::PrepareWake()
{
    if (!m_hWake)
        m_hWake = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    return m_hWake != nullptr;
}

bool CDeviceNotifier::CanDeliver() const
{
    return m_hWindow != nullptr;  // no window, no system notifications
}

void CDeviceNotifier::WakeThread(IUsbDriver&)
{
    SetEvent(m_hWake);
}

// A driver with notifications of its own (the simulated bus) serves them as on
// Linux; the libusb backend has none here, and the window stands in for it.
bool CDeviceNotifier::RegisterSystemNotification(const GUID& interfaceClass)
{
    if (!m_hWindowNotify && m_hWindow) {
        DEV_BROADCAST_DEVICEINTERFACE_A filter{};
        filter.dbcc_size = sizeof filter;
        filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
        filter.dbcc_classguid = kUsbDeviceInterface;
        m_hWindowNotify =
            RegisterDeviceNotificationA(static_cast<HWND>(m_hWindow), &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
    }
    if (!m_hWindowNotify)
        return false;
    m_windowClasses.push_back(interfaceClass);
    return true;
}

void CDeviceNotifier::Deliver(CDeviceNotifySink* handler, const Event& e)
{
    // The system's record: the name follows the header, as long as it is.
    std::vector<std::byte> buffer(offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_name) + e.deviceName.size() + 1);
    auto* record = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_A*>(buffer.data());
    record->dbcc_size = static_cast<DWORD>(buffer.size());
    record->dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    record->dbcc_classguid = e.interfaceClass;
    std::memcpy(record->dbcc_name, e.deviceName.c_str(), e.deviceName.size() + 1);
    handler->OnDeviceChange(WM_DEVICECHANGE, e.arrived ? DBT_DEVICEARRIVAL : DBT_DEVICEREMOVECOMPLETE,
                            reinterpret_cast<LPARAM>(record));
}

void CDeviceNotifier::OnSystemDeviceChange(WPARAM event, LPARAM data)
{
    if ((event != DBT_DEVICEARRIVAL && event != DBT_DEVICEREMOVECOMPLETE) || data == 0)
        return;
    const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(data);
    if (header->dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE)
        return;
    const auto* itf = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_A*>(data);
    const std::size_t nameRoom = header->dbch_size > offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_name)
                                     ? header->dbch_size - offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_name)
                                     : 0;
    const std::string name(itf->dbcc_name, strnlen(itf->dbcc_name, nameRoom));
    // Only the drives of the profile's list, as the libusb backend reports on Linux.
    UsbDeviceId id;
    if (!ParseUsbIds(name, id))
        return;
    const std::vector<UsbDeviceId> ids = LibusbDriver().GetDeviceIds();
    if (std::find(ids.begin(), ids.end(), id) == ids.end())
        return;
    std::vector<GUID> classes;
    CDeviceNotifySink* handler;
    {
        std::lock_guard lock(m_mutex);
        if (m_bStop)
            return;
        classes = m_windowClasses;
        handler = m_pHandler;
    }
    for (const GUID& cls : classes)
        Deliver(handler, Event{event == DBT_DEVICEARRIVAL, cls, name});
}

void CDeviceNotifier::Run()
{
    const HINSTANCE instance = GetModuleHandleA(nullptr);
    WNDCLASSEXA cls{};
    cls.cbSize = sizeof cls;
    cls.lpfnWndProc = &CDeviceNotifierWindow::Procedure;
    cls.hInstance = instance;
    cls.lpszClassName = kWindowClass;
    RegisterClassExA(&cls);  // already there from an earlier start: as good
    // A hidden top-level window: device notifications are sent to it directly.
    HWND window = CreateWindowExA(0, kWindowClass, "", WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr, instance, nullptr);
    if (window)
        SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));

    std::unique_lock lock(m_mutex);
    CDeviceNotifySink* handler = m_pHandler;
    const HANDLE wake = m_hWake;
    m_hWindow = window;
    m_bReady = true;
    m_cv.notify_all();
    while (!m_bStop && window) {
        DeliverQueued(lock, handler);
        // The system's notifications are sent messages: they are served inside the
        // wait's message retrieval, on this thread.
        MsgWaitForMultipleObjects(1, &wake, FALSE, INFINITE, QS_ALLINPUT);
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageA(&msg);
        lock.lock();
    }
    HDEVNOTIFY notify = static_cast<HDEVNOTIFY>(m_hWindowNotify);
    m_hWindowNotify = nullptr;
    m_hWindow = nullptr;
    lock.unlock();
    if (notify)
        UnregisterDeviceNotification(notify);
    if (window)
        DestroyWindow(window);
    lock.lock();
    m_bExited = true;
    m_cv.notify_all();
}
