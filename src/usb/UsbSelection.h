#pragma once
// Which drive a USB connection takes when several are attached: the one with that
// serial number, or the one in that socket (bus path). Without a selection it is
// the first drive of the class, as always.

#include "usb/IUsbDriver.h"

#include <string>

struct UsbSelection
{
    std::string serialNumber;
    std::string busPath;

    bool IsEmpty() const { return serialNumber.empty() && busPath.empty(); }
    bool Matches(const UsbDeviceInfo& info) const;
    // "serial number 00A1", "bus path 1-4.2"; empty without a selection.
    std::string Describe() const;
};

// "1-4.2": a bus number, then the hub ports, as the kernel names a device.
bool IsUsbBusPath(const std::string& text);

// The selection of a run that talks to one drive: every USB connection made from
// then on starts with it (a link given its own keeps that one).
void BindUsbSelection(const UsbSelection& selection);
UsbSelection GetBoundUsbSelection();
