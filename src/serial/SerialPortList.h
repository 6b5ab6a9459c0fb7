#pragma once
// The serial ports of the machine as its device manager knows them: libudev on
// Linux, the registry's SERIALCOMM map on Windows. Nothing is opened.

#include <string>
#include <vector>

struct SerialPortInfo
{
    std::string device;                // "/dev/ttyUSB0", "COM3"
    std::vector<std::string> byIdLinks;  // "/dev/serial/by-id/usb-…", stable across plugging
    std::string driver;                // "ftdi_sio", "cdc_acm", "serial8250"
    std::string usbId;                 // "0403:6001" for a USB adapter
    std::string serialNumber;          // a USB adapter's
    std::string product;               // a USB adapter's product string
    int latencyMs = -1;                // a USB adapter's latency timer as it stands; -1 unseen
    // udev tells ModemManager to leave the device alone (ID_MM_DEVICE_IGNORE=1 on it
    // or a device above it); Linux only.
    bool bModemManagerIgnores = false;
};

// Sorted by device path (on Windows COMn by its number). problem says why nothing could be listed (empty
// otherwise): the list is then empty.
std::vector<SerialPortInfo> ListSerialPorts(std::string& problem);
