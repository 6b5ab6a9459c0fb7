/*
 * Implements the USB driver interface on libusb: it lists the devices whose vendor and product ids
 * are in a replaceable list, opens them, moves bulk data and reports hot-plug events. A device
 * list holds a reference on each device, and opening by index gives a handle object that shares
 * one libusb handle per device with other openers. The interface claim and the transfer limit live
 * in that shared state. Hot-plug events come from a callback inside libusb's event handling and go
 * to the registered sink. Separate mutexes guard the context, the ids, the open handles and the
 * registrations.
 */
#include "usb/CLibusbDriver.h"

#include "usb/UsbStatus.h"

#include <libusb.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <cstdio>

namespace {
// Anything without a case, a positive byte count included, becomes USB_ERR_OTHER; after calls that
// return a count, the code therefore tests for r < 0 first.
DWORD StatusFromLibusb(int r)
{
    switch (r) {
    case LIBUSB_SUCCESS: return USB_STATUS_SUCCESS;
    case LIBUSB_ERROR_IO: return USB_ERR_IO;
    case LIBUSB_ERROR_INVALID_PARAM: return USB_ERR_INVALID_PARAMETER;
    case LIBUSB_ERROR_ACCESS: return USB_ERR_ACCESS_DENIED;
    case LIBUSB_ERROR_NO_DEVICE: return USB_ERR_DEVICE_GONE;
    case LIBUSB_ERROR_NOT_FOUND: return USB_ERR_NOT_FOUND;
    case LIBUSB_ERROR_BUSY: return USB_ERR_BUSY;
    case LIBUSB_ERROR_TIMEOUT: return USB_ERR_TIMEOUT;
    case LIBUSB_ERROR_OVERFLOW: return USB_ERR_OVERFLOW;
    case LIBUSB_ERROR_PIPE: return USB_ERR_STALL;
    case LIBUSB_ERROR_INTERRUPTED: return USB_ERR_INTERRUPTED;
    case LIBUSB_ERROR_NO_MEM: return USB_ERR_NO_MEMORY;
    case LIBUSB_ERROR_NOT_SUPPORTED: return USB_ERR_NOT_SUPPORTED;
    default: return USB_ERR_OTHER;
    }
}

constexpr unsigned kControlTimeoutMs = 1000;
constexpr DWORD kDefaultMaxTransfer = 65536;
constexpr int kDriveInterface = 0;
// 0x80 | 0x00 | 0x00 = 0x80: device to host, a standard request, addressed to the device itself.
constexpr uint8_t kStandardDeviceIn = static_cast<uint8_t>(LIBUSB_ENDPOINT_IN) |
                                      static_cast<uint8_t>(LIBUSB_REQUEST_TYPE_STANDARD) |
                                      static_cast<uint8_t>(LIBUSB_RECIPIENT_DEVICE);

std::string DeviceNode(libusb_device* device)
{
    return UsbDeviceNode(libusb_get_bus_number(device), libusb_get_device_address(device));
}

// Owns one libusb reference per entry, so the pointers stay valid after the libusb list they came
// from is freed.
class CLibusbDeviceList : public IUsbDeviceList
{
public:
    ~CLibusbDeviceList() override
    {
        for (libusb_device* d : m_devices)
            libusb_unref_device(d);
    }
    std::vector<libusb_device*> m_devices;
};
}

// One open libusb handle with its claim state. The users of a device share it through shared_ptr,
// and the last one to let go closes it.
struct CLibusbDriver::SharedHandle
{
    // Has a reference of its own, taken in OpenDevice, so it outlives the device list it was
    // picked from.
    libusb_device* device = nullptr;
    libusb_device_handle* handle = nullptr;
    std::mutex mutex;  // claim state and configuration changes
    bool claimed = false;
    // Limit of one bulk transfer in bytes: a longer write is refused, a longer read is cut to it.
    DWORD maxTransfer = kDefaultMaxTransfer;

    ~SharedHandle()
    {
        // The interface must be released while the handle is still open.
        if (claimed)
            libusb_release_interface(handle, kDriveInterface);
        libusb_close(handle);
        libusb_unref_device(device);
    }

    // Callers hold mutex.
    DWORD ClaimLocked()
    {
        // Asking again is harmless: SetConfiguration and each BindEndpoint come through here, and
        // only the first one reaches libusb.
        if (claimed)
            return USB_STATUS_SUCCESS;
        // A kernel driver bound to the interface is set aside while we hold it.
        libusb_set_auto_detach_kernel_driver(handle, 1);
        // The result of the call above is not checked: where auto-detach is not supported, the
        // claim itself decides.
        int r = libusb_claim_interface(handle, kDriveInterface);
        if (r != LIBUSB_SUCCESS)
            return StatusFromLibusb(r);
        claimed = true;
        return USB_STATUS_SUCCESS;
    }
};

// The callback's user pointer. It is allocated on its own, so its address stays the same whatever
// happens to the map that owns it.
struct CLibusbDriver::Registration
{
    CLibusbDriver* driver = nullptr;
    IUsbHotplugSink* sink = nullptr;
    GUID interfaceClass{};
    libusb_hotplug_callback_handle callback = 0;
    bool active = false;  // guarded by the driver's m_hotplugMutex
};

namespace {
// One user's view of a device. Several of these can share one SharedHandle, so a claim or a
// transfer limit set through one applies to the others.
class CLibusbHandle : public IUsbDeviceHandle
{
public:
    explicit CLibusbHandle(std::shared_ptr<CLibusbDriver::SharedHandle> shared) : m_shared(std::move(shared)) {}

    DWORD GetConfiguration(BYTE& value) override
    {
        int config = 0;
        int r = libusb_get_configuration(m_shared->handle, &config);
        // On failure value is 0, which after a success stands for an unconfigured device; only the
        // status tells the two apart.
        value = r == LIBUSB_SUCCESS ? static_cast<BYTE>(config) : 0;
        return StatusFromLibusb(r);
    }

    DWORD SetConfiguration(const USB_SET_CONFIGURATION& request) override
    {
        libusb_config_descriptor* cfg = nullptr;
        // The request names a position among the configuration descriptors, while the bus wants
        // bConfigurationValue: index 0 may well have value 1. The descriptor is read to translate
        // one into the other.
        int r = libusb_get_config_descriptor(m_shared->device, request.ConfigurationIndex, &cfg);
        if (r != LIBUSB_SUCCESS)
            return StatusFromLibusb(r);
        int value = cfg->bConfigurationValue;
        libusb_free_config_descriptor(cfg);

        std::lock_guard lock(m_shared->mutex);
        // libusb refuses to change the configuration while an interface is claimed, so the claim
        // is given up here and taken again in the loop below. If the request does not list the
        // drive's interface, it stays unclaimed until BindEndpoint.
        if (m_shared->claimed) {
            libusb_release_interface(m_shared->handle, kDriveInterface);
            m_shared->claimed = false;
        }
        r = libusb_set_configuration(m_shared->handle, value);
        if (r != LIBUSB_SUCCESS)
            return StatusFromLibusb(r);
        // Collected here and stored only after every step has succeeded, so an early return keeps
        // the previous limit. An entry with size 0 leaves the default.
        DWORD maxTransfer = kDefaultMaxTransfer;
        for (unsigned i = 0; i < request.NbOfInterfaces; ++i) {
            const USB_INTERFACE_SETTING& entry = request.InterfaceList[i];
            if (entry.InterfaceIndex != kDriveInterface)
                continue;  // only the drive's interface is ever claimed
            DWORD status = m_shared->ClaimLocked();
            if (status != USB_STATUS_SUCCESS)
                return status;
            // After a configuration change every interface is at setting 0 already.
            if (entry.AlternateSettingIndex != 0) {
                r = libusb_set_interface_alt_setting(m_shared->handle, kDriveInterface, entry.AlternateSettingIndex);
                if (r != LIBUSB_SUCCESS)
                    return StatusFromLibusb(r);
            }
            if (entry.MaximumTransferSize > 0)
                maxTransfer = entry.MaximumTransferSize;
        }
        m_shared->maxTransfer = maxTransfer;
        return USB_STATUS_SUCCESS;
    }

    DWORD GetDeviceDescriptor(USB_DEVICE_DESCRIPTOR& descriptor) override
    {
        // A real request on the bus: a drive that cannot answer it is not usable.
        unsigned char buf[sizeof(USB_DEVICE_DESCRIPTOR)] = {};
        // wValue carries the descriptor type in its high byte and the index in its low byte: type
        // 1 shifted by 8 gives 0x0100.
        int r = libusb_control_transfer(m_shared->handle, kStandardDeviceIn, LIBUSB_REQUEST_GET_DESCRIPTOR,
                                        static_cast<uint16_t>(LIBUSB_DT_DEVICE << 8), 0, buf, sizeof buf,
                                        kControlTimeoutMs);
        if (r < 0)
            return StatusFromLibusb(r);
        // buf[1] is the descriptor's type byte. A short answer counts as an I/O error, so the
        // caller's descriptor is only ever filled whole.
        if (r != static_cast<int>(sizeof buf) || buf[1] != USB_DEVICE_DESCRIPTOR_TYPE)
            return USB_ERR_IO;
        std::memcpy(&descriptor, buf, sizeof buf);
        return USB_STATUS_SUCCESS;
    }

    // Claims the drive's interface, then looks in the active configuration for a bulk endpoint
    // with this address in alternate setting 0. Nothing is remembered per endpoint, as each
    // transfer names its address again; the claim stays even when the endpoint is not found.
    DWORD BindEndpoint(BYTE endpoint) override
    {
        {
            std::lock_guard lock(m_shared->mutex);
            DWORD status = m_shared->ClaimLocked();
            if (status != USB_STATUS_SUCCESS)
                return status;
        }
        libusb_config_descriptor* cfg = nullptr;
        int r = libusb_get_active_config_descriptor(m_shared->device, &cfg);
        if (r != LIBUSB_SUCCESS)
            return StatusFromLibusb(r);
        bool found = false;
        for (int i = 0; i < cfg->bNumInterfaces && !found; ++i) {
            const libusb_interface& itf = cfg->interface[i];
            for (int a = 0; a < itf.num_altsetting && !found; ++a) {
                const libusb_interface_descriptor& alt = itf.altsetting[a];
                if (alt.bInterfaceNumber != kDriveInterface || alt.bAlternateSetting != 0)
                    continue;
                for (int e = 0; e < alt.bNumEndpoints; ++e) {
                    const libusb_endpoint_descriptor& ep = alt.endpoint[e];
                    // The address includes the direction bit, so 0x81 (in) and 0x01 (out) are
                    // different endpoints.
                    if (ep.bEndpointAddress == endpoint &&
                        (ep.bmAttributes & LIBUSB_TRANSFER_TYPE_MASK) == LIBUSB_TRANSFER_TYPE_BULK)
                        found = true;
                }
            }
        }
        libusb_free_config_descriptor(cfg);
        return found ? USB_STATUS_SUCCESS : USB_ERR_NO_SUCH_ENDPOINT;
    }

    DWORD ResetEndpoint(BYTE endpoint) override
    {
        // After a transfer that ended in USB_ERR_STALL, the halt has to be cleared before the
        // endpoint carries data again.
        return StatusFromLibusb(libusb_clear_halt(m_shared->handle, endpoint));
    }

    DWORD WriteSync(BYTE endpoint, const BYTE* data, DWORD length, DWORD& transferred, DWORD timeoutMs) override
    {
        transferred = 0;
        // Bit 0x80 marks an in endpoint, which cannot be written. With the default limit 65536
        // bytes pass, while 65537 are refused whole rather than split.
        if ((endpoint & LIBUSB_ENDPOINT_IN) != 0 || length > m_shared->maxTransfer)
            return USB_ERR_INVALID_PARAMETER;
        int actual = 0;
        int r = libusb_bulk_transfer(m_shared->handle, endpoint, const_cast<BYTE*>(data), static_cast<int>(length),
                                     &actual, timeoutMs);
        // Stored whatever the status, since a transfer that timed out may still have moved part of
        // the data.
        transferred = static_cast<DWORD>(actual);
        return StatusFromLibusb(r);
    }

    DWORD ReadSync(BYTE endpoint, BYTE* buffer, DWORD size, DWORD& transferred, DWORD timeoutMs) override
    {
        transferred = 0;
        if ((endpoint & LIBUSB_ENDPOINT_IN) == 0)
            return USB_ERR_INVALID_PARAMETER;
        // Unlike a write, an oversized read is shortened: a request for 100000 bytes under the
        // default limit asks for 65536, and the caller must go by transferred.
        size = std::min(size, m_shared->maxTransfer);
        int actual = 0;
        int r = libusb_bulk_transfer(m_shared->handle, endpoint, buffer, static_cast<int>(size), &actual, timeoutMs);
        transferred = static_cast<DWORD>(actual);
        return StatusFromLibusb(r);
    }

private:
    std::shared_ptr<CLibusbDriver::SharedHandle> m_shared;
};
}

CLibusbDriver::CLibusbDriver() = default;

CLibusbDriver::~CLibusbDriver()
{
    {
        std::lock_guard lock(m_hotplugMutex);
        // Callbacks are deregistered while the context still exists; libusb_exit comes after.
        // m_ctx is used directly because Context() would start libusb just to shut it down.
        for (auto& [id, reg] : m_registrations)
            if (reg->active && m_ctx)
                libusb_hotplug_deregister_callback(m_ctx, reg->callback);
        m_registrations.clear();
    }
    if (m_ctx)
        libusb_exit(m_ctx);
}

void CLibusbDriver::SetDeviceIds(std::vector<UsbDeviceId> ids, std::string problem)
{
    // The ids and their problem text change under one lock. Later enumerations and hot-plug events
    // use the new ids, while device lists already made keep their devices.
    std::lock_guard lock(m_idsMutex);
    m_ids = std::move(ids);
    m_strIdsProblem = std::move(problem);
}

std::string CLibusbDriver::GetDeviceIdsProblem() const
{
    std::lock_guard lock(m_idsMutex);
    return m_strIdsProblem;
}

std::vector<UsbDeviceId> CLibusbDriver::GetDeviceIds() const
{
    std::lock_guard lock(m_idsMutex);
    // A copy, so the caller can search it without the lock while SetDeviceIds replaces the
    // original.
    return m_ids;
}

libusb_context* CLibusbDriver::Context()
{
    // Started on first use, not at program start: a test bed of simulated devices
    // must exist before the library looks at the bus.
    std::lock_guard lock(m_ctxMutex);
    if (!m_ctx) {
        libusb_context* ctx = nullptr;
        // After a failure m_ctx stays null, so the next call tries again.
        if (libusb_init(&ctx) == LIBUSB_SUCCESS)
            m_ctx = ctx;
    }
    return m_ctx;
}

bool CLibusbDriver::IsDrive(libusb_device* device) const
{
    libusb_device_descriptor desc{};
    // libusb answers this from its cached copy without bus traffic, which lets the hot-plug
    // callback call it too.
    if (libusb_get_device_descriptor(device, &desc) != LIBUSB_SUCCESS)
        return false;
    std::lock_guard lock(m_idsMutex);
    return std::find(m_ids.begin(), m_ids.end(), UsbDeviceId{desc.idVendor, desc.idProduct}) != m_ids.end();
}

// Null means that libusb could not be started or could not enumerate. A class other than
// GUID_DRIVE_INTERFACE gives an empty list, which is no error. The caller owns the result and ends
// it with DestroyDeviceList.
HDEVLIST CLibusbDriver::CreateDeviceList(const GUID& interfaceClass)
{
    libusb_context* ctx = Context();
    if (!ctx)
        return nullptr;
    auto list = std::make_unique<CLibusbDeviceList>();
    if (!(interfaceClass == GUID_DRIVE_INTERFACE))
        return list.release();
    libusb_device** devices = nullptr;
    ssize_t n = libusb_get_device_list(ctx, &devices);
    if (n < 0)
        return nullptr;
    for (ssize_t i = 0; i < n; ++i) {
        if (IsDrive(devices[i]))
            list->m_devices.push_back(libusb_ref_device(devices[i]));
    }
    // The 1 makes libusb drop its own reference on every entry; the drives live on through the one
    // taken above.
    libusb_free_device_list(devices, 1);
    // The bus's own order, so "the first drive" is the same on every enumeration.
    std::sort(list->m_devices.begin(), list->m_devices.end(), [](libusb_device* a, libusb_device* b) {
        // Bus first, then address: (1, 12) comes before (2, 3).
        auto key = [](libusb_device* d) { return std::make_pair(libusb_get_bus_number(d), libusb_get_device_address(d)); };
        return key(a) < key(b);
    });
    return list.release();
}

void CLibusbDriver::DestroyDeviceList(HDEVLIST list)
{
    // A list of another type casts to null, and deleting null does nothing.
    delete dynamic_cast<CLibusbDeviceList*>(list);
}

// Checks only that the list is of this driver's type and that number lies in 0 to size - 1.
// OpenDevice and GetDeviceInfo call it first, and their static_cast and indexing rely on it.
DWORD CLibusbDriver::GetDeviceInstanceDetails(HDEVLIST list, int number)
{
    auto* devices = dynamic_cast<CLibusbDeviceList*>(list);
    if (!devices)
        return USB_ERR_BAD_LIST;
    if (number < 0 || static_cast<std::size_t>(number) >= devices->m_devices.size())
        return USB_ERR_NO_SUCH_DEVICE;
    return USB_STATUS_SUCCESS;
}

DWORD CLibusbDriver::OpenDevice(HDEVLIST list, int number, std::unique_ptr<IUsbDeviceHandle>& handle)
{
    DWORD status = GetDeviceInstanceDetails(list, number);
    if (status != USB_STATUS_SUCCESS)
        return status;
    libusb_device* device = static_cast<CLibusbDeviceList*>(list)->m_devices[number];

    std::shared_ptr<SharedHandle> shared;
    {
        // Held through libusb_open, so two threads opening the same device cannot both miss the
        // entry and end up with two handles.
        std::lock_guard lock(m_handlesMutex);
        // The map holds weak pointers and keeps no handle open. Dead entries must go before the
        // lookup: their device reference has been dropped, so the same address may by now belong
        // to another device.
        for (auto it = m_handles.begin(); it != m_handles.end();)
            it = it->second.expired() ? m_handles.erase(it) : std::next(it);
        auto it = m_handles.find(device);
        if (it != m_handles.end())
            shared = it->second.lock();
        // Also the way when the last user let go after the clean-up above, as lock() then gives
        // null.
        if (!shared) {
            libusb_device_handle* h = nullptr;
            int r = libusb_open(device, &h);
            if (r != LIBUSB_SUCCESS)
                return StatusFromLibusb(r);
            shared = std::make_shared<SharedHandle>();
            shared->device = libusb_ref_device(device);
            shared->handle = h;
            m_handles[device] = shared;
        }
    }
    handle = std::make_unique<CLibusbHandle>(std::move(shared));
    return USB_STATUS_SUCCESS;
}

// A serial number that cannot be read does not fail the call: the status is still success, and
// serialProblem holds the reason.
DWORD CLibusbDriver::GetDeviceInfo(HDEVLIST list, int number, UsbDeviceInfo& info)
{
    DWORD status = GetDeviceInstanceDetails(list, number);
    if (status != USB_STATUS_SUCCESS)
        return status;
    libusb_device* device = static_cast<CLibusbDeviceList*>(list)->m_devices[number];
    info = {};
    libusb_device_descriptor desc{};
    int r = libusb_get_device_descriptor(device, &desc);
    if (r != LIBUSB_SUCCESS)
        return StatusFromLibusb(r);
    info.vendor = desc.idVendor;
    info.product = desc.idProduct;
    info.node = DeviceNode(device);
    info.busPath = std::to_string(libusb_get_bus_number(device));
    uint8_t ports[8] = {};
    // The ports lead from the root hub down: bus 1 with ports 2 and 4 gives "1-2.4". With no ports
    // or an error the loop does not run, and the bus number stands alone.
    const int nPorts = libusb_get_port_numbers(device, ports, sizeof ports);
    for (int i = 0; i < nPorts; ++i)
        info.busPath += (i == 0 ? "-" : ".") + std::to_string(ports[i]);
    // String index 0 means that the device has no serial number string.
    if (desc.iSerialNumber == 0) {
        info.serialProblem = "none";
        return USB_STATUS_SUCCESS;
    }
    // A handle another user holds serves, so the device is not opened twice.
    std::shared_ptr<SharedHandle> shared;
    {
        std::lock_guard lock(m_handlesMutex);
        auto it = m_handles.find(device);
        if (it != m_handles.end())
            shared = it->second.lock();
    }
    // A handle opened here serves this one read and is not entered in m_handles. A borrowed one is
    // kept open by shared until the function returns.
    libusb_device_handle* own = nullptr;
    libusb_device_handle* handle = shared ? shared->handle : nullptr;
    if (!handle) {
        r = libusb_open(device, &own);
        if (r != LIBUSB_SUCCESS) {
            info.serialProblem = UsbStatusText(StatusFromLibusb(r));
            return USB_STATUS_SUCCESS;
        }
        handle = own;
    }
    unsigned char text[256] = {};
    r = libusb_get_string_descriptor_ascii(handle, desc.iSerialNumber, text, sizeof text - 1);
    if (own)
        libusb_close(own);
    if (r < 0)
        info.serialProblem = UsbStatusText(StatusFromLibusb(r));
    else
        info.serialNumber.assign(reinterpret_cast<const char*>(text), static_cast<std::size_t>(r));
    return USB_STATUS_SUCCESS;
}

int CLibusbDriver::HotplugCallback(libusb_context*, libusb_device* device, int event, void* user)
{
    // Runs inside libusb's event handling: only look at the device and queue.
    auto* reg = static_cast<Registration*>(user);
    CLibusbDriver* driver = reg->driver;
    if (!driver->IsDrive(device))
        return 0;
    std::string name = DeviceNode(device);
    std::lock_guard lock(driver->m_hotplugMutex);
    // Checked and delivered under one lock, so once UnregisterHotplug has cleared active, no event
    // reaches the sink. The sink must not register or unregister from within this call, as both
    // take the same mutex.
    if (reg->active)
        reg->sink->OnUsbDeviceEvent(event == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED, reg->interfaceClass, name);
    // 0 keeps the callback registered; libusb would drop it on 1.
    return 0;
}

DWORD CLibusbDriver::RegisterHotplug(const GUID& interfaceClass, IUsbHotplugSink* sink, int& id)
{
    libusb_context* ctx = Context();
    if (!ctx)
        return USB_ERR_NO_DRIVER;
    if (!sink)
        return USB_ERR_INVALID_PARAMETER;
    if (!libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG))
        return USB_ERR_NOT_SUPPORTED;
    Registration* reg = nullptr;
    {
        std::lock_guard lock(m_hotplugMutex);
        // Given out before libusb is asked, so id is set even if the registration then fails.
        // UnregisterHotplug finds such a record inactive and does nothing.
        id = m_nNextRegistration++;
        auto owned = std::make_unique<Registration>();
        reg = owned.get();
        reg->driver = this;
        reg->sink = sink;
        reg->interfaceClass = interfaceClass;
        reg->active = true;
        m_registrations[id] = std::move(owned);
    }
    libusb_hotplug_callback_handle cb = 0;
    // Called without the mutex and with the record already active, because the callback may run on
    // another thread before this returns. Every device matches, and HotplugCallback filters, so
    // new ids apply without registering again. With no flags, devices already plugged in cause no
    // arrival.
    int r = libusb_hotplug_register_callback(
        ctx, static_cast<libusb_hotplug_event>(LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED | LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT),
        static_cast<libusb_hotplug_flag>(0), LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY,
        LIBUSB_HOTPLUG_MATCH_ANY,
        [](libusb_context* c, libusb_device* d, libusb_hotplug_event e, void* u) {
            return HotplugCallback(c, d, static_cast<int>(e), u);
        },
        reg, &cb);
    std::lock_guard lock(m_hotplugMutex);
    if (r != LIBUSB_SUCCESS) {
        reg->active = false;
        return StatusFromLibusb(r);
    }
    reg->callback = cb;
    return USB_STATUS_SUCCESS;
}

void CLibusbDriver::UnregisterHotplug(int id)
{
    libusb_hotplug_callback_handle cb = 0;
    {
        std::lock_guard lock(m_hotplugMutex);
        auto it = m_registrations.find(id);
        // Unknown ids and repeated calls end here.
        if (it == m_registrations.end() || !it->second->active)
            return;
        it->second->active = false;
        cb = it->second->callback;
        // The record stays: libusb may still be inside the callback on another
        // thread, and the callback reads it.
    }
    if (libusb_context* ctx = Context())
        libusb_hotplug_deregister_callback(ctx, cb);
}

void CLibusbDriver::HandleEvents(unsigned timeoutMs)
{
    libusb_context* ctx = Context();
    // Milliseconds split into seconds and microseconds: 1500 becomes 1 and 500000.
    timeval tv{static_cast<decltype(timeval::tv_sec)>(timeoutMs / 1000), static_cast<decltype(timeval::tv_usec)>((timeoutMs % 1000) * 1000)};
    // Without a context the wait is slept through, so that a thread looping on this call does not
    // spin.
    if (ctx)
        libusb_handle_events_timeout_completed(ctx, &tv, nullptr);
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
}

void CLibusbDriver::InterruptEvents()
{
    libusb_context* ctx = Context();
    // Makes a HandleEvents waiting in libusb return before its timeout; the sleep taken without a
    // context is not cut short.
    if (ctx)
        libusb_interrupt_event_handler(ctx);
}

CLibusbDriver& LibusbDriver()
{
    // Never deleted, so the destructor does not run at program exit and static objects can still
    // use the driver while they are destroyed.
    static CLibusbDriver* driver = new CLibusbDriver;
    return *driver;
}
