/*
 * Writes the port table and the USB drives present into a JSON object that the caller has already
 * begun; each function adds its own keys and leaves that object open. Texts that may be missing go
 * through OptionalString, so a reader finds the key with null and never has to test whether it
 * exists.
 */
#include "cli/PortTableJson.h"

#include "app/PortChoice.h"
#include "platform/Text.h"

#include <algorithm>

namespace {
// An empty text becomes null, not "".
void OptionalString(CJsonWriter& json, const char* key, const std::string& text)
{
    json.Key(key);
    text.empty() ? json.Null() : json.String(text);
}
}

void WriteComPortsJson(CJsonWriter& json, const PortTable& table)
{
    json.Key("com_ports").BeginArray();
    for (const ComPortEntry& entry : table.comPorts)
        json.BeginObject()
            .Key("port").String(PortName(entry.port))
            .Key("device").String(entry.device)
            .Key("from_profile").Bool(!entry.bDefault)
            .EndObject();
    json.EndArray();
}

void WriteSerialPortsJson(CJsonWriter& json, const PortTable& table)
{
    json.Key("serial_ports").BeginArray();
    for (const SerialPortInfo& port : table.devices) {
        json.BeginObject().Key("device").String(port.device);
        json.Key("com_ports").BeginArray();
        // The array stays empty when no COM port stands for the device.
        for (const int com : ComPortsOf(table, port))
            json.String(PortName(com));
        json.EndArray().Key("by_id").BeginArray();
        for (const std::string& link : port.byIdLinks)
            json.String(link);
        json.EndArray();
        OptionalString(json, "driver", port.driver);
        OptionalString(json, "usb_id", port.usbId);
        OptionalString(json, "serial_number", port.serialNumber);
        OptionalString(json, "product", port.product);
        json.Key("latency_ms");
        // A negative latency means no value and becomes null; 0 is written as a number.
        port.latencyMs >= 0 ? json.Int(port.latencyMs) : json.Null();
        json.EndObject();
    }
    json.EndArray();
    OptionalString(json, "serial_ports_problem", table.devicesProblem);
}

void WriteUsbDrivesJson(CJsonWriter& json, const UsbDrivesPresent& present)
{
    json.Key("usb_ids");
    // No list gives null, while a list that is present but empty gives [].
    if (!present.ids) {
        json.Null();
    } else {
        json.BeginArray();
        for (std::size_t at = 0; at < present.ids->size();) {
            // At the last entry find returns npos, which min cuts to the size. For "a,bb": "a" is
            // taken and at becomes 2, then "bb" is taken up to 4 and at becomes 5, which ends the
            // loop. A comma at the very end adds no empty entry.
            const std::size_t comma = std::min(present.ids->find(',', at), present.ids->size());
            json.String(present.ids->substr(at, comma - at));
            at = comma + 1;
        }
        json.EndArray();
    }
    OptionalString(json, "usb_problem", present.problem);
    json.Key("usb_drives").BeginArray();
    for (const UsbDeviceInfo& d : present.drives) {
        json.BeginObject()
            .Key("id").String(Format("%04X:%04X", d.vendor, d.product))
            .Key("bus_path").String(d.busPath);
        OptionalString(json, "serial_number", d.serialNumber);
        OptionalString(json, "serial_problem", d.serialProblem);
        OptionalString(json, "node", d.node);
        // The --port forms that choose this drive.
        OptionalString(json, "by_serial", d.serialNumber.empty() ? std::string() : "USB:" + d.serialNumber);
        // Written for every drive, whereas by_serial is null for one without a serial number.
        json.Key("by_path").String("USB@" + d.busPath);
        json.EndObject();
    }
    json.EndArray();
}
