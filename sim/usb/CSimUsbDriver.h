#pragma once
// An in-process USB bus of simulated drives behind the USB driver interface.
// Each drive answers every request PDU written to its bulk OUT pipe through a
// responder (the drive model), the reply being read from its bulk IN pipe. A
// drive can leave the bus and come back as a new device, as a drive does when
// it restarts into its bootloader; arrivals and removals are notified like the
// real bus's.

#include "usb/IUsbDriver.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Function code and data in, reply PDU out; an empty reply means no answer.
using PduResponder = std::function<std::vector<std::uint8_t>(const std::uint8_t* pdu, std::size_t length)>;

// How a simulated drive misbehaves; statuses are the driver interface's (0 = works).
struct SimUsbFaults
{
    DWORD openStatus = 0;           // opening any handle on the drive
    unsigned openDelayMs = 0;       // opening a handle takes this long
    DWORD descriptorStatus = 0;     // device-descriptor request
    DWORD configurationStatus = 0;  // set-configuration request
    DWORD bindStatus = 0;           // binding a pipe
    DWORD resetStatus = 0;          // resetting a pipe
    bool writeTimesOut = false;     // the OUT pipe takes nothing until the time limit
    bool unplugOnWrite = false;     // the next write pulls the drive off the bus
    unsigned replyDelayMs = 0;      // the reply becomes readable this much later
    bool zeroLengthReply = false;   // every request is answered by a zero-length packet
    // Sent just before the next reply, once: the late answer to a request the host
    // gave up on, still in the pipe.
    std::vector<std::uint8_t> staleReply;
};

struct SimUsbDriveSetup
{
    PduResponder responder;
    WORD vendor = 0x1234;
    WORD product = 0x5678;
    bool configuredOnAttach = true;  // the host's own enumeration already configured it
    GUID interfaceClass = GUID_DRIVE_INTERFACE;
    SimUsbFaults faults;
    std::string busPath = "1-1";  // keeps it across returns, as a drive in one socket does
    std::string serialNumber;
};

// What the drive saw, for tests to compare.
struct SimUsbDriveStats
{
    bool attached = false;
    int generation = 0;  // 1 on the first attach, +1 for each return as a new device
    BYTE configuration = 0;
    int configurationRequests = 0;
    USB_SET_CONFIGURATION lastConfiguration{};
    int descriptorRequests = 0;
    int opens = 0;
    int binds = 0;
    int outResets = 0;
    int inResets = 0;
    int writes = 0;
    int reads = 0;
    std::vector<std::vector<std::uint8_t>> requests;
};

class CSimUsbDriver : public IUsbDriver
{
public:
    CSimUsbDriver();
    ~CSimUsbDriver() override;

    // Attaches a drive and returns its id, which stays the same across returns.
    int AttachDrive(SimUsbDriveSetup setup);
    // The drive leaves the bus: its handles fail from now on, removal is notified.
    void DetachDrive(int drive);
    // The drive comes back as a new device (new address, arrival notified).
    void ReattachDrive(int drive);
    // From any thread, the responder included: leave after leaveAfterMs, come back
    // backAfterMs after leaving.
    void ScheduleReplug(int drive, unsigned leaveAfterMs, unsigned backAfterMs);
    void SetFaults(int drive, const SimUsbFaults& faults);
    void SetResponder(int drive, PduResponder responder);
    SimUsbDriveStats Stats(int drive) const;

    HDEVLIST CreateDeviceList(const GUID& interfaceClass) override;
    void DestroyDeviceList(HDEVLIST list) override;
    DWORD GetDeviceInstanceDetails(HDEVLIST list, int number) override;
    DWORD OpenDevice(HDEVLIST list, int number, std::unique_ptr<IUsbDeviceHandle>& handle) override;
    DWORD GetDeviceInfo(HDEVLIST list, int number, UsbDeviceInfo& info) override;
    DWORD RegisterHotplug(const GUID& interfaceClass, IUsbHotplugSink* sink, int& id) override;
    void UnregisterHotplug(int id) override;
    void HandleEvents(unsigned timeoutMs) override;
    void InterruptEvents() override;

    struct Drive;
    class Handle;

private:
    using Clock = std::chrono::steady_clock;

    void Notify(bool arrived, const GUID& interfaceClass, const std::string& name);
    Drive* FindLocked(int drive, int generation);
    // Handle operations, under m_mutex unless said otherwise.
    DWORD HandleWrite(int drive, int generation, BYTE endpoint, const BYTE* data, DWORD length, DWORD& transferred,
                      DWORD timeoutMs);
    DWORD HandleRead(int drive, int generation, BYTE endpoint, BYTE* buffer, DWORD size, DWORD& transferred,
                     DWORD timeoutMs);

    mutable std::mutex m_mutex;
    std::condition_variable m_busChanged;
    std::map<int, std::unique_ptr<Drive>> m_drives;
    int m_nNextDrive = 1;
    int m_nNextAddress = 2;

    // Held while a sink is called, so Unregister returning means no more calls.
    std::mutex m_hotplugMutex;
    std::map<int, std::pair<GUID, IUsbHotplugSink*>> m_sinks;
    int m_nNextSink = 1;

    std::mutex m_eventMutex;
    std::condition_variable m_eventCv;
    bool m_bInterrupted = false;

    std::mutex m_timerMutex;
    std::vector<std::thread> m_timers;
};
