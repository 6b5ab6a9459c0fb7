#pragma once
// The vocabulary of the USB driver interface: interface-class ids, the standard
// descriptors it hands out, and the device-change records the notifier delivers.

#include "platform/Win32Defs.h"

#include <cstddef>
#include <cstring>

// On Windows GUID, the device-change records and HINSTANCE are the system's own.
#ifndef _WIN32
struct GUID
{
    DWORD Data1;
    WORD Data2;
    WORD Data3;
    BYTE Data4[8];
};

inline bool operator==(const GUID& a, const GUID& b)
{
    return std::memcmp(&a, &b, sizeof(GUID)) == 0;
}
#endif

// The device interface class of the drives' USB interface.
inline constexpr GUID GUID_DRIVE_INTERFACE = {
    0x19EA3374, 0x338C, 0x455C, {0x82, 0xE5, 0x52, 0x22, 0x5F, 0xF2, 0xAF, 0x69}};

// Standard USB device descriptor (descriptor type 1, 18 bytes on the wire).
#pragma pack(push, 1)
struct USB_DEVICE_DESCRIPTOR
{
    BYTE bLength;
    BYTE bDescriptorType;
    WORD bcdUSB;
    BYTE bDeviceClass;
    BYTE bDeviceSubClass;
    BYTE bDeviceProtocol;
    BYTE bMaxPacketSize0;
    WORD idVendor;
    WORD idProduct;
    WORD bcdDevice;
    BYTE iManufacturer;
    BYTE iProduct;
    BYTE iSerialNumber;
    BYTE bNumConfigurations;
};
#pragma pack(pop)
static_assert(sizeof(USB_DEVICE_DESCRIPTOR) == 18);

inline constexpr BYTE USB_DEVICE_DESCRIPTOR_TYPE = 1;

// One interface entry of a set-configuration request.
struct USB_INTERFACE_SETTING
{
    BYTE InterfaceIndex;
    BYTE AlternateSettingIndex;
    DWORD MaximumTransferSize;
};

inline constexpr std::size_t USB_MAX_INTERFACE_SETTINGS = 32;

struct USB_SET_CONFIGURATION
{
    BYTE ConfigurationIndex;
    BYTE NbOfInterfaces;
    USB_INTERFACE_SETTING InterfaceList[USB_MAX_INTERFACE_SETTINGS];
};

#ifndef _WIN32
// Device-change records, laid out as the platform's broadcast headers.
struct DEV_BROADCAST_HDR
{
    DWORD dbch_size;
    DWORD dbch_devicetype;
    DWORD dbch_reserved;
};

struct DEV_BROADCAST_DEVICEINTERFACE
{
    DWORD dbcc_size;
    DWORD dbcc_devicetype;
    DWORD dbcc_reserved;
    GUID dbcc_classguid;
    char dbcc_name[256];  // the device's node, e.g. "/dev/bus/usb/001/004"
};

// What Start receives as the program's module instance; only its presence is checked.
using HINSTANCE = const void*;
#endif
