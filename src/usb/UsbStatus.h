#pragma once
// Status codes of the USB driver interface (0 = success) and their texts.

#include "platform/Win32Defs.h"

#include <string>

inline constexpr DWORD USB_STATUS_SUCCESS = 0;
inline constexpr DWORD USB_ERR_IO = 0xE0000001;
// Also the answer when a device object that is already open is opened again.
inline constexpr DWORD USB_ERR_INVALID_PARAMETER = 0xE0000002;
inline constexpr DWORD USB_ERR_ACCESS_DENIED = 0xE0000003;
inline constexpr DWORD USB_ERR_DEVICE_GONE = 0xE0000004;
inline constexpr DWORD USB_ERR_NOT_FOUND = 0xE0000005;
inline constexpr DWORD USB_ERR_BUSY = 0xE0000006;
inline constexpr DWORD USB_ERR_TIMEOUT = 0xE0000007;
inline constexpr DWORD USB_ERR_OVERFLOW = 0xE0000008;
inline constexpr DWORD USB_ERR_STALL = 0xE0000009;
inline constexpr DWORD USB_ERR_INTERRUPTED = 0xE000000A;
inline constexpr DWORD USB_ERR_NO_MEMORY = 0xE000000B;
inline constexpr DWORD USB_ERR_NOT_SUPPORTED = 0xE000000C;
inline constexpr DWORD USB_ERR_OTHER = 0xE000000D;
// Returned by the device and pipe objects themselves when they hold no handle.
inline constexpr DWORD USB_ERR_NOT_OPEN = 0xE000000E;
inline constexpr DWORD USB_ERR_NO_DRIVER = 0xE000000F;
inline constexpr DWORD USB_ERR_NO_SUCH_DEVICE = 0xE0000010;
inline constexpr DWORD USB_ERR_NO_SUCH_ENDPOINT = 0xE0000011;
inline constexpr DWORD USB_ERR_NOT_BOUND = 0xE0000012;
// The device object returns this for a null list without asking the driver.
inline constexpr DWORD USB_ERR_BAD_LIST = 0xE0000013;

// "Error code 0x%08X: %s", at most 255 characters.
std::string UsbStatusText(DWORD status);

// Each platform's own words (UsbStatus_posix.cpp, UsbStatus_win32.cpp): the text of a
// status whose cure is the system's (who may open a device, which driver it needs),
// nullptr for the others; where the user reads a drive's VID:PID; the name of the
// device at a bus address as the system shows it to a user, empty where it has none.
const char* UsbPlatformStatusText(DWORD status);
const char* UsbIdsSource();
std::string UsbDeviceNode(unsigned bus, unsigned address);
