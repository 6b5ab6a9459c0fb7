#pragma once
// The driver interface over libusb-1.0 (Linux and other libusb platforms).
// A device belongs to GUID_DRIVE_INTERFACE when its VID:PID is in the configured
// list; no other device is ever opened, claimed or written.

#include "usb/IUsbDriver.h"
#include "usb/UsbDeviceIds.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct libusb_context;
struct libusb_device;

class CLibusbDriver : public IUsbDriver
{
public:
    CLibusbDriver();
    ~CLibusbDriver() override;

    // The drives' ids; problem says why a configured list could not be taken (the
    // ids are then none), empty when it was.
    void SetDeviceIds(std::vector<UsbDeviceId> ids, std::string problem = {});
    std::vector<UsbDeviceId> GetDeviceIds() const;
    std::string GetDeviceIdsProblem() const;

    HDEVLIST CreateDeviceList(const GUID& interfaceClass) override;
    void DestroyDeviceList(HDEVLIST list) override;
    DWORD GetDeviceInstanceDetails(HDEVLIST list, int number) override;
    DWORD OpenDevice(HDEVLIST list, int number, std::unique_ptr<IUsbDeviceHandle>& handle) override;
    DWORD GetDeviceInfo(HDEVLIST list, int number, UsbDeviceInfo& info) override;
    DWORD RegisterHotplug(const GUID& interfaceClass, IUsbHotplugSink* sink, int& id) override;
    void UnregisterHotplug(int id) override;
    void HandleEvents(unsigned timeoutMs) override;
    void InterruptEvents() override;

    struct SharedHandle;
    struct Registration;

private:
    libusb_context* Context();
    bool IsDrive(libusb_device* device) const;
    static int HotplugCallback(libusb_context* ctx, libusb_device* device, int event, void* user);

    std::mutex m_ctxMutex;
    libusb_context* m_ctx = nullptr;

    mutable std::mutex m_idsMutex;
    std::vector<UsbDeviceId> m_ids;
    std::string m_strIdsProblem;

    // One libusb handle per device, shared by every object opened on it: the
    // kernel lets only one file descriptor claim the interface.
    std::mutex m_handlesMutex;
    std::map<libusb_device*, std::weak_ptr<SharedHandle>> m_handles;

    // Never held across a libusb call that may wait for the event handler.
    std::mutex m_hotplugMutex;
    std::map<int, std::unique_ptr<Registration>> m_registrations;
    int m_nNextRegistration = 1;
};

// The process's libusb backend; it outlives every user, g_deviceNotifier included.
CLibusbDriver& LibusbDriver();
