/*
 * Attaches and detaches drives on a simulated USB bus and checks which of these changes a device
 * notifier passes on, on which thread, and that none comes after it was stopped. The notifier
 * calls a sink on its own thread; the sink stores a copy of each event under a mutex, and the test
 * waits for a number of events before it reads them. Events come only for interface classes
 * registered after Start, and stopping forgets them. The notifier has to be stopped before its
 * sink and the simulated driver go away.
 */
#include "SimUsbFixture.h"

#include "usb/CDeviceNotifier.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

struct Delivery
{
    UINT message;
    WPARAM event;
    DWORD size;
    DWORD deviceType;
    GUID interfaceClass;
    std::string name;
    std::thread::id thread;
};

// Records what the notifier delivers, as the hidden window's handler would see it.
class CRecordingSink : public CDeviceNotifySink
{
public:
    void OnDeviceChange(UINT message, WPARAM event, LPARAM data) override
    {
        // The common header is read first, because its device type decides whether the data may be
        // read as the longer interface structure. Class and name are copied, so the record does
        // not depend on the caller's buffer, and the thread id is the one the notifier calls on.
        const auto* hdr = reinterpret_cast<const DEV_BROADCAST_HDR*>(data);
        Delivery d{message, event, hdr->dbch_size, hdr->dbch_devicetype, {}, {}, std::this_thread::get_id()};
        if (hdr->dbch_devicetype == DBT_DEVTYP_DEVICEINTERFACE) {
            const auto* itf = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE*>(data);
            d.interfaceClass = itf->dbcc_classguid;
            d.name = itf->dbcc_name;
        }
        std::lock_guard lock(m_mutex);
        m_deliveries.push_back(d);
        m_cv.notify_all();
    }

    // Returns false when the time runs out. The count is a minimum, so a test that wants an exact
    // number must check the size as well. Events that came before the call count too, since the
    // condition is tested before waiting.
    bool WaitFor(std::size_t count, int ms = 2000)
    {
        std::unique_lock lock(m_mutex);
        return m_cv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return m_deliveries.size() >= count; });
    }

    std::vector<Delivery> Deliveries()
    {
        std::lock_guard lock(m_mutex);
        return m_deliveries;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<Delivery> m_deliveries;
};

class DeviceNotifierTest : public SimUsbTest
{
protected:
    // The notifier's thread must end first: it uses the driver that the base class removes, and
    // m_sink, declared last, is destroyed before m_notifier.
    void TearDown() override
    {
        m_notifier.Stop();
        SimUsbTest::TearDown();
    }
    CDeviceNotifier m_notifier;
    CRecordingSink m_sink;
};

TEST_F(DeviceNotifierTest, StartRefusesNullArgumentsAndASecondStart)
{
    EXPECT_FALSE(m_notifier.Start(nullptr, &m_sink));
    EXPECT_FALSE(m_notifier.Start(CDeviceNotifier::ModuleInstance(), nullptr));
    // The two refused starts must leave the notifier unstarted, so registering fails here and the
    // proper Start afterwards still works.
    EXPECT_FALSE(m_notifier.Register(GUID_DRIVE_INTERFACE));  // not started
    EXPECT_TRUE(m_notifier.Start(CDeviceNotifier::ModuleInstance(), &m_sink));
    EXPECT_FALSE(m_notifier.Start(CDeviceNotifier::ModuleInstance(), &m_sink));
    m_notifier.Stop();
    m_notifier.Stop();
    EXPECT_TRUE(m_notifier.Start(CDeviceNotifier::ModuleInstance(), &m_sink));
}

TEST_F(DeviceNotifierTest, ArrivalAndRemovalReachTheHandlerOnTheNotifierThread)
{
    ASSERT_TRUE(m_notifier.Start(CDeviceNotifier::ModuleInstance(), &m_sink));
    ASSERT_TRUE(m_notifier.Register(GUID_DRIVE_INTERFACE));
    int drive = m_sim.AttachDrive(EchoDrive());
    m_sim.DetachDrive(drive);
    m_sim.ReattachDrive(drive);
    ASSERT_TRUE(m_sink.WaitFor(3));
    std::vector<Delivery> d = m_sink.Deliveries();
    ASSERT_EQ(d.size(), 3u);
    const WPARAM events[] = {DBT_DEVICEARRIVAL, DBT_DEVICEREMOVECOMPLETE, DBT_DEVICEARRIVAL};
    for (std::size_t i = 0; i < 3; ++i) {
        // The plain numbers are WM_DEVICECHANGE, 0x0219, and DBT_DEVTYP_DEVICEINTERFACE, 5, the
        // values a Windows handler would receive.
        EXPECT_EQ(d[i].message, 0x0219u);
        EXPECT_EQ(d[i].event, events[i]);
        EXPECT_EQ(d[i].deviceType, 5u);
        EXPECT_EQ(d[i].size, sizeof(DEV_BROADCAST_DEVICEINTERFACE));
        EXPECT_TRUE(d[i].interfaceClass == GUID_DRIVE_INTERFACE);
        EXPECT_NE(d[i].thread, std::this_thread::get_id());
    }
    // The drive came back as a new device at a new address.
    EXPECT_EQ(d[0].name, d[1].name);
    EXPECT_NE(d[1].name, d[2].name);
}

TEST_F(DeviceNotifierTest, OnlyRegisteredClassesAreDelivered)
{
    ASSERT_TRUE(m_notifier.Start(CDeviceNotifier::ModuleInstance(), &m_sink));
    m_sim.AttachDrive(EchoDrive());  // nothing registered yet
    ASSERT_TRUE(m_notifier.Register(GUID_DRIVE_INTERFACE));
    SimUsbDriveSetup other = EchoDrive();
    other.interfaceClass = {9, 9, 9, {9}};
    m_sim.AttachDrive(other);
    int drive = m_sim.AttachDrive(EchoDrive());
    // The expected event must be in before the class is unregistered, as one still waiting could
    // be dropped by that.
    ASSERT_TRUE(m_sink.WaitFor(1));
    m_notifier.Unregister(GUID_DRIVE_INTERFACE);
    m_sim.DetachDrive(drive);

    // Stop drops registrations: a restarted notifier hears nothing until asked.
    m_notifier.Stop();
    ASSERT_TRUE(m_notifier.Start(CDeviceNotifier::ModuleInstance(), &m_sink));
    m_sim.ReattachDrive(drive);
    m_notifier.Stop();  // joins the thread, so anything queued has been delivered or dropped
    std::vector<Delivery> d = m_sink.Deliveries();
    // Of five changes on the bus one is delivered, the arrival of the second drive with the
    // registered class. The others came before registration, with another class, after Unregister,
    // and after a restart without a new Register.
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].event, DBT_DEVICEARRIVAL);
}

// A handler that takes its time while the bus keeps changing and the owner
// stops the notifier: no event is lost before Stop, none arrives after it.
TEST_F(DeviceNotifierTest, StopWhileDeliveringIsClean)
{
    class CSlowSink : public CDeviceNotifySink
    {
    public:
        void OnDeviceChange(UINT, WPARAM, LPARAM) override
        {
            // At 2 ms a call, the 101 changes of this test would take over 200 ms, so a Stop after
            // about 20 ms comes while events are still being delivered. The counter is atomic
            // because the test thread reads it.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            ++m_nCalls;
        }
        std::atomic<int> m_nCalls{0};
    } slow;
    ASSERT_TRUE(m_notifier.Start(CDeviceNotifier::ModuleInstance(), &slow));
    ASSERT_TRUE(m_notifier.Register(GUID_DRIVE_INTERFACE));
    int drive = m_sim.AttachDrive(EchoDrive());
    std::thread bus([&] {
        for (int i = 0; i < 50; ++i) {
            m_sim.DetachDrive(drive);
            m_sim.ReattachDrive(drive);
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    m_notifier.Stop();
    // Read only after Stop has returned, while the bus thread may still be making changes. Joining
    // that thread and waiting another 20 ms gives a late call the time to show up as a higher
    // count.
    int atStop = slow.m_nCalls;
    bus.join();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(slow.m_nCalls, atStop);
    // Without this the test would also pass if nothing had been delivered at all.
    EXPECT_GT(atStop, 0);
}

}  // namespace
