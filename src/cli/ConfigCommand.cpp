// brisel-cli config: shows every setting the programs read, and sets the profile's
// COM mapping, its list of USB drive ids and what a station needs besides
// (ConfigSettings.h), so nobody edits the INI by hand. Only the keys set change;
// every other line of the file stays as it stands.

#include "app/PortChoice.h"
#include "app/PortTable.h"
#include "app/UsbDrives.h"
#include "cli/CliCommands.h"
#include "cli/CliOutput.h"
#include "cli/ConfigSettings.h"
#include "cli/JsonOutput.h"
#include "cli/PortTableJson.h"
#include "platform/PathText.h"
#include "platform/ProgramFolders.h"
#include "platform/ShownPath.h"
#include "platform/Text.h"
#include "serial/NetworkAddress.h"
#include "serial/PortDevices.h"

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
    ConfigSetOptions set;
    bool bJson = false;
};

// COM1 … COM8 where the profile maps them (Linux); COM1 … COM255 on Windows.
CLI::Validator ComValidator()
{
    return CLI::Validator(
        [](std::string& text) -> std::string {
            return PortOfComName(text) ? std::string() : "\"" + text + "\" is none of " + ComNamesText();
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
    CliPrintf(stdout, "profile: %s\n", ShownPath(GetProfilePath()).c_str());
    CProfileFile profile;
    profile.Load(GetProfilePath());
    for (const ProfileSetting& setting : ListProfileSettings(profile, settings))
        CliPrintf(stdout, "%s\n", DescribeSetting(setting).c_str());
    for (const std::string& line : DescribeComPorts(GetPortTableOfProfile(settings)))
        CliPrintf(stdout, "%s\n", line.c_str());
    CliPrintf(stdout, "USB ids: %s\n", settings.m_strUsbDevices.empty() ? "none" : settings.m_strUsbDevices.c_str());
    return kExitSuccess;
}

// The profile as it now stands, with done as the status (null for a show).
int AnswerJson(const std::optional<std::string>& done)
{
    CDownloaderApp settings;
    settings.LoadProfileSettings();
    CProfileFile profile;
    profile.Load(GetProfilePath());
    CJsonWriter json = BeginJsonAnswer("config");
    json.Key("profile").String(GetProfilePath());
    WriteSettingsJson(json, ListProfileSettings(profile, settings));
    WriteComPortsJson(json, GetPortTableOfProfile(settings));
    json.Key("usb_ids").BeginArray();
    for (std::size_t at = 0; at < settings.m_strUsbDevices.size();) {
        const std::size_t comma = std::min(settings.m_strUsbDevices.find(',', at), settings.m_strUsbDevices.size());
        json.String(settings.m_strUsbDevices.substr(at, comma - at));
        at = comma + 1;
    }
    json.EndArray();
    return EndJsonAnswer(json, done, kExitSuccess);
}

// config --json of this run: every change ends with the JSON answer.
bool g_bJson = false;

// What a change ends with: its line of what is now in force, or the JSON answer.
int Done(const std::string& done)
{
    if (g_bJson)
        return AnswerJson(done);
    CliPrintf(stdout, "%s\n", done.c_str());
    return kExitSuccess;
}

int SetStationSettings(const ConfigOptions& o, const CDownloaderApp& settings)
{
    std::string done;
    const int status = RunConfigSetCommand(o.set, settings, done);
    return status == kExitSuccess ? Done(done) : status;
}

int Save(const CDownloaderApp& settings, const std::string& done)
{
    if (const std::string why = settings.SaveDeviceSettings(); !why.empty()) {
        CliPrintf(stderr, "%s\n", why.c_str());
        return kExitFailure;
    }
    return Done(done);
}

// Windows: the COM ports are the system's; config port COMn makes COMn the port in
// force, the one a run without --port and the window take.
int ChoosePort(CDownloaderApp& settings, const ConfigOptions& o)
{
    if (o.bDefault || !o.device.empty()) {
        SayUsageError(ComMappingAdvice());
        return kExitUsage;
    }
    settings.m_comm.port = PortOfComName(o.comName);
    if (const std::string why = settings.SaveChosenPort(); !why.empty()) {
        CliPrintf(stderr, "%s\n", why.c_str());
        return kExitFailure;
    }
    return Done("port: " + PortName(settings.m_comm.port) + " (" + GetPortDevice(settings.m_comm.port) + ")");
}

int SetPort(CDownloaderApp& settings, const ConfigOptions& o)
{
    if (!CanMapComPorts())
        return ChoosePort(settings, o);
    const int n = PortOfComName(o.comName);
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
    o->port = sub.add_subcommand("port", CanMapComPorts() ? "Map COM1 ... COM8 to a device path, or back to the default"
                                                          : "Make COMn the port a run without --port and the window use");
    o->port->add_option("COMn", o->comName, ComNamesText())->required()->check(ComValidator());
    o->port->add_option("DEVICE", o->device,
                        CanMapComPorts() ? "Device path, e.g. /dev/serial/by-id/..., or a network port, tcp://HOST:PORT "
                                           "or rfc2217://HOST:PORT"
                                         : "None on Windows: its COM ports need no mapping");
    o->port->add_flag("--default", o->bDefault, "Remove the mapping: the default device again");

    CLI::App* usb = sub.add_subcommand("usb", "Change the list of USB ids taken as drives");
    usb->require_subcommand(1, 1);
    o->usbAdd = usb->add_subcommand("add", "Add VVVV:PPPP (hexadecimal; several separated by commas)");
    o->usbAdd->add_option("ID", o->ids, "VVVV:PPPP")->required()->check(UsbIdsValidator());
    o->usbRemove = usb->add_subcommand("remove", "Remove VVVV:PPPP from the list");
    o->usbRemove->add_option("ID", o->ids, "VVVV:PPPP")->required()->check(UsbIdsValidator());
    o->usbClear = usb->add_subcommand("clear", "Empty the list");
    AddConfigSetCommands(sub, o->set);
    AddJsonFlag(sub, o->bJson);
    // --json may follow any of the words after config.
    for (CLI::App* inner : {o->port, usb, o->usbAdd, o->usbRemove, o->usbClear})
        inner->fallthrough();

    return [o, usb](CCliDesktop&) {
        // Read, change and write with no other writer between: two runs that change
        // the USB list at once both keep their change.
        const CProfileLock lock(GetProfilePath());
        g_bJson = o->bJson;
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
        if (IsConfigSetCommand(o->set))
            return SetStationSettings(*o, settings);
        return o->bJson ? AnswerJson(std::nullopt) : Show(settings);
    };
}
