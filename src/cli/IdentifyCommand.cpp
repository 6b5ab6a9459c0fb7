// brisel-cli identify: the drive's identification objects 1, 2, 160, 161 and its
// holding register 24, as the Download command asks for them (CIdentifyCommand).

#include "app/CIdentifyCommand.h"
#include "cli/CliCommands.h"
#include "cli/CliOutput.h"
#include "cli/JsonOutput.h"
#include "cli/LineOptions.h"
#include "cli/PortOption.h"
#include "cli/VerbosityOptions.h"
#include "platform/Text.h"

#include <memory>
#include <string>
#include <vector>

namespace {
struct IdentifyOptions
{
    std::string port;
    LineOptions line;
    bool bJson = false;
};

// Shown calls this only for a read without an answer. The cases that break out of the switch end
// in the numeric error, the one detail left to report for them.
std::string DescribeFailure(const DriveRead& read)
{
    switch (read.state) {
    case DriveReadState::Interrupted: return "not asked (interrupted)";
    case DriveReadState::NoAnswer: return "no answer";
    case DriveReadState::Incomplete: return "incomplete answer";
    case DriveReadState::BadCrc: return "answer with a wrong CRC";
    case DriveReadState::Refused: return "refused (exception " + std::to_string(read.exception) + ")";
    case DriveReadState::Answered:
    case DriveReadState::Failed: break;
    }
    return "failed (" + std::to_string(read.error) + ")";
}

// Text when every byte is printable, else the bytes in hexadecimal.
std::string ShowValue(const std::string& value)
{
    // Bytes from 0x80 up fail this test whether char is signed or not: they are either negative or
    // above 0x7E. An empty value counts as printable and is returned empty.
    bool printable = true;
    for (const char c : value)
        printable = printable && c >= 0x20 && c < 0x7F;
    if (printable)
        return value;
    // One unprintable byte turns the whole value into hexadecimal: "1.0" followed by a zero byte
    // is shown as "31 2E 30 00".
    std::string hex;
    for (std::size_t i = 0; i < value.size(); ++i)
        hex += Format(i ? " %02X" : "%02X", static_cast<unsigned char>(value[i]));
    return hex;
}

// One read as identify shows it.
struct Answer
{
    std::string name;     // "object 1", "register 24"
    const char* label;    // "identification"; nullptr for the register
    // Refers into the IdentifyResult that AnswersOf was given, so an Answer must not outlive that
    // result.
    const DriveRead& read;

    std::string Shown() const
    {
        if (!read.IsAnswered())
            return DescribeFailure(read);
        // The register has no object text, so its number is read without a check: an answered
        // register read must carry one. 258 is shown as "258 (0x0102)".
        if (!label)
            return Format("%u (0x%04X)", *read.number, *read.number);
        if (read.objects.empty())
            return "no object in the answer";
        // Only the first object is shown; further ones in the same answer are ignored here and in
        // the JSON.
        std::string shown = ShowValue(read.objects[0]);
        if (read.number)
            shown += " (revision " + std::to_string(*read.number) + ")";
        return shown;
    }
};

// The order here is the order of the printed lines and of the JSON array, which both walk this
// list.
std::vector<Answer> AnswersOf(const IdentifyResult& result)
{
    return {
        {"object 1", "identification", result.object1},
        {"object 2", "firmware version", result.object2},
        {"object 160", "hardware revision", result.object160},
        {"object 161", "programming mode", result.object161},
        {"register 24", nullptr, result.register24},
    };
}

void PrintAnswers(const IdentifyResult& result)
{
    for (const Answer& a : AnswersOf(result)) {
        if (a.label)
            CliPrintf(stdout, "%s (%s): %s\n", a.name.c_str(), a.label, a.Shown().c_str());
        else
            CliPrintf(stdout, "%s: %s\n", a.name.c_str(), a.Shown().c_str());
    }
}

// Writes the same reads as PrintAnswers, with the raw value and number beside the shown text. The
// status and exit status are passed in, so both forms of output end alike.
int AnswerJson(const PortChoice& choice, const CommSettings& comm, const IdentifyResult& result, bool read,
               const std::string& status, int exitStatus)
{
    CJsonWriter json = BeginJsonAnswer("identify");
    json.Key("port").String(PortName(choice.port));
    json.Key("device");
    choice.device.empty() ? json.Null() : json.String(choice.device);
    // A serial line's settings; USB has none.
    if (comm.port == kUsbPort)
        json.Key("line").Null();
    else
        WriteLineJson(json, comm);
    json.Key("answers").BeginArray();
    // When the port did not open or the line was refused, no read took place; the array is then
    // empty instead of listing failures.
    for (const Answer& a : read ? AnswersOf(result) : std::vector<Answer>{}) {
        json.BeginObject().Key("name").String(a.name).Key("label").String(a.label ? a.label : "version");
        json.Key("answered").Bool(a.read.IsAnswered()).Key("shown").String(a.Shown());
        json.Key("value");
        // Only an object has a raw value. For the register, or a read without an object, it is
        // null, and the register's content is found under "number".
        a.label && a.read.IsAnswered() && !a.read.objects.empty() ? json.String(a.read.objects[0]) : json.Null();
        json.Key("number");
        a.read.number ? json.Int(*a.read.number) : json.Null();
        json.EndObject();
    }
    json.EndArray();
    return EndJsonAnswer(json, status, exitStatus);
}

// The status line of a result, and the exit status that goes with it.
std::pair<std::string, int> StatusOf(const IdentifyResult& result, const CommSettings& comm, const std::string& where)
{
    switch (result.outcome) {
    case IdentifyOutcome::PortFailed: return {"Cannot open " + where, kExitFailure};
    case IdentifyOutcome::LineRefused:
        return {Format("Cannot set %d bit/s, %d data bits, parity %d, stop bits %d on %s", comm.baudRate,
                       comm.dataBits, comm.parity, comm.stopBits, where.c_str()),
                kExitFailure};
    case IdentifyOutcome::Answered: return {"Drive answered on " + where, kExitSuccess};
    case IdentifyOutcome::NoAnswer: break;
    }
    return {"No drive answered on " + where, kExitFailure};
}

// Settles the port and its RS-485 options first, then the line, and only then talks to the drive;
// a refusal in any of these steps ends with the usage status before anything is asked.
int Identify(const IdentifyOptions& options, const Rs485Options& rs485)
{
    CDownloaderApp settings;
    PortChoice choice;
    if (!StartWithPort(options.port, settings, choice) || !ApplyRs485Options(rs485, choice.port))
        return kExitUsage;
    IdentifySettings identify;
    identify.comm = settings.m_comm;
    // The chosen port replaces the one in the copied settings before the line options are applied,
    // so those are applied to the port really used.
    identify.comm.port = choice.port;
    if (!ApplyLineOptions(options.line, identify.comm))
        return kExitUsage;
    identify.pTrace = CliTrace();
    if (choice.port == kUsbPort)
        identify.usb = choice.usb;
    const IdentifyResult result = CIdentifyCommand(identify).Run();

    // Goes to stderr, which keeps stdout to the answer alone, JSON included.
    if (!result.portDiagnosis.empty())
        CliPrintf(stderr, "%s\n", result.portDiagnosis.c_str());
    const std::string where = PortName(choice) + (choice.device.empty() ? std::string() : " (" + choice.device + ")");
    const auto [status, exitStatus] = StatusOf(result, identify.comm, where);
    // No answer still counts as read: the single reads then tell how each one failed, which the
    // status line does not.
    const bool read = result.outcome == IdentifyOutcome::Answered || result.outcome == IdentifyOutcome::NoAnswer;
    if (options.bJson)
        return AnswerJson(choice, identify.comm, result, read, status, exitStatus);
    // A refused line is printed too, since its settings are what the refusal is about. USB has no
    // line to describe.
    if (!IsCliQuiet() && choice.port != kUsbPort && result.outcome != IdentifyOutcome::PortFailed)
        CliPrintf(stdout, "line: %s\n", DescribeLine(identify.comm).c_str());
    if (read && !IsCliQuiet())
        PrintAnswers(result);
    CliPrintf(stdout, "%s\n", status.c_str());
    return exitStatus;
}
}

CliRun AddIdentifyCommand(CLI::App& sub)
{
    // Shared with the returned callback, because CLI11 writes the parsed values into these fields
    // after this function has returned and the callback reads them later still.
    auto options = std::make_shared<IdentifyOptions>();
    sub.add_option("--port", options->port, "COM1 ... COM8, USB, USB:SERIAL, USB@BUS-PORTS, a device path, tcp://HOST:PORT or rfc2217://HOST:PORT (default: the profile's port)");
    AddLineOptions(sub, options->line);
    AddJsonFlag(sub, options->bJson);
    auto rs485 = std::make_shared<Rs485Options>();
    AddRs485Options(sub, *rs485);
    return [options, rs485](CCliDesktop&) { return Identify(*options, *rs485); };
}
