#include "app/CDownloaderApp.h"

#include "platform/ProgramFolders.h"
#include "serial/PortDevices.h"
#include "usb/CLibusbDriver.h"
#include "usb/UsbDeviceIds.h"

// The profile is bytes in, bytes out: no character conversion, so paths of any
// encoding survive a round trip.
#define SI_NO_CONVERSION
#define SI_IMPLEMENTATION  // this packaging of SimpleIni keeps its definitions behind it
#include <SimpleIni.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr const char* kSettings = "Settings";
constexpr const char* kPorts = "Ports";
constexpr const char* kUsb = "USB";
constexpr const char* kUsbDevices = "Devices";
constexpr std::size_t kProfileLimit = 1 << 20;

bool LoadProfile(CSimpleIniA& ini)
{
    std::ifstream in(GetProfilePath(), std::ios::binary);
    if (!in)
        return false;
    std::string text;
    text.resize(kProfileLimit + 1);
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    // A profile this large is not ours: the defaults serve.
    if (text.size() > kProfileLimit)
        return false;
    return ini.LoadData(text) >= 0;
}

// As the platform reads a profile integer: a missing key gives the default; a present
// one its leading signed decimal number, 0 when it has none.
std::int32_t ReadInt(const CSimpleIniA& ini, const char* key, std::int32_t fallback)
{
    const char* value = ini.GetValue(kSettings, key, nullptr);
    if (!value)
        return fallback;
    errno = 0;
    char* end = nullptr;
    const long long n = std::strtoll(value, &end, 10);
    if (end == value)
        return 0;
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(n));
}

void WriteInt(CSimpleIniA& ini, const char* key, long long value)
{
    ini.SetValue(kSettings, key, std::to_string(value).c_str());
}

std::string ComKey(int port)
{
    return "COM" + std::to_string(port);
}

// Temporary file beside the profile, then rename: a reader sees the old profile or
// the new one, never half of one.
bool WriteAtomically(const std::string& path, const std::string& text)
{
    const std::string folder = GetConfigFolder();
    if (!CreateFolders(folder))
        return false;
    std::string temp = path + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0)
        return false;
    mode_t mode = 0644;
    struct stat st{};
    if (::stat(path.c_str(), &st) == 0)
        mode = st.st_mode & 07777;
    bool ok = ::fchmod(fd, mode) == 0;
    std::size_t done = 0;
    while (ok && done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        if (ok)
            done += static_cast<std::size_t>(n);
    }
    ok = ok && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(temp.c_str(), path.c_str()) == 0;
    if (!ok)
        ::unlink(temp.c_str());
    return ok;
}
}

CDownloaderApp& theApp()
{
    static CDownloaderApp app;
    return app;
}

void CDownloaderApp::LoadProfileSettings()
{
    CSimpleIniA ini;
    ini.SetMultiKey(false);
    LoadProfile(ini);

    m_nEquipment = ReadInt(ini, "Equipament", 0);
    m_comm.port = ReadInt(ini, "Port", 9);
    m_comm.baudRate = ReadInt(ini, "Baudrate", 9600);
    m_comm.parity = static_cast<std::uint8_t>(ReadInt(ini, "Parity", 2));
    m_comm.dataBits = static_cast<std::uint8_t>(ReadInt(ini, "DataBits", 8));
    m_comm.stopBits = static_cast<std::uint8_t>(ReadInt(ini, "StopBits", 0));
    m_strLastPath = ini.GetValue(kSettings, "LastPath", "");

    for (int port = kFirstComPort; port <= kLastComPort; ++port)
        SetPortDevice(port, ini.GetValue(kPorts, ComKey(port).c_str(), ""));
    m_strUsbDevices = ini.GetValue(kUsb, kUsbDevices, "");
    // The drives' USB ids; a list that does not parse leaves the ids in force.
    if (auto ids = ParseUsbDeviceIds(m_strUsbDevices))
        LibusbDriver().SetDeviceIds(std::move(*ids));
}

void CDownloaderApp::SaveProfileSettings()
{
    CSimpleIniA ini;
    ini.SetMultiKey(false);
    ini.SetSpaces(false);
    // Sections of other programs or of the user stay; ours are written afresh so
    // their keys stand in their own order.
    LoadProfile(ini);
    ini.Delete(kSettings, nullptr);
    ini.Delete(kPorts, nullptr);
    ini.Delete(kUsb, nullptr);

    WriteInt(ini, "Equipament", m_nEquipment);
    WriteInt(ini, "Port", m_comm.port);
    WriteInt(ini, "Baudrate", m_comm.baudRate);
    WriteInt(ini, "Parity", m_comm.parity);
    WriteInt(ini, "DataBits", m_comm.dataBits);
    WriteInt(ini, "StopBits", m_comm.stopBits);
    ini.SetValue(kSettings, "LastPath", m_strLastPath.c_str());

    // The ports in force, so a user sees where to point COM1 … COM8.
    for (int port = kFirstComPort; port <= kLastComPort; ++port)
        ini.SetValue(kPorts, ComKey(port).c_str(), GetPortDevice(port).c_str());
    ini.SetValue(kUsb, kUsbDevices, m_strUsbDevices.c_str());

    std::string text;
    if (ini.Save(text) < 0)
        return;
    WriteAtomically(GetProfilePath(), text);
}
