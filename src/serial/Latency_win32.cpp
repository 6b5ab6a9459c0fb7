// Windows: the FTDI driver keeps each port's latency timer in the registry, below
// HKLM\SYSTEM\CurrentControlSet\Enum\FTDIBUS\<device>\<instance>\Device Parameters
// (PortName "COM3", LatencyTimer in ms). Changing it needs an administrator, so the
// port only reads it and says how to lower it.

#include "serial/Latency.h"

#include "platform/Text.h"

#include <windows.h>

#include <algorithm>
#include <cwctype>
#include <string>

namespace {
constexpr const wchar_t* kFtdiBus = L"SYSTEM\\CurrentControlSet\\Enum\\FTDIBUS";

// "\\.\COM3" and "COM3" alike: "COM3"; empty for another name.
std::wstring PortName(const std::string& device)
{
    std::string tail = device.rfind("\\\\.\\", 0) == 0 ? device.substr(4) : device;
    // At least one character must follow COM, or a bare "COM" would pass the digit check below,
    // which accepts an empty range.
    if (tail.size() < 4 || ToUpper(tail.substr(0, 3)) != "COM")
        return {};
    if (!std::all_of(tail.begin() + 3, tail.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return {};
    // Only ASCII digits are left, so widening them one by one is exact; "com3" comes out as
    // "COM3".
    return L"COM" + std::wstring(tail.begin() + 3, tail.end());
}

// The name of the subkey at index. Empty when the enumeration fails for whatever reason, past the
// last subkey above all, which the callers take as the end of their loops.
std::wstring SubKey(HKEY key, DWORD index)
{
    wchar_t name[256];
    // Counted in characters: with the terminator on the way in, without it on the way out.
    DWORD length = 256;
    if (RegEnumKeyExW(key, index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
        return {};
    return std::wstring(name, length);
}

// The LatencyTimer of one instance's Device Parameters when its PortName is port; -1 otherwise.
int InstanceTimer(HKEY device, const std::wstring& instance, const std::wstring& port)
{
    HKEY parameters = nullptr;
    if (RegOpenKeyExW(device, (instance + L"\\Device Parameters").c_str(), 0, KEY_QUERY_VALUE, &parameters) !=
        ERROR_SUCCESS)
        return -1;
    wchar_t name[64] = {};
    // One character is held back from the size: a registry string may be stored without its
    // terminator, and the zeroed last element then ends it for _wcsicmp.
    DWORD size = sizeof name - sizeof(wchar_t);
    DWORD type = 0;
    int timer = -1;
    if (RegQueryValueExW(parameters, L"PortName", nullptr, &type, reinterpret_cast<BYTE*>(name), &size) ==
            ERROR_SUCCESS &&
        type == REG_SZ && _wcsicmp(name, port.c_str()) == 0) {
        DWORD value = 0;
        DWORD valueSize = sizeof value;
        // A missing value, another type or a number above 255 leaves timer at -1, so the search
        // goes on with the next instance.
        if (RegQueryValueExW(parameters, L"LatencyTimer", nullptr, &type, reinterpret_cast<BYTE*>(&value),
                             &valueSize) == ERROR_SUCCESS &&
            type == REG_DWORD && value <= 255)
            timer = static_cast<int>(value);
    }
    RegCloseKey(parameters);
    return timer;
}
}

// Clears the record, so bChanged is false and nothing is left to put back at close.
void EnterLowLatency(HANDLE, PortLatencyState& found)
{
    found = {};
}

void LeaveLowLatency(HANDLE, PortLatencyState& found)
{
    found = {};
}

int GetLatencyTimer(const std::string& device, const std::string&)
{
    const std::wstring port = PortName(device);
    HKEY bus = nullptr;
    if (port.empty() || RegOpenKeyExW(HKEY_LOCAL_MACHINE, kFtdiBus, 0, KEY_ENUMERATE_SUB_KEYS, &bus) != ERROR_SUCCESS)
        return -1;
    int timer = -1;
    // Two levels are walked, devices and then their instances. Both loops stop at the first timer
    // that is not negative, 0 included; a key that cannot be opened is passed over.
    for (DWORD i = 0; timer < 0; ++i) {
        const std::wstring id = SubKey(bus, i);
        if (id.empty())
            break;
        // Hides the parameter of the same name, which is no longer needed once port has been taken
        // from it.
        HKEY device = nullptr;
        if (RegOpenKeyExW(bus, id.c_str(), 0, KEY_ENUMERATE_SUB_KEYS, &device) != ERROR_SUCCESS)
            continue;
        for (DWORD j = 0; timer < 0; ++j) {
            const std::wstring instance = SubKey(device, j);
            if (instance.empty())
                break;
            timer = InstanceTimer(device, instance, port);
        }
        RegCloseKey(device);
    }
    RegCloseKey(bus);
    return timer;
}

std::string DescribeLatencyTimer(const std::string& device, int timerMs)
{
    if (timerMs <= 1)
        return {};
    const std::wstring wide = PortName(device);
    // PortName yields ASCII only, so narrowing each character loses nothing.
    const std::string port(wide.begin(), wide.end());
    return "the adapter of " + port + " holds received bytes for " + std::to_string(timerMs) +
           " ms before passing them on (its latency timer), which can make a download take twice its time; "
           "lower it to 1 ms as an administrator: Device Manager, Ports (COM & LPT), " + port +
           ", Properties, Port Settings, Advanced, Latency Timer (msec)";
}
