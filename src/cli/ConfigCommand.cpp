// brisel-cli config: shows and sets the profile's COM mapping and its list of USB
// drive ids, so nobody edits the INI by hand. Only those keys change; every other
// line of the file stays as it stands.

#include "app/PortTable.h"
#include "app/UsbDrives.h"
#include "cli/CliCommand.h"
#include "cli/CliOutput.h"
#include "platform/PathText.h"
#include "platform/ProgramFolders.h"
#include "platform/Text.h"
#include "serial/NetworkAddress.h"

#include <filesystem>
#include <memory>
#include <string>

namespace {
struct ConfigOptions
{
    CLI::App* port = nullptr;
    CLI::App* usbAdd = nullptr;
    CLI::App* usbRemove = nullptr;
    CLI::App* usbClear = nullptr;
    std::string comName;
    std::string device;
    bool bDefault = false;
    std::string ids;
};

int ComNumber(const std::string& name)
{
    const std::string upper = ToUpper(name);
    if (upper.size() == 4 && upper.compare(0, 3, "COM") == 0 && upper[3] >= '1' && upper[3] <= '8')
        return upper[3] - '0';
    return 0;
}

CLI::Validator ComValidator()
{
    return CLI::Validator(
        [](std::string& text) -> std::string {
            return ComNumber(text) ? std::string() : "\"" + text + "\" is none of COM1 ... COM8";
        },
        "COMn");
}

CLI::Validator UsbIdsValidator()
{
    return CLI::Validator(
        [](std::string& text) -> std::string { return CheckUsbIdsText(text); },
        "VVVV:PPPP");
}

int Show(const CDownloaderApp& settings)
{
    CliPrintf(stdout, "profile: %s\n", GetProfilePath().c_str());
    for (const std::string& line : DescribeComPorts(GetPortTableOfProfile(settings)))
        CliPrintf(stdout, "%s\n", line.c_str());
    CliPrintf(stdout, "USB ids: %s\n", settings.m_strUsbDevices.empty() ? "none" : settings.m_strUsbDevices.c_str());
    return kExitSuccess;
}

int Save(const CDownloaderApp& settings, const std::string& done)
{
    if (const std::string why = settings.SaveDeviceSettings(); !why.empty()) {
        CliPrintf(stderr, "%s\n", why.c_str());
        return kExitFailure;
    }
    CliPrintf(stdout, "%s\n", done.c_str());
    return kExitSuccess;
}

int SetPort(CDownloaderApp& settings, const ConfigOptions& o)
{
    if (!CanMapComPorts()) {
        SayUsageError(ComMappingAdvice());
        return kExitUsage;
    }
    const int n = ComNumber(o.comName);
    if (o.bDefault == !o.device.empty()) {
        SayUsageError("config port: give a device path or --default, not both");
        return kExitUsage;
    }
    if (!o.device.empty()) {
        if (const std::string why = CheckComPortDevice(o.device); !why.empty()) {
            SayUsageError("config port: " + why);
            return kExitUsage;
        }
        std::error_code ec;
        if (!IsNetworkPortName(o.device) && !std::filesystem::exists(PathFromUtf8(o.device), ec))
            CliPrintf(stderr, "note: %s does not exist now\n", o.device.c_str());
    }
    settings.m_strPortDevices[static_cast<std::size_t>(n)] = o.device;
    return Save(settings, DescribeComPort(GetComPortOfProfile(settings, n)));
}

int EditUsbIds(CDownloaderApp& settings, const ConfigOptions& o)
{
    const UsbIdChange change = o.usbClear->parsed() ? UsbIdChange::Clear
                               : o.usbAdd->parsed() ? UsbIdChange::Add
                                                    : UsbIdChange::Remove;
    if (const std::string why = ChangeUsbIds(settings, change, o.ids); !why.empty()) {
        CliPrintf(stderr, "%s\n", why.c_str());
        return kExitFailure;
    }
    return Save(settings, "USB ids: " + (settings.m_strUsbDevices.empty() ? std::string("none") : settings.m_strUsbDevices));
}
}

CliRun AddConfigCommand(CLI::App& sub)
{
    auto o = std::make_shared<ConfigOptions>();
    sub.require_subcommand(0, 1);
    o->port = sub.add_subcommand("port", "Map COM1 ... COM8 to a device path, or back to the default");
    o->port->add_option("COMn", o->comName, "COM1 ... COM8")->required()->check(ComValidator());
    o->port->add_option("DEVICE", o->device,
                        "Device path, e.g. /dev/serial/by-id/..., or a network port, tcp://HOST:PORT or "
                        "rfc2217://HOST:PORT");
    o->port->add_flag("--default", o->bDefault, "Remove the mapping: the default device again");

    CLI::App* usb = sub.add_subcommand("usb", "Change the list of USB ids taken as drives");
    usb->require_subcommand(1, 1);
    o->usbAdd = usb->add_subcommand("add", "Add VVVV:PPPP (hexadecimal; several separated by commas)");
    o->usbAdd->add_option("ID", o->ids, "VVVV:PPPP")->required()->check(UsbIdsValidator());
    o->usbRemove = usb->add_subcommand("remove", "Remove VVVV:PPPP from the list");
    o->usbRemove->add_option("ID", o->ids, "VVVV:PPPP")->required()->check(UsbIdsValidator());
    o->usbClear = usb->add_subcommand("clear", "Empty the list");

    return [o, usb](CCliDesktop&) {
        // Read, change and write with no other writer between: two runs that change
        // the USB list at once both keep their change.
        const CProfileLock lock(GetProfilePath());
        CDownloaderApp settings;
        settings.LoadProfileSettings();
        if (!settings.m_strProfileProblem.empty()) {
            CliPrintf(stderr, "%s\n", settings.m_strProfileProblem.c_str());
            return kExitFailure;
        }
        if (o->port->parsed())
            return SetPort(settings, *o);
        if (usb->parsed())
            return EditUsbIds(settings, *o);
        return Show(settings);
    };
}
