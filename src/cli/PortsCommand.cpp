// brisel-cli ports: the serial ports of the machine, the USB drives present, and
// which device each COM port stands for in this profile.

#include "app/PortTable.h"
#include "app/UsbDrives.h"
#include "cli/CliCommands.h"
#include "cli/CliOutput.h"
#include "cli/JsonOutput.h"
#include "cli/PortTableJson.h"

#include <memory>

#include <string>
#include <vector>

namespace {
void PrintLines(const std::vector<std::string>& lines)
{
    for (const std::string& line : lines)
        CliPrintf(stdout, "%s\n", line.c_str());
}
}

// CLI11 fills the flag when main parses, after this function has returned, so the flag lives on
// the heap and the returned callback shares its ownership until the command runs.
CliRun AddPortsCommand(CLI::App& sub)
{
    auto json = std::make_shared<bool>(false);
    AddJsonFlag(sub, *json);
    return [json](CCliDesktop&) {
        LoadCliProfile();
        // Both answers take the devices, the risks and the COM mapping from this one table, so the
        // parts of an answer agree with each other.
        const PortTable table = GetPortTableInForce();
        const std::vector<std::string> risks = DescribeModemManagerRisks(table.devices, IsModemManagerRunning());
        if (*json) {
            CJsonWriter answer = BeginJsonAnswer("ports");
            WriteSerialPortsJson(answer, table);
            // The array is written even when there are no risks, so a reader finds the key in each
            // answer.
            answer.Key("modem_manager_warnings").BeginArray();
            for (const std::string& risk : risks)
                answer.String(risk);
            answer.EndArray();
            WriteUsbDrivesJson(answer, GetUsbDrivesPresent());
            WriteComPortsJson(answer, table);
            return EndJsonAnswer(answer, std::nullopt, kExitSuccess);
        }
        PrintLines(DescribeSerialDevices(table));
        PrintLines(DescribeUsbDrivesPresent());
        PrintLines(DescribeComPorts(table));
        CliPrintf(stdout, "%s\n", ComMappingAdvice().c_str());
        // Risks go to stderr here, which keeps a redirected stdout to the listing. They leave the
        // exit status at success.
        for (const std::string& risk : risks)
            CliPrintf(stderr, "%s\n", risk.c_str());
        return kExitSuccess;
    };
}
