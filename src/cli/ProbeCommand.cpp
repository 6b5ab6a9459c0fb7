// brisel-cli probe: the port test of the Communication Settings dialog.

#include "app/CPortTestCommand.h"
#include "app/PortTable.h"
#include "cli/CliCommands.h"
#include "cli/VerbosityOptions.h"
#include "cli/CliOutput.h"
#include "cli/PortTableJson.h"
#include "cli/JsonOutput.h"
#include "cli/LineOptions.h"
#include "cli/PortOption.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {
// Without --port the user may not know which device is which COM port: the serial
// devices of the machine and the mapping in force come first, as ports shows them.
void PrintPortTable(const PortTable& table)
{
    std::vector<std::string> lines = DescribeSerialDevices(table);
    for (std::string& line : DescribeComPorts(table))
        lines.push_back(std::move(line));
    lines.push_back(ComMappingAdvice());
    for (const std::string& line : lines)
        CliPrintf(stdout, "%s\n", line.c_str());
}

struct ProbeOptions
{
    std::string port;
    LineOptions line;
    bool bJson = false;
};

// What probe found: the port test, and for a usable serial port whether it takes
// the line (the options given over the profile's).
struct ProbeResult
{
    PortTestResult test;
    CommSettings comm;
    std::string lineRefused;  // the setting the port did not take; empty when it took them all

    bool IsSerial() const { return test.port != kUsbPort; }
    bool Usable() const { return test.bUsable && lineRefused.empty(); }
};

// The serial devices COMn stands for that ModemManager may probe while it runs.
std::vector<std::string> ModemManagerRisks(int port)
{
    if (port == kUsbPort)
        return {};
    const PortTable table = GetPortTableInForce();
    std::vector<SerialPortInfo> devices;
    for (const SerialPortInfo& device : table.devices) {
        const std::vector<int> coms = ComPortsOf(table, device);
        if (std::find(coms.begin(), coms.end(), port) != coms.end())
            devices.push_back(device);
    }
    return DescribeModemManagerRisks(devices, IsModemManagerRunning());
}

ProbeResult Probe(const PortChoice& choice, const CommSettings& comm)
{
    ProbeResult probe{CPortTestCommand(choice.port).Run(), comm, {}};
    if (probe.test.bUsable && probe.IsSerial())
        probe.lineRefused = CPortTestCommand::DescribeLine(choice.port, static_cast<unsigned>(comm.baudRate),
                                                           comm.dataBits, comm.stopBits, comm.parity);
    return probe;
}

int AnswerJson(const ProbeOptions& options, const ProbeResult& probe)
{
    const PortTestResult& test = probe.test;
    CJsonWriter json = BeginJsonAnswer("probe");
    json.Key("port").String(PortName(test.port));
    json.Key("device");
    test.device.empty() ? json.Null() : json.String(test.device);
    if (probe.IsSerial())
        WriteLineJson(json, probe.comm);
    else
        json.Key("line").Null();
    json.Key("line_refused");
    probe.lineRefused.empty() ? json.Null() : json.String(probe.lineRefused);
    json.Key("usable").Bool(probe.Usable());
    json.Key("modem_manager_warnings").BeginArray();
    for (const std::string& risk : ModemManagerRisks(test.port))
        json.String(risk);
    json.EndArray();
    json.Key("box").String(test.BoxText());
    json.Key("diagnosis");
    test.diagnosis.empty() ? json.Null() : json.String(test.diagnosis);
    json.Key("latency_advice");
    test.latency.empty() ? json.Null() : json.String(test.latency);
    if (options.port.empty()) {
        const PortTable table = GetPortTableInForce();
        WriteComPortsJson(json, table);
        // Each device by its path, then by its stable names: any of them can be mapped.
        json.Key("serial_devices").BeginArray();
        for (const SerialPortInfo& device : table.devices) {
            json.String(device.device);
            for (const std::string& link : device.byIdLinks)
                json.String(link);
        }
        json.EndArray();
    }
    return EndJsonAnswer(json, test.StatusText(), probe.Usable() ? kExitSuccess : kExitFailure);
}
}

CliRun AddProbeCommand(CLI::App& sub)
{
    auto options = std::make_shared<ProbeOptions>();
    sub.add_option("--port", options->port,
                   "COM1 ... COM8, USB, USB:SERIAL, USB@BUS-PORTS, a device path, tcp://HOST:PORT or rfc2217://HOST:PORT (default: the profile's port, after the COM mapping and the serial devices of the machine)");
    AddLineOptions(sub, options->line);
    AddJsonFlag(sub, options->bJson);
    auto rs485 = std::make_shared<Rs485Options>();
    AddRs485Options(sub, *rs485);
    return [options, rs485](CCliDesktop&) {
        CDownloaderApp settings;
        PortChoice choice;
        if (!StartWithPort(options->port, settings, choice) || !ApplyRs485Options(*rs485, choice.port) ||
            !ApplyLineOptions(options->line, settings.m_comm))
            return kExitUsage;
        if (options->bJson)
            return AnswerJson(*options, Probe(choice, settings.m_comm));
        if (options->port.empty() && !IsCliQuiet())
            PrintPortTable(GetPortTableInForce());
        // The settings dialog's box, what the dialog cannot say, then its status text.
        const ProbeResult probe = Probe(choice, settings.m_comm);
        const PortTestResult& test = probe.test;
        CliPrintf(stderr, "%s\n", test.BoxText().c_str());
        if (!test.diagnosis.empty())
            CliPrintf(stderr, "%s\n", test.diagnosis.c_str());
        if (!test.latency.empty())
            CliPrintf(stderr, "%s: %s\n", test.device.c_str(), test.latency.c_str());
        // The line matters once the port opens.
        if (probe.IsSerial() && test.bUsable && !IsCliQuiet())
            CliPrintf(stderr, "line: %s\n", DescribeLine(probe.comm).c_str());
        for (const std::string& risk : ModemManagerRisks(test.port))
            CliPrintf(stderr, "%s\n", risk.c_str());
        if (!probe.lineRefused.empty())
            CliPrintf(stderr, "%s: %s\n", test.device.c_str(), probe.lineRefused.c_str());
        CliPrintf(stdout, "%s\n", test.StatusText().c_str());
        return probe.Usable() ? kExitSuccess : kExitFailure;
    };
}
