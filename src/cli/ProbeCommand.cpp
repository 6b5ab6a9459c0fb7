// brisel-cli probe: the port test of the Communication Settings dialog.

#include "app/CPortTestCommand.h"
#include "cli/CliCommand.h"
#include "cli/CliOutput.h"
#include "cli/DiagnosisOptions.h"
#include "cli/PortOption.h"
#include "serial/PortDevices.h"
#include "serial/PortDiagnosis.h"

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
    return [port](CCliDesktop&) {
        CDownloaderApp settings;
        PortChoice choice;
        if (!StartWithPort(*port, settings, choice))
            return kExitUsage;
        if (port->empty() && !IsCliQuiet())
            PrintPortMapping();
        // The settings dialog's box, what the dialog cannot say, then its status text.
        const PortTestResult test = CPortTestCommand(choice.port).Run();
        CliPrintf(stderr, "%s\n", test.BoxText().c_str());
        if (!test.diagnosis.empty())
            CliPrintf(stderr, "%s\n", test.diagnosis.c_str());
        CliPrintf(stdout, "%s\n", test.StatusText().c_str());
        return test.bUsable ? kExitSuccess : kExitFailure;
    };
}
