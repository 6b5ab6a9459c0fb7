#pragma once
// The serial ports of the machine as its device manager knows them: libudev on
// Linux; on Windows the registry's SERIALCOMM map of the ports there are, and the
// setup API for what each is. Nothing is opened.

#include <string>
#include <vector>

struct SerialPortInfo
{
    std::string device;                // "/dev/ttyUSB0", "COM3"
    std::vector<std::string> byIdLinks;  // "/dev/serial/by-id/usb-…", stable across plugging
    std::string driver;                // "ftdi_sio", "cdc_acm", "serial8250"; Windows: "FTSER2K", "usbser", "Serial"
    std::string usbId;                 // "0403:6001" for a USB adapter
    std::string serialNumber;          // a USB adapter's
    std::string product;               // a USB adapter's product string
    int latencyMs = -1;                // a USB adapter's latency timer as it stands; -1 unseen
    // udev tells ModemManager to leave the device alone (ID_MM_DEVICE_IGNORE=1 on it
    // or a device above it); Linux only.
    bool bModemManagerIgnores = false;
    std::string friendlyName;          // Windows: "USB Serial Port (COM3)", as Device Manager shows it
};

// Sorted by device path (on Windows COMn by its number). problem says why nothing could be listed (empty
// otherwise): the list is then empty.
std::vector<SerialPortInfo> ListSerialPorts(std::string& problem);

#ifdef _WIN32
// What a device instance id tells of a USB device: "USB\VID_0403&PID_6001\A10KJ3D5"
// (a USB device, its serial number last), FTDI's "FTDIBUS\VID_0403+PID_6001+A10KJ3D5A\0000"
// (the serial number and the chip's channel letter). Windows makes up the last part
// of a device without a serial number (it holds '&'), and an interface of a composite
// device (MI_nn) has its device's serial number.
struct DeviceInstanceUsb
{
    std::string usbId;         // "0403:6001", empty when the id is no USB device's
    std::string serialNumber;  // empty when the id has none
    bool bInterface = false;   // MI_nn: the serial number is the parent's
};
DeviceInstanceUsb ParseDeviceInstanceId(const std::string& id);
#endif
