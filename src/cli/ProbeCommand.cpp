// brisel-cli probe: the port test of the Communication Settings dialog.

#include "app/CDownloaderApp.h"
#include "cli/CliCommand.h"
#include "cli/PortOption.h"
#include "serial/PortDevices.h"

#include <cstdio>
#include <memory>
#include <string>

CliRun AddProbeCommand(CLI::App& sub)
{
    auto port = std::make_shared<std::string>();
    sub.add_option("--port", *port, "COM1 ... COM8 or a device path (default: the profile's port)");
    return [port] {
        theApp().LoadProfileSettings();
        PortChoice choice;
        std::string error;
        if (!ResolvePortOption(*port, choice, error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return kExitUsage;
        }
        if (choice.port == kUsbPort) {
            std::fprintf(stderr, "probe: USB is tested by the USB transport, which this program was built without\n");
            return kExitUsage;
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
