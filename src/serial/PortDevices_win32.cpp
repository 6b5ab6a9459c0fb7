#include "serial/PortDevices.h"

std::string GetDefaultPortDevice(int port)
{
    const int n = ComNumberOfPort(port);
    if (n == 0)
        return {};
    // The device namespace: "COM10" and up exist only there, and it is the same name
    // for every port.
    return "\\\\.\\COM" + std::to_string(n);
}

int HighestComNumber()
{
    return kMaxComNumber;
}

HANDLE OpenSerialDevice(const std::string& path)
{
    if (path.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    // Exclusive: no sharing, so a second program (or a second open here) is refused.
    const HANDLE port = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_OVERLAPPED, nullptr);
    if (port == INVALID_HANDLE_VALUE)
        return port;
    // Only a device with a line state is a port: a mistyped path to a file or another
    // device must not pass as one.
    DCB line{};
    line.DCBlength = sizeof line;
    if (GetFileType(port) != FILE_TYPE_CHAR || !GetCommState(port, &line)) {
        CloseHandle(port);
        SetLastError(ERROR_INVALID_FUNCTION);
        return INVALID_HANDLE_VALUE;
    }
    return port;
}

void CloseSerialDevice(HANDLE port)
{
    if (port != INVALID_HANDLE_VALUE)
        CloseHandle(port);
}

bool ArePortsMappedByProfile()
{
    return false;
}
