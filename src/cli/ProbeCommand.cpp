// brisel-cli probe: the port test of the Communication Settings dialog.

#include "app/CPortTestCommand.h"
#include "cli/CliCommand.h"
#include "cli/DiagnosisOptions.h"
#include "cli/CliOutput.h"
#include "cli/JsonOutput.h"
#include "cli/LineOptions.h"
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
    // With no devices, "none" completes this line and the loop below prints nothing.
    std::printf("Serial devices:%s\n", devices.empty() ? " none" : "");
    for (const std::string& device : devices)
        std::printf("  %s\n", device.c_str());
}

// An empty port means --port was not given: the profile's port is tested, and the COM mapping and
// the serial devices are added to the answer.
struct ProbeOptions
{
    std::string port;
    bool bJson = false;
};

// Builds the whole answer from a finished test. "usable" and the exit status come from the same
// bUsable and so cannot disagree.
int AnswerJson(const ProbeOptions& options, const PortTestResult& test)
{
    CJsonWriter json = BeginJsonAnswer("probe");
    json.Key("port").String(PortName(test.port));
    json.Key("device");
    // A test without a device path answers null rather than an empty string; the diagnosis below
    // is treated alike.
    test.device.empty() ? json.Null() : json.String(test.device);
    json.Key("usable").Bool(test.bUsable);
    json.Key("box").String(test.BoxText());
    json.Key("diagnosis");
    test.diagnosis.empty() ? json.Null() : json.String(test.diagnosis);
    // The counterpart of PrintPortMapping, under the same condition on --port, but given in quiet
    // mode as well.
    if (options.port.empty()) {
        json.Key("com_ports").BeginArray();
        for (int port = kFirstComPort; port <= kLastComPort; ++port)
            json.BeginObject()
                .Key("port").String(PortName(port))
                .Key("device").String(GetPortDevice(port))
                .Key("from_profile").Bool(IsPortDeviceBound(port))
                .EndObject();
        json.EndArray();
        json.Key("serial_devices").BeginArray();
        // The devices are listed again after the test, so this is the state at the time of the
        // answer.
        for (const std::string& device : ListSerialDevices())
            json.String(device);
        json.EndArray();
    }
    return EndJsonAnswer(json, test.StatusText(), test.bUsable ? kExitSuccess : kExitFailure);
}
}

CliRun AddProbeCommand(CLI::App& sub)
{
    auto options = std::make_shared<ProbeOptions>();
    sub.add_option("--port", options->port,
                   "COM1 ... COM8, USB, USB:SERIAL, USB@BUS-PORTS or a device path (default: the profile's port, after the COM mapping and the serial devices of the machine)");
    AddJsonFlag(sub, options->bJson);
    // Held apart from options because AddRs485Options binds its fields; the lambda captures both
    // pointers, so they last through the parse and the run.
    auto rs485 = std::make_shared<Rs485Options>();
    AddRs485Options(sub, *rs485);
    return [options, rs485](CCliDesktop&) {
        CDownloaderApp settings;
        PortChoice choice;
        // The order matters: StartWithPort loads the profile and settles choice.port, which
        // ApplyRs485Options then works on. When the first fails the second is not run, and the one
        // that failed has already printed its message.
        if (!StartWithPort(options->port, settings, choice) || !ApplyRs485Options(*rs485, choice.port))
            return kExitUsage;
        // The RS-485 mode is in force by now, so the test runs under it in both forms.
        if (options->bJson)
            return AnswerJson(*options, CPortTestCommand(choice.port).Run());
        // Printed ahead of the test, so the user has the mapping in view when the result comes.
        if (options->port.empty() && !IsCliQuiet())
            PrintPortMapping();
        // The settings dialog's box, what the dialog cannot say, then its status text.
        const PortTestResult test = CPortTestCommand(choice.port).Run();
        // The box and the diagnosis go to stderr and the status text to stdout, so with --port
        // COM3 a script reads nothing but the status text there.
        CliPrintf(stderr, "%s\n", test.BoxText().c_str());
        if (!test.diagnosis.empty())
            CliPrintf(stderr, "%s\n", test.diagnosis.c_str());
        CliPrintf(stdout, "%s\n", test.StatusText().c_str());
        return test.bUsable ? kExitSuccess : kExitFailure;
    };
}
