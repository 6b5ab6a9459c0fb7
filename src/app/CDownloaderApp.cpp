#include "app/CDownloaderApp.h"

#include "app/CProfileFile.h"
#include "platform/ProgramFolders.h"
#include "platform/ShownPath.h"
#include "serial/ExtraTimeout.h"
#include "serial/PortDevices.h"
#include "usb/UsbProbe.h"

#include <cstdlib>

namespace {
constexpr const char* kSettings = "Settings";
constexpr const char* kPorts = "Ports";
constexpr const char* kUsb = "USB";
constexpr const char* kUsbDevices = "Devices";
// Windows: the number of the COM port chosen when it is above COM8.
constexpr const char* kHighPort = "ComPort";

// A missing key and an empty one both give an empty text.
std::string ReadString(const CProfileFile& profile, const char* section, const char* key)
{
    return profile.GetValue(section, key).value_or("");
}

// As the platform reads a profile integer: a missing key gives the default; a present
// one its leading signed decimal number, 0 when it has none.
std::int32_t ReadInt(const CProfileFile& profile, const char* key, std::int32_t fallback)
{
    const std::optional<std::string> value = profile.GetValue(kSettings, key);
    if (!value)
        return fallback;
    char* end = nullptr;
    // The parse stops at the first character that is no digit: "12abc" gives 12, while "abc"
    // leaves end at the start and gives 0.
    const long long n = std::strtoll(value->c_str(), &end, 10);
    if (end == value->c_str())
        return 0;
    // Only the low 32 bits are kept, by way of the unsigned type: 4294967295 becomes -1.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(n));
}

void WriteInt(CProfileFile& profile, const char* key, long long value)
{
    profile.SetValue(kSettings, key, std::to_string(value));
}

// "Port" as it always was (1 … 8 COM1 … COM8, 9 USB); a COM port above COM8 is 0
// there, and its number is under "ComPort", which goes when another port is chosen.
void WritePort(CProfileFile& profile, int port)
{
    if (IsSystemComPort(port)) {
        WriteInt(profile, "Port", 0);
        WriteInt(profile, kHighPort, ComNumberOfPort(port));
    } else {
        WriteInt(profile, "Port", port);
        profile.RemoveValue(kSettings, kHighPort);
    }
}

std::string ComKey(int port)
{
    return "COM" + std::to_string(port);
}

// The values are passed on as optionals, so the parser can tell a missing key from an empty one.
// For COM3 the keys are COM3.RS485, COM3.RS485.DelayBefore and so on.
Rs485Settings ReadRs485(const CProfileFile& profile, const std::string& com)
{
    const std::string key = com + ".RS485";
    return ParseRs485Settings(com, {profile.GetValue(kPorts, key), profile.GetValue(kPorts, key + ".DelayBefore"),
                                    profile.GetValue(kPorts, key + ".DelayAfter"),
                                    profile.GetValue(kPorts, key + ".RtsOnSend")});
}
}

// The object is built at the first call, so code that runs early in the start can already use it.
CDownloaderApp& theApp()
{
    static CDownloaderApp app;
    return app;
}

void CDownloaderApp::LoadProfileSettings()
{
    CProfileFile& profile = m_profile;
    profile.Load(GetProfilePath());
    m_strProfileProblem = profile.GetProblem();

    m_nEquipment = ReadInt(profile, "Equipament", 0);
    m_comm.port = ReadInt(profile, "Port", 9);
    // A COM port above COM8 (Windows) is kept apart, Port being 0 then, so "Port"
    // means what it always did to every reader of the profile.
    if (m_comm.port == 0)
        if (const int n = static_cast<int>(ReadInt(profile, kHighPort, 0)); n > kLastComPort && n <= HighestComNumber())
            m_comm.port = PortOfComNumber(n);
    m_comm.baudRate = ReadInt(profile, "Baudrate", 9600);
    m_comm.parity = static_cast<std::uint8_t>(ReadInt(profile, "Parity", 2));
    m_comm.dataBits = static_cast<std::uint8_t>(ReadInt(profile, "DataBits", 8));
    m_comm.stopBits = static_cast<std::uint8_t>(ReadInt(profile, "StopBits", 0));
    m_strLastPath = ReadString(profile, kSettings, "LastPath");

    for (int port = kFirstComPort; ArePortsMappedByProfile() && port <= kLastComPort; ++port)
        m_strPortDevices[static_cast<std::size_t>(port)] = ReadString(profile, kPorts, ComKey(port).c_str());
    m_strUsbDevices = ReadString(profile, kUsb, kUsbDevices);
    for (int port = kFirstComPort; port <= kLastComPort; ++port)
        m_rs485[static_cast<std::size_t>(port)] = ReadRs485(profile, ComKey(port));
    for (int port = kFirstComPort; port <= kLastComPort; ++port) {
        const std::string text = profile.GetValue(kPorts, ComKey(port) + ".ExtraTimeout").value_or("");
        m_extraTimeout[static_cast<std::size_t>(port)] = ParseExtraTimeout(text).value_or(0);
    }
    m_strRecordFile = ReadString(profile, "Record", "File");
    m_bRecordRequired = ReadString(profile, "Record", "Required") == "1";
    m_station = ReadStationSettings(profile);
}

void CDownloaderApp::BindDevices() const
{
    for (int port = kFirstComPort; port <= kLastComPort; ++port) {
        SetPortDevice(port, m_strPortDevices[static_cast<std::size_t>(port)]);
        SetPortRs485(port, m_rs485[static_cast<std::size_t>(port)]);
        SetPortExtraTimeout(port, m_extraTimeout[static_cast<std::size_t>(port)]);
    }
    ConfigureUsbDeviceIds(m_strUsbDevices);
}

CProfileFile CDownloaderApp::AsLoaded() const
{
    // One that could not be read then is read now: it may have been mended since.
    if (!m_profile.GetPath().empty() && m_profile.GetState() != CProfileFile::State::Unusable)
        return m_profile;
    CProfileFile profile;
    profile.Load(GetProfilePath());
    return profile;
}

void CDownloaderApp::SaveProfileSettings()
{
    // A profile that could not be read whole is not replaced by a part of it.
    CProfileFile profile = AsLoaded();
    if (profile.GetState() == CProfileFile::State::Unusable)
        return;

    WriteInt(profile, "Equipament", m_nEquipment);
    WritePort(profile, m_comm.port);
    WriteInt(profile, "Baudrate", m_comm.baudRate);
    WriteInt(profile, "Parity", m_comm.parity);
    WriteInt(profile, "DataBits", m_comm.dataBits);
    WriteInt(profile, "StopBits", m_comm.stopBits);
    // A file name may hold a line break here; such a path is not kept.
    if (!profile.SetValue(kSettings, "LastPath", m_strLastPath))
        profile.SetValue(kSettings, "LastPath", "");

    // The ports in force where the profile names none, so a user sees where to point
    // COM1 … COM8. Nothing here changes a mapping or the USB list, so what the
    // profile has for them is left to whoever set it.
    for (int port = kFirstComPort; ArePortsMappedByProfile() && port <= kLastComPort; ++port)
        profile.SetValueIfMissing(kPorts, ComKey(port), GetPortDevice(port));
    profile.SetValueIfMissing(kUsb, kUsbDevices, m_strUsbDevices);

    if (CreateFolders(GetConfigFolder()))
        profile.Save();
}

std::string CDownloaderApp::SaveChosenPort() const
{
    CProfileFile profile = AsLoaded();
    if (profile.GetState() == CProfileFile::State::Unusable)
        return profile.GetProblem();
    WritePort(profile, m_comm.port);
    if (!CreateFolders(GetConfigFolder()) || !profile.Save())
        return "Cannot write the profile " + ShownPath(profile.GetPath()) + ".";
    return {};
}

std::string CDownloaderApp::SaveDeviceSettings() const
{
    CProfileFile profile = AsLoaded();
    const std::string path = profile.GetPath();
    if (profile.GetState() == CProfileFile::State::Unusable)
        return profile.GetProblem();
    bool changed = false;
    for (int port = kFirstComPort; port <= kLastComPort; ++port) {
        const std::string& device = m_strPortDevices[static_cast<std::size_t>(port)];
        const std::optional<std::string> stored = profile.GetValue(kPorts, ComKey(port));
        if (device.empty()) {
            changed = profile.RemoveValue(kPorts, ComKey(port)) || changed;
        } else if (stored != device) {
            if (!profile.SetValue(kPorts, ComKey(port), device))
                return "A device path cannot hold a line break.";
            changed = true;
        }
    }
    if (profile.GetValue(kUsb, kUsbDevices).value_or("") != m_strUsbDevices) {
        profile.SetValue(kUsb, kUsbDevices, m_strUsbDevices);
        changed = true;
    }
    if (!changed)
        return {};
    if (!CreateFolders(GetConfigFolder()) || !profile.Save())
        return "Cannot write the profile " + ShownPath(path) + ".";
    return {};
}

bool CDownloaderApp::SaveStationSettings() const
{
    CProfileFile profile = AsLoaded();
    if (profile.GetState() == CProfileFile::State::Unusable || !WriteStationSettings(profile, m_station))
        return false;
    return CreateFolders(GetConfigFolder()) && profile.Save();
}
