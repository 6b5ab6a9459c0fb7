// brisel-cli identify: the drive's identification objects 1, 2, 160, 161 and its
// holding register 24, as the Download command asks for them.

#include "app/CPortTestCommand.h"
#include "cli/CliCommand.h"
#include "cli/DiagnosisOptions.h"
#include "cli/PortOption.h"
#include "link/CModbusLink.h"
#include "platform/StopRequest.h"
#include "platform/Text.h"

#include <cstdio>
#include <memory>
#include <string>

namespace {
// The Download command's reply timeout.
constexpr unsigned kIdentifyTimeout = 100;

std::string DescribeFailure(const CModbusLink& link, const BYTE* exception)
{
    if (IsStopRequested())
        return "not asked (interrupted)";
    switch (link.GetError()) {
    case -5: return "no answer";
    case -2: return "incomplete answer";
    case kLinkCrcError: return "answer with a wrong CRC";
    case kLinkExceptionResponse: return "refused (exception " + std::to_string(exception[1]) + ")";
    default: return "failed (" + std::to_string(link.GetError()) + ")";
    }
}

// Text when every byte is printable, else the bytes in hexadecimal.
std::string ShowValue(const BYTE* value, int length)
{
    bool printable = true;
    for (int i = 0; i < length; ++i)
        printable = printable && value[i] >= 0x20 && value[i] < 0x7F;
    if (printable)
        return std::string(reinterpret_cast<const char*>(value), static_cast<std::size_t>(length));
    std::string hex;
    for (int i = 0; i < length; ++i)
        hex += Format(i ? " %02X" : "%02X", value[i]);
    return hex;
}

// One object, asked with the first read code and, when refused, with the second.
bool ShowObject(CModbusLink& link, BYTE objectId, BYTE firstCode, BYTE secondCode, const char* label)
{
    BYTE conformity, more, next, count;
    BYTE objects[248];
    bool ok = link.ReadDeviceId(firstCode, objectId, conformity, more, next, count, objects, sizeof objects);
    if (!ok && link.GetError() == kLinkExceptionResponse)
        ok = link.ReadDeviceId(secondCode, objectId, conformity, more, next, count, objects, sizeof objects);
    std::string shown;
    if (!ok) {
        shown = DescribeFailure(link, objects);
    } else if (count == 0) {
        shown = "no object in the answer";
    } else {
        const int length = objects[1];
        shown = ShowValue(objects + 2, length);
        if (objectId == 160 && length >= 1)
            shown += " (revision " + std::to_string(objects[2] + 256 * (length >= 2 ? objects[3] : 0)) + ")";
    }
    if (!IsCliQuiet())
        std::printf("object %d (%s): %s\n", objectId, label, shown.c_str());
    return ok;
}
}

CliRun AddIdentifyCommand(CLI::App& sub)
{
    auto port = std::make_shared<std::string>();
    sub.add_option("--port", *port, "COM1 ... COM8, USB or a device path (default: the profile's port)");
    return [port](CCliDesktop&) {
        CDownloaderApp settings;
        PortChoice choice;
        if (!StartWithPort(*port, settings, choice))
            return kExitUsage;
        const std::string where =
            PortName(choice.port) + (choice.device.empty() ? std::string() : " (" + choice.device + ")");
        const CommSettings& comm = settings.m_comm;
        CModbusLink link(1);
        link.SetTrace(CliTrace());
        if (!link.Open(choice.port, nullptr, 512, 512)) {
            // What the port test says of the port, or what the link met.
            const PortTestResult test = CPortTestCommand(choice.port).Run();
            if (choice.port == kUsbPort)
                std::fprintf(stderr, "%s\n",
                             test.diagnosis.empty() ? link.GetUsbDevice().m_strError.c_str() : test.diagnosis.c_str());
            else if (!test.bUsable)
                std::fprintf(stderr, "%s\n", test.diagnosis.c_str());
            std::printf("Cannot open %s\n", where.c_str());
            return kExitFailure;
        }
        if (!link.Configure(static_cast<unsigned>(comm.baudRate), comm.dataBits, comm.stopBits, comm.parity,
                            kIdentifyTimeout)) {
            std::printf("Cannot set %d bit/s, %d data bits, parity %d, stop bits %d on %s\n", comm.baudRate,
                        comm.dataBits, comm.parity, comm.stopBits, where.c_str());
            return kExitFailure;
        }
        bool answered = false;
        answered |= ShowObject(link, 1, 4, 1, "identification");
        answered |= ShowObject(link, 2, 4, 1, "firmware version");
        answered |= ShowObject(link, 160, 1, 4, "hardware revision");
        answered |= ShowObject(link, 161, 1, 4, "programming mode");
        BYTE count = 0;
        BYTE data[2] = {};
        if (link.ReadData(3, 24, 1, count, data, sizeof data) && count >= 2) {
            const unsigned value = data[0] | (data[1] << 8);
            if (!IsCliQuiet())
                std::printf("register 24: %u (0x%04X)\n", value, value);
            answered = true;
        } else if (!IsCliQuiet()) {
            std::printf("register 24: %s\n", DescribeFailure(link, data).c_str());
        }
        link.Close();
        std::printf("%s %s\n", answered ? "Drive answered on" : "No drive answered on", where.c_str());
        return answered ? kExitSuccess : kExitFailure;
    };
}
