// brisel-cli config: shows and sets the profile's COM mapping and its list of USB
// drive ids, so nobody edits the INI by hand. Only those keys change; every other
// line of the file stays as it stands.

#include "cli/CliCommand.h"
#include "cli/CliOutput.h"
#include "platform/ProgramFolders.h"
#include "platform/Text.h"
#include "serial/PortDevices.h"
#include "usb/UsbDeviceIds.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>

namespace {
// Filled by the parse and read when the command runs. The App pointers tell which subcommand was
// given; CLI11 owns them.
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

// The digit of COM1 to COM8 in any case, so "com3" gives 3. Zero means no such port, which lets
// the validator use the result as a truth value; "COM12" fails on its length.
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
        [](std::string& text) -> std::string {
            // The parser's own message is passed on. A text that parses to an empty list is
            // refused as well, so add and remove have at least one id to work on.
            std::string error;
            const auto ids = ParseUsbDeviceIds(text, &error);
            if (!ids)
                return error;
            return ids->empty() ? "no USB id given" : std::string();
        },
        "VVVV:PPPP");
}

int Show(const CDownloaderApp& settings)
{
    CliPrintf(stdout, "profile: %s\n", GetProfilePath().c_str());
    for (int n = kFirstComPort; n <= kLastComPort; ++n) {
        // The array is indexed by the COM number itself, not from zero. An empty entry means no
        // mapping, so the default device is shown.
        const std::string& device = settings.m_strPortDevices[static_cast<std::size_t>(n)];
        if (device.empty())
            CliPrintf(stdout, "COM%d -> %s (default)\n", n, GetDefaultPortDevice(n).c_str());
        else
            CliPrintf(stdout, "COM%d -> %s\n", n, device.c_str());
    }
    CliPrintf(stdout, "USB ids: %s\n", settings.m_strUsbDevices.empty() ? "none" : settings.m_strUsbDevices.c_str());
    return kExitSuccess;
}

// Prints the done text only after the profile was written; otherwise the reason goes to stderr and
// the command fails.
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
#ifdef _WIN32
    (void)settings;
    (void)o;
    CliPrintf(stderr, "On Windows COM1 ... COM8 are the system's own ports and need no mapping.\n");
    return kExitUsage;
#else
    const int n = ComNumber(o.comName);
    // The two sides are equal when both a device and --default were given, and also when neither
    // was, so exactly one of them gets past here.
    if (o.bDefault == !o.device.empty()) {
        CliPrintf(stderr, "config port: give a device path or --default, not both\n");
        return kExitUsage;
    }
    // The path becomes a value on one line of the INI, which a line break would split. The cast
    // keeps bytes above 0x7F, as in UTF-8 names, from counting as negative and being refused.
    if (std::any_of(o.device.begin(), o.device.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; })) {
        CliPrintf(stderr, "config port: a device path holds no control character\n");
        return kExitUsage;
    }
    if (!o.device.empty() && o.device.front() != '/') {
        CliPrintf(stderr, "config port: \"%s\" is not an absolute device path\n", o.device.c_str());
        return kExitUsage;
    }
    // A missing device is only noted, since a drive's adapter may be plugged in later. The
    // error_code form keeps a failed lookup from throwing.
    std::error_code ec;
    if (!o.device.empty() && !std::filesystem::exists(o.device, ec))
        CliPrintf(stderr, "note: %s does not exist now\n", o.device.c_str());
    // With --default the device is empty, and storing that removes the mapping. ComValidator has
    // already ruled out 0 for n.
    settings.m_strPortDevices[static_cast<std::size_t>(n)] = o.device;
    return Save(settings, Format("COM%d -> %s", n, o.device.empty() ? (GetDefaultPortDevice(n) + " (default)").c_str()
                                                                     : o.device.c_str()));
#endif
}

int ChangeUsbIds(CDownloaderApp& settings, const ConfigOptions& o)
{
    std::string error;
    std::vector<UsbDeviceId> ids;
    // Clearing comes before the stored list is parsed, so a list that cannot be read does not
    // stand in its way.
    if (o.usbClear->parsed()) {
        settings.m_strUsbDevices.clear();
        return Save(settings, "USB ids: none");
    }
    // A list that does not parse is not rewritten around: its entries are unknown.
    if (auto stored = ParseUsbDeviceIds(settings.m_strUsbDevices, &error)) {
        ids = std::move(*stored);
    } else {
        CliPrintf(stderr, "The profile's list of USB drives cannot be used: %s Start afresh with config usb clear.\n",
                  error.c_str());
        return kExitFailure;
    }
    // Dereferenced unchecked because UsbIdsValidator accepted this text during the parse. Another
    // caller would have to check it first.
    const std::vector<UsbDeviceId> given = *ParseUsbDeviceIds(o.ids);
    for (const UsbDeviceId& id : given) {
        // Looked up afresh for each id, since push_back and erase invalidate iterators.
        const auto at = std::find(ids.begin(), ids.end(), id);
        // An id already in the list is passed over without an error and still counts as added.
        if (o.usbAdd->parsed() && at == ids.end()) {
            ids.push_back(id);
        } else if (o.usbRemove->parsed()) {
            if (at == ids.end()) {
                CliPrintf(stderr, "%s is not in the list of USB ids\n", FormatUsbDeviceIds({id}).c_str());
                // Nothing has been saved yet, so one unknown id leaves the whole stored list as it
                // was, even if ids before it were found.
                return kExitFailure;
            }
            ids.erase(at);
        }
    }
    settings.m_strUsbDevices = FormatUsbDeviceIds(ids);
    return Save(settings, "USB ids: " + (ids.empty() ? std::string("none") : settings.m_strUsbDevices));
}
}

CliRun AddConfigCommand(CLI::App& sub)
{
    // Shared with the returned callable, because the option strings must outlive this function:
    // CLI11 writes to them during the later parse.
    auto o = std::make_shared<ConfigOptions>();
    // With no subcommand, config shows the settings; usb, by contrast, needs exactly one of its
    // own.
    sub.require_subcommand(0, 1);
    o->port = sub.add_subcommand("port", "Map COM1 ... COM8 to a device path, or back to the default");
    o->port->add_option("COMn", o->comName, "COM1 ... COM8")->required()->check(ComValidator());
    o->port->add_option("DEVICE", o->device, "Device path, e.g. /dev/serial/by-id/...");
    o->port->add_flag("--default", o->bDefault, "Remove the mapping: the default device again");

    CLI::App* usb = sub.add_subcommand("usb", "Change the list of USB ids taken as drives");
    usb->require_subcommand(1, 1);
    o->usbAdd = usb->add_subcommand("add", "Add VVVV:PPPP (hexadecimal; several separated by commas)");
    o->usbAdd->add_option("ID", o->ids, "VVVV:PPPP")->required()->check(UsbIdsValidator());
    o->usbRemove = usb->add_subcommand("remove", "Remove VVVV:PPPP from the list");
    // Both add and remove write to the same string, which works because only one of them can be
    // given.
    o->usbRemove->add_option("ID", o->ids, "VVVV:PPPP")->required()->check(UsbIdsValidator());
    o->usbClear = usb->add_subcommand("clear", "Empty the list");

    return [o, usb](CCliDesktop&) {
        CDownloaderApp settings;
        settings.LoadProfileSettings();
        // Unlike LoadCliProfile, a profile problem ends the command here, so a change is never
        // saved on top of settings that did not load properly. The devices are not bound either,
        // as no port is opened.
        if (!settings.m_strProfileProblem.empty()) {
            CliPrintf(stderr, "%s\n", settings.m_strProfileProblem.c_str());
            return kExitFailure;
        }
        if (o->port->parsed())
            return SetPort(settings, *o);
        if (usb->parsed())
            return ChangeUsbIds(settings, *o);
        return Show(settings);
    };
}
