/*
 * Simulates a USB bus in memory, with drives that can be listed, opened, written, read, unplugged
 * and made to fail. A device list and a handle hold a drive's id and generation, never a pointer
 * to it; operations look the drive up again under m_mutex, so anything obtained before a replug
 * gets USB_ERR_DEVICE_GONE. A write passes the request to the drive's responder and queues the
 * reply with the time it becomes ready, and a read waits on m_busChanged for it. Hotplug sinks are
 * called after m_mutex is released. Handles keep a raw pointer to the bus, so it must outlive
 * them.
 */
#include "CSimUsbDriver.h"

#include "usb/UsbStatus.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {
// Bit 7 of an endpoint address gives the direction: 0x02 is endpoint 2 towards the device, 0x82
// endpoint 2 towards the host.
constexpr BYTE kOutEndpoint = 0x02;
constexpr BYTE kInEndpoint = 0x82;
// The value a configured drive reports; 0 means not configured, and BindEndpoint refuses then.
constexpr BYTE kConfigurationValue = 1;

// Names one attachment of a drive, not just the drive: after a replug the generation goes from 1
// to 2, and a reference holding 1 no longer matches.
struct SimDeviceRef
{
    int drive;
    int generation;
};

// What an HDEVLIST points to here: a snapshot taken by CreateDeviceList. Device numbers are
// indexes into m_devices and do not shift when the bus changes.
class CSimDeviceList : public IUsbDeviceList
{
public:
    std::vector<SimDeviceRef> m_devices;
};
}

// State of one drive, guarded by the bus's m_mutex. It stays in m_drives while unplugged, so its
// statistics remain readable and it can return under the same id.
struct CSimUsbDriver::Drive
{
    SimUsbDriveSetup setup;
    SimUsbDriveStats stats;
    int address = 0;
    struct Packet
    {
        std::vector<std::uint8_t> bytes;
        // Earliest time a read may take the packet; this is how a reply delay is simulated without
        // blocking the write.
        std::chrono::steady_clock::time_point ready;
    };
    // Served strictly from the front: a packet that is not ready yet holds back those behind it.
    std::deque<Packet> replies;

    // The address is padded to three digits, so 7 gives /dev/bus/usb/001/007. As each attach takes
    // a new address, the name changes with a replug.
    std::string Name() const
    {
        char buf[64];
        std::snprintf(buf, sizeof buf, "/dev/bus/usb/001/%03d", address);
        return buf;
    }
};

class CSimUsbDriver::Handle : public IUsbDeviceHandle
{
public:
    Handle(CSimUsbDriver* bus, int drive, int generation) : m_bus(bus), m_drive(drive), m_generation(generation) {}

    DWORD GetConfiguration(BYTE& value) override
    {
        std::lock_guard lock(m_bus->m_mutex);
        // Cleared before the lookup, so the caller gets 0 rather than an old value when the drive
        // is gone.
        value = 0;
        Drive* d = m_bus->FindLocked(m_drive, m_generation);
        if (!d)
            return USB_ERR_DEVICE_GONE;
        value = d->stats.configuration;
        return USB_STATUS_SUCCESS;
    }

    DWORD SetConfiguration(const USB_SET_CONFIGURATION& request) override
    {
        std::lock_guard lock(m_bus->m_mutex);
        Drive* d = m_bus->FindLocked(m_drive, m_generation);
        if (!d)
            return USB_ERR_DEVICE_GONE;
        // Counted and recorded before the injected status is applied, so a test also sees the
        // requests that were made to fail; the configuration itself then stays as it was.
        d->stats.configurationRequests++;
        d->stats.lastConfiguration = request;
        if (d->setup.faults.configurationStatus)
            return d->setup.faults.configurationStatus;
        // This is an index from 0, not the configuration value: the single configuration has index
        // 0 and value 1.
        if (request.ConfigurationIndex != 0)
            return USB_ERR_INVALID_PARAMETER;
        d->stats.configuration = kConfigurationValue;
        return USB_STATUS_SUCCESS;
    }

    DWORD GetDeviceDescriptor(USB_DEVICE_DESCRIPTOR& descriptor) override
    {
        std::lock_guard lock(m_bus->m_mutex);
        Drive* d = m_bus->FindLocked(m_drive, m_generation);
        if (!d)
            return USB_ERR_DEVICE_GONE;
        d->stats.descriptorRequests++;
        if (d->setup.faults.descriptorStatus)
            return d->setup.faults.descriptorStatus;
        descriptor = {};
        descriptor.bLength = sizeof descriptor;
        descriptor.bDescriptorType = USB_DEVICE_DESCRIPTOR_TYPE;
        // Binary-coded decimal for USB 2.0.
        descriptor.bcdUSB = 0x0200;
        descriptor.bMaxPacketSize0 = 64;
        descriptor.idVendor = d->setup.vendor;
        descriptor.idProduct = d->setup.product;
        descriptor.bNumConfigurations = 1;
        return USB_STATUS_SUCCESS;
    }

    DWORD BindEndpoint(BYTE endpoint) override
    {
        std::lock_guard lock(m_bus->m_mutex);
        Drive* d = m_bus->FindLocked(m_drive, m_generation);
        if (!d)
            return USB_ERR_DEVICE_GONE;
        d->stats.binds++;
        if (d->setup.faults.bindStatus)
            return d->setup.faults.bindStatus;
        // A drive attached without configuredOnAttach must first be given a configuration through
        // SetConfiguration.
        if (d->stats.configuration == 0)
            return USB_ERR_NOT_FOUND;
        if (endpoint != kOutEndpoint && endpoint != kInEndpoint)
            return USB_ERR_NO_SUCH_ENDPOINT;
        return USB_STATUS_SUCCESS;
    }

    DWORD ResetEndpoint(BYTE endpoint) override
    {
        std::lock_guard lock(m_bus->m_mutex);
        Drive* d = m_bus->FindLocked(m_drive, m_generation);
        if (!d)
            return USB_ERR_DEVICE_GONE;
        if (endpoint == kInEndpoint) {
            d->stats.inResets++;
            // The drive's firmware drops its unread reply when the host clears the pipe.
            d->replies.clear();
        } else {
            d->stats.outResets++;
        }
        // The injected status is returned after the work: even a reset reported as failed has been
        // counted and, on the IN endpoint, has dropped the replies.
        return d->setup.faults.resetStatus;
    }

    DWORD WriteSync(BYTE endpoint, const BYTE* data, DWORD length, DWORD& transferred, DWORD timeoutMs) override
    {
        return m_bus->HandleWrite(m_drive, m_generation, endpoint, data, length, transferred, timeoutMs);
    }

    DWORD ReadSync(BYTE endpoint, BYTE* buffer, DWORD size, DWORD& transferred, DWORD timeoutMs) override
    {
        return m_bus->HandleRead(m_drive, m_generation, endpoint, buffer, size, transferred, timeoutMs);
    }

private:
    CSimUsbDriver* m_bus;
    int m_drive;
    int m_generation;
};

CSimUsbDriver::CSimUsbDriver() = default;

CSimUsbDriver::~CSimUsbDriver()
{
    // The replug threads use this object, so they are joined before any member goes. Joining waits
    // out their remaining sleeps, so destruction can take as long as the longest pending replug.
    std::vector<std::thread> timers;
    {
        std::lock_guard lock(m_timerMutex);
        timers.swap(m_timers);
    }
    for (std::thread& t : timers)
        t.join();
}

// The caller must hold m_mutex. Null covers an unknown id, an unplugged drive and an older
// generation alike. After the lock has been given up, even in a condition wait, the lookup must be
// repeated.
CSimUsbDriver::Drive* CSimUsbDriver::FindLocked(int drive, int generation)
{
    auto it = m_drives.find(drive);
    if (it == m_drives.end() || !it->second->stats.attached || it->second->stats.generation != generation)
        return nullptr;
    return it->second.get();
}

// Called without m_mutex, so a sink can query the bus. m_hotplugMutex is held during the calls,
// which makes UnregisterHotplug on another thread wait until they are over.
void CSimUsbDriver::Notify(bool arrived, const GUID& interfaceClass, const std::string& name)
{
    std::lock_guard lock(m_hotplugMutex);
    for (auto& [id, entry] : m_sinks)
        if (entry.first == interfaceClass)
            entry.second->OnUsbDeviceEvent(arrived, interfaceClass, name);
}

int CSimUsbDriver::AttachDrive(SimUsbDriveSetup setup)
{
    // Copied out under the lock, because Notify runs after it is released, when the drive may
    // already have changed.
    int id;
    GUID cls;
    std::string name;
    {
        std::lock_guard lock(m_mutex);
        id = m_nNextDrive++;
        auto d = std::make_unique<Drive>();
        d->setup = std::move(setup);
        d->stats.attached = true;
        d->stats.generation = 1;
        d->stats.configuration = d->setup.configuredOnAttach ? kConfigurationValue : 0;
        d->address = m_nNextAddress++;
        cls = d->setup.interfaceClass;
        name = d->Name();
        m_drives[id] = std::move(d);
    }
    Notify(true, cls, name);
    return id;
}

void CSimUsbDriver::DetachDrive(int drive)
{
    GUID cls;
    std::string name;
    {
        std::lock_guard lock(m_mutex);
        auto it = m_drives.find(drive);
        if (it == m_drives.end() || !it->second->stats.attached)
            return;
        Drive& d = *it->second;
        d.stats.attached = false;
        d.replies.clear();
        cls = d.setup.interfaceClass;
        name = d.Name();
    }
    // Wakes blocked reads and writes, which then find the drive missing and return at once instead
    // of sitting out their timeout.
    m_busChanged.notify_all();
    Notify(false, cls, name);
}

// Brings back an unplugged drive with its setup, faults and counters kept. Does nothing for an
// unknown id or one still attached.
void CSimUsbDriver::ReattachDrive(int drive)
{
    GUID cls;
    std::string name;
    {
        std::lock_guard lock(m_mutex);
        auto it = m_drives.find(drive);
        if (it == m_drives.end() || it->second->stats.attached)
            return;
        Drive& d = *it->second;
        d.stats.attached = true;
        // Cuts off the handles and lists of the earlier attachment; they must be obtained again.
        d.stats.generation++;
        d.stats.configuration = d.setup.configuredOnAttach ? kConfigurationValue : 0;
        d.address = m_nNextAddress++;
        cls = d.setup.interfaceClass;
        name = d.Name();
    }
    Notify(true, cls, name);
}

// Returns at once. The two delays run one after the other: with 100 and 500 the drive leaves after
// 100 ms and is back after 600 ms.
void CSimUsbDriver::ScheduleReplug(int drive, unsigned leaveAfterMs, unsigned backAfterMs)
{
    std::lock_guard lock(m_timerMutex);
    m_timers.emplace_back([this, drive, leaveAfterMs, backAfterMs] {
        std::this_thread::sleep_for(std::chrono::milliseconds(leaveAfterMs));
        DetachDrive(drive);
        std::this_thread::sleep_for(std::chrono::milliseconds(backAfterMs));
        ReattachDrive(drive);
    });
}

// Replaces the whole set of faults, so a field left at its default switches that fault off. An
// unknown id is ignored.
void CSimUsbDriver::SetFaults(int drive, const SimUsbFaults& faults)
{
    std::lock_guard lock(m_mutex);
    auto it = m_drives.find(drive);
    if (it != m_drives.end())
        it->second->setup.faults = faults;
}

void CSimUsbDriver::SetResponder(int drive, PduResponder responder)
{
    std::lock_guard lock(m_mutex);
    auto it = m_drives.find(drive);
    if (it != m_drives.end())
        it->second->setup.responder = std::move(responder);
}

SimUsbDriveStats CSimUsbDriver::Stats(int drive) const
{
    std::lock_guard lock(m_mutex);
    auto it = m_drives.find(drive);
    return it == m_drives.end() ? SimUsbDriveStats{} : it->second->stats;
}

HDEVLIST CSimUsbDriver::CreateDeviceList(const GUID& interfaceClass)
{
    std::lock_guard lock(m_mutex);
    auto list = std::make_unique<CSimDeviceList>();
    std::vector<std::pair<int, SimDeviceRef>> present;
    for (auto& [id, d] : m_drives)
        if (d->stats.attached && d->setup.interfaceClass == interfaceClass)
            present.push_back({d->address, {id, d->stats.generation}});
    // Ordered by address, so a replugged drive moves to the end: of two drives at 1 and 2, the
    // first returns at 3 and is then listed second.
    std::sort(present.begin(), present.end(), [](auto& a, auto& b) { return a.first < b.first; });
    for (auto& p : present)
        list->m_devices.push_back(p.second);
    // The caller owns the list from here and gives it back through DestroyDeviceList.
    return list.release();
}

void CSimUsbDriver::DestroyDeviceList(HDEVLIST list)
{
    delete dynamic_cast<CSimDeviceList*>(list);
}

// Checks the list and the number only, not whether the drive is still attached. Counting up from 0
// until USB_ERR_NO_SUCH_DEVICE walks the list.
DWORD CSimUsbDriver::GetDeviceInstanceDetails(HDEVLIST list, int number)
{
    auto* devices = dynamic_cast<CSimDeviceList*>(list);
    if (!devices)
        return USB_ERR_BAD_LIST;
    if (number < 0 || static_cast<std::size_t>(number) >= devices->m_devices.size())
        return USB_ERR_NO_SUCH_DEVICE;
    return USB_STATUS_SUCCESS;
}

DWORD CSimUsbDriver::GetDeviceInfo(HDEVLIST list, int number, UsbDeviceInfo& info)
{
    DWORD status = GetDeviceInstanceDetails(list, number);
    if (status != USB_STATUS_SUCCESS)
        return status;
    // The check above has proved both the type and the index, so neither is tested again.
    SimDeviceRef ref = static_cast<CSimDeviceList*>(list)->m_devices[number];
    std::lock_guard lock(m_mutex);
    Drive* d = FindLocked(ref.drive, ref.generation);
    if (!d)
        return USB_ERR_DEVICE_GONE;
    info = {};
    info.vendor = d->setup.vendor;
    info.product = d->setup.product;
    info.busPath = d->setup.busPath;
    info.serialNumber = d->setup.serialNumber;
    if (info.serialNumber.empty())
        info.serialProblem = "none";
    info.node = d->Name();
    return USB_STATUS_SUCCESS;
}

DWORD CSimUsbDriver::OpenDevice(HDEVLIST list, int number, std::unique_ptr<IUsbDeviceHandle>& handle)
{
    DWORD status = GetDeviceInstanceDetails(list, number);
    if (status != USB_STATUS_SUCCESS)
        return status;
    SimDeviceRef ref = static_cast<CSimDeviceList*>(list)->m_devices[number];
    unsigned delayMs = 0;
    {
        std::lock_guard lock(m_mutex);
        if (Drive* d = FindLocked(ref.drive, ref.generation))
            delayMs = d->setup.faults.openDelayMs;
    }
    // Sleeps without the lock so the bus goes on working. The drive may leave meanwhile, hence the
    // second lookup below.
    if (delayMs)
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    std::lock_guard lock(m_mutex);
    Drive* d = FindLocked(ref.drive, ref.generation);
    if (!d)
        return USB_ERR_DEVICE_GONE;
    if (d->setup.faults.openStatus)
        return d->setup.faults.openStatus;
    d->stats.opens++;
    handle = std::make_unique<Handle>(this, ref.drive, ref.generation);
    return USB_STATUS_SUCCESS;
}

// Works in three phases: under the lock it applies the faults and copies what it needs, without
// the lock it runs the responder, and under the lock again it queues the reply.
DWORD CSimUsbDriver::HandleWrite(int drive, int generation, BYTE endpoint, const BYTE* data, DWORD length,
                                 DWORD& transferred, DWORD timeoutMs)
{
    transferred = 0;
    PduResponder responder;
    unsigned delayMs;
    bool zeroLength;
    {
        std::unique_lock lock(m_mutex);
        Drive* d = FindLocked(drive, generation);
        if (!d)
            return USB_ERR_DEVICE_GONE;
        if (endpoint != kOutEndpoint)
            return USB_ERR_INVALID_PARAMETER;
        d->stats.writes++;
        if (d->setup.faults.unplugOnWrite) {
            // Works once, so the drive behaves normally after it is reattached. The lock must be
            // released first because DetachDrive takes it itself.
            d->setup.faults.unplugOnWrite = false;
            lock.unlock();
            DetachDrive(drive);
            return USB_ERR_DEVICE_GONE;
        }
        if (d->setup.faults.writeTimesOut) {
            // The wait releases the lock and ends early only if this attachment goes away. The
            // request is neither recorded nor answered.
            bool gone = m_busChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                              [&] { return FindLocked(drive, generation) == nullptr; });
            return gone ? USB_ERR_DEVICE_GONE : USB_ERR_TIMEOUT;
        }
        d->stats.requests.emplace_back(data, data + length);
        responder = d->setup.responder;
        delayMs = d->setup.faults.replyDelayMs;
        zeroLength = d->setup.faults.zeroLengthReply;
        // Queued before the real reply and ready at once, so the next read gets the old answer
        // first; it is used up by one write.
        if (!d->setup.faults.staleReply.empty()) {
            d->replies.push_back({std::move(d->setup.faults.staleReply), Clock::now()});
            d->setup.faults.staleReply.clear();
        }
    }
    transferred = length;
    // The drive model runs without the bus lock: it may replug the drive.
    std::vector<std::uint8_t> reply = responder ? responder(data, length) : std::vector<std::uint8_t>{};
    // Without a reply nothing is queued and the read times out. With zeroLength an empty packet is
    // queued instead, and the read succeeds with 0 bytes.
    if (reply.empty() && !zeroLength)
        return USB_STATUS_SUCCESS;
    if (zeroLength)
        reply.clear();
    {
        std::lock_guard lock(m_mutex);
        // If the drive left or was replugged while the responder ran, the reply is dropped and the
        // new attachment never sees it; the write still counts as successful.
        Drive* d = FindLocked(drive, generation);
        if (d)
            d->replies.push_back({std::move(reply), Clock::now() + std::chrono::milliseconds(delayMs)});
    }
    m_busChanged.notify_all();
    return USB_STATUS_SUCCESS;
}

DWORD CSimUsbDriver::HandleRead(int drive, int generation, BYTE endpoint, BYTE* buffer, DWORD size,
                                DWORD& transferred, DWORD timeoutMs)
{
    transferred = 0;
    std::unique_lock lock(m_mutex);
    Drive* d = FindLocked(drive, generation);
    if (!d)
        return USB_ERR_DEVICE_GONE;
    if (endpoint != kInEndpoint)
        return USB_ERR_INVALID_PARAMETER;
    d->stats.reads++;
    // Fixed once before the loop, so early wake-ups do not lengthen the timeout.
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        d = FindLocked(drive, generation);
        if (!d)
            return USB_ERR_DEVICE_GONE;
        auto now = Clock::now();
        // Tested before the deadline, so a timeout of 0 still collects a reply that is ready.
        if (!d->replies.empty() && d->replies.front().ready <= now)
            break;
        if (now >= deadline)
            return USB_ERR_TIMEOUT;
        auto until = deadline;
        // Sleeps until the front reply is due or the deadline, whichever is first: with a 1000 ms
        // timeout and a reply due in 200 ms it wakes after 200.
        if (!d->replies.empty())
            until = std::min(until, d->replies.front().ready);
        m_busChanged.wait_until(lock, until);
    }
    // One bulk transfer takes at most the buffer; the rest of a longer reply
    // stays in the drive for the next read, as on the wire.
    Drive::Packet& packet = d->replies.front();
    // With a 64-byte buffer, a reply of 100 bytes is read as 64 and then 36; the packet is removed
    // once its last byte is taken.
    DWORD n = std::min<DWORD>(size, static_cast<DWORD>(packet.bytes.size()));
    if (n > 0)
        std::memcpy(buffer, packet.bytes.data(), n);
    if (n == packet.bytes.size())
        d->replies.pop_front();
    else
        packet.bytes.erase(packet.bytes.begin(), packet.bytes.begin() + n);
    transferred = n;
    return USB_STATUS_SUCCESS;
}

// A new sink hears of later changes only; drives already attached are not announced and must be
// found through a device list.
DWORD CSimUsbDriver::RegisterHotplug(const GUID& interfaceClass, IUsbHotplugSink* sink, int& id)
{
    if (!sink)
        return USB_ERR_INVALID_PARAMETER;
    std::lock_guard lock(m_hotplugMutex);
    id = m_nNextSink++;
    m_sinks[id] = {interfaceClass, sink};
    return USB_STATUS_SUCCESS;
}

void CSimUsbDriver::UnregisterHotplug(int id)
{
    std::lock_guard lock(m_hotplugMutex);
    m_sinks.erase(id);
}

// Delivers nothing itself, since Notify calls the sinks on the thread that changed the bus; this
// only waits for an interrupt or the timeout. An interrupt sent before the wait is remembered by
// the flag, and several in a row count as one.
void CSimUsbDriver::HandleEvents(unsigned timeoutMs)
{
    std::unique_lock lock(m_eventMutex);
    m_eventCv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return m_bInterrupted; });
    m_bInterrupted = false;
}

void CSimUsbDriver::InterruptEvents()
{
    {
        // The flag is set under the mutex so that a waiter cannot miss it between testing the flag
        // and going to sleep.
        std::lock_guard lock(m_eventMutex);
        m_bInterrupted = true;
    }
    m_eventCv.notify_all();
}
