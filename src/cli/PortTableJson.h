#pragma once
// The port table (app/PortTable.h) and the USB drives present as the --json answers
// of ports and config carry them.

#include "app/PortTable.h"
#include "app/UsbDrives.h"
#include "platform/JsonWriter.h"

// "com_ports": [{"port":"COM1","device":"/dev/ttyS0","from_profile":false}, ...]
void WriteComPortsJson(CJsonWriter& json, const PortTable& table);
// "serial_ports": one object a device, with the COM ports that stand for it, and
// "serial_ports_problem" (null, or why the system could not list them).
void WriteSerialPortsJson(CJsonWriter& json, const PortTable& table);
// "usb_ids" (null where the driver keeps no list), "usb_problem" and "usb_drives".
void WriteUsbDrivesJson(CJsonWriter& json, const UsbDrivesPresent& present);
