// brisel-cli probe: the port test of the Communication Settings dialog.

#include "app/CDownloaderApp.h"
#include "cli/CliCommand.h"
#include "cli/PortOption.h"
#include "serial/PortDevices.h"
#include "serial/PortDiagnosis.h"
#include "usb/UsbProbe.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {
// Without --port the user may not know which device is which COM port: the mapping
// in force and the serial devices of the machine come first.
void PrintPortMapping()
{
    for (int port = kFirstComPort; port <= kLastComPort; ++port)
        std::printf("COM%d = %s%s\n", port, GetPortDevice(port).c_str(),
                    IsPortDeviceBound(port) ? "  (profile)" : "");
    const std::vector<std::string> devices = ListSerialDevices();
    std::printf("Serial devices:%s\n", devices.empty() ? " none" : "");
    for (const std::string& device : devices)
        std::printf("  %s\n", device.c_str());
}
}

CliRun AddProbeCommand(CLI::App& sub)
{
    auto port = std::make_shared<std::string>();
    sub.add_option("--port", *port,
                   "COM1 ... COM8, USB or a device path (default: the profile's port, after the COM mapping and the serial devices of the machine)");
    return [port] {
        LoadCliProfile();
        PortChoice choice;
        std::string error;
        if (!ResolvePortOption(*port, choice, error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return kExitUsage;
        }
        if (port->empty())
            PrintPortMapping();
        if (choice.port == kUsbPort) {
            const bool present = ProbeUsbPort();
            // The settings dialog's Status USB box, what it cannot say, then its status text.
            std::fprintf(stderr, "%s\n", present ? "USB connected" : "USB not connected");
            const std::string why = DiagnoseUsbPort();
            if (!why.empty())
                std::fprintf(stderr, "%s\n", why.c_str());
            std::printf("%s\n", present ? "USB port ok" : "USB port with error. No device connected.");
            return present ? kExitSuccess : kExitFailure;
        }
        int reason = 0;
        const bool usable = ProbeSerialPort(choice.port, &reason);
        // The settings dialog's Test box, then its status text.
        std::fprintf(stderr, "%s %s\n", PortName(choice.port).c_str(), usable ? "avaliable" : "not avaliable");
        if (!usable)
            std::fprintf(stderr, "%s: %s\n", choice.device.c_str(), DescribeOpenFailure(choice.device, reason).c_str());
        std::printf("%s\n", usable ? "Serial port ok" : "Serial port with error");
        return usable ? kExitSuccess : kExitFailure;
    };
}
