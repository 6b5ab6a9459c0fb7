// The profile reader on arbitrary files: start-up with it never fails, whatever it
// says, and what it yields survives a save and a second load unchanged.

#include "FuzzSupport.h"

#include "platform/ProgramFolders.h"
#include "serial/PortDevices.h"
#include "usb/UsbDeviceIds.h"

namespace {
struct Settings
{
    CDownloaderApp app;
    std::vector<std::string> ports;
    bool operator==(const Settings& other) const
    {
        const CDownloaderApp& a = app;
        const CDownloaderApp& b = other.app;
        return a.m_nEquipment == b.m_nEquipment && a.m_comm.port == b.m_comm.port &&
               a.m_comm.baudRate == b.m_comm.baudRate && a.m_comm.parity == b.m_comm.parity &&
               a.m_comm.dataBits == b.m_comm.dataBits && a.m_comm.stopBits == b.m_comm.stopBits &&
               a.m_strLastPath == b.m_strLastPath && a.m_strUsbDevices == b.m_strUsbDevices && ports == other.ports;
    }
};

Settings Load()
{
    theApp() = CDownloaderApp();
    theApp().LoadProfileSettings();
    theApp().BindDevices();
    Settings s{theApp(), {}};
    for (int port = kFirstComPort; port <= kLastComPort; ++port)
        s.ports.push_back(GetPortDevice(port));
    return s;
}
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static fuzz::COpenCommand window;
    static const bool folders = CreateFolders(GetConfigFolder());
    FUZZ_CHECK(folders);
    fuzz::WriteInput("config/brisel/Brisel.INI", data, size);

    // Start-up as the programs do it: the profile, then the window's model list.
    FUZZ_CHECK(window.dlg.OnInitDialog([] {
        theApp().LoadProfileSettings();
        theApp().BindDevices();
    }));
    const Settings first = Load();
    (void)ParseUsbDeviceIds(first.app.m_strUsbDevices);

    theApp().SaveProfileSettings();
    const Settings second = Load();
    FUZZ_CHECK(second == first);
    return 0;
}
