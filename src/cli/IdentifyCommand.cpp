// brisel-cli identify: the drive's identification objects 1, 2, 160, 161 and its
// holding register 24, as the Download command asks for them.

#include "app/CPortTestCommand.h"
#include "cli/CliCommand.h"
#include "cli/DiagnosisOptions.h"
#include "cli/JsonOutput.h"
#include "cli/LineOptions.h"
#include "cli/PortOption.h"
#include "link/CModbusLink.h"
#include "platform/StopRequest.h"
#include "platform/Text.h"

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {
// The Download command's reply timeout.
constexpr unsigned kIdentifyTimeout = 100;

// Reads the link's error code, so it has to run before the link is used again. exception must be
// the buffer given to the failed read, since the number of a refusal is taken from its second
// byte.
std::string DescribeFailure(const CModbusLink& link, const BYTE* exception)
{
    // Tested before the error code, so that a read cut short by a stop request is not reported as
    // a silent or faulty drive.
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
    // One byte outside 0x20 to 0x7E switches the whole value to hexadecimal: 41 42 gives AB, 41 00
    // gives 41 00. With a length of zero the flag stays true and the result is an empty string.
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

struct IdentifyOptions
{
    std::string port;
    bool bJson = false;
};

// One answer as identify shows it; value holds the bytes the drive sent.
struct Answer
{
    std::string name;  // "object 1", "register 24"
    const char* label;
    bool answered = false;
    std::string shown{};
    std::optional<std::string> value{};
    std::optional<unsigned> number{};  // object 160's revision, register 24's value
};

// What identify says: the text lines, or with --json one object of the same.
class CIdentifyReport
{
public:
    explicit CIdentifyReport(bool json) : m_bJson(json) {}

    // Text lines go out as each answer arrives, while JSON waits for End. The line is printed
    // before the move, which hands the strings over to the list.
    void Add(Answer answer)
    {
        if (!m_bJson && !IsCliQuiet())
            std::printf("%s (%s): %s\n", answer.name.c_str(), answer.label, answer.shown.c_str());
        m_answers.push_back(std::move(answer));
    }
    void AddRegister(Answer answer)
    {
        if (!m_bJson && !IsCliQuiet())
            std::printf("%s: %s\n", answer.name.c_str(), answer.shown.c_str());
        m_answers.push_back(std::move(answer));
    }
    // To be called once, after the last answer. The text status is printed even in quiet mode. A
    // run that ends before the first question gives an empty answers array.
    int End(const PortChoice& choice, const std::string& status, int exitStatus)
    {
        if (!m_bJson) {
            std::printf("%s\n", status.c_str());
            return exitStatus;
        }
        CJsonWriter json = BeginJsonAnswer("identify");
        json.Key("port").String(PortName(choice.port));
        json.Key("device");
        choice.device.empty() ? json.Null() : json.String(choice.device);
        json.Key("answers").BeginArray();
        for (const Answer& a : m_answers) {
            json.BeginObject().Key("name").String(a.name).Key("label").String(a.label);
            json.Key("answered").Bool(a.answered).Key("shown").String(a.shown);
            json.Key("value");
            a.value ? json.String(*a.value) : json.Null();
            json.Key("number");
            a.number ? json.Int(*a.number) : json.Null();
            json.EndObject();
        }
        json.EndArray();
        return EndJsonAnswer(json, status, exitStatus);
    }

private:
    bool m_bJson;
    std::vector<Answer> m_answers;
};

// One object, asked with the first read code and, when refused, with the second.
bool ShowObject(CIdentifyReport& report, CModbusLink& link, BYTE objectId, BYTE firstCode, BYTE secondCode,
                const char* label)
{
    Answer answer{"object " + std::to_string(objectId), label};
    BYTE conformity, more, next, count;
    BYTE objects[248];
    bool ok = link.ReadDeviceId(firstCode, objectId, conformity, more, next, count, objects, sizeof objects);
    // Only a refusal leads to the second code; after a timeout or a damaged answer the object is
    // not asked again. If the second try fails too, the link's error and the buffer describe that
    // try.
    if (!ok && link.GetError() == kLinkExceptionResponse)
        ok = link.ReadDeviceId(secondCode, objectId, conformity, more, next, count, objects, sizeof objects);
    std::string& shown = answer.shown;
    if (!ok) {
        shown = DescribeFailure(link, objects);
    } else if (count == 0) {
        shown = "no object in the answer";
    } else {
        // The first object starts with its number and its length, and its bytes follow from index
        // 2: 01 03 41 42 43 gives length 3 and the text ABC.
        const int length = objects[1];
        shown = ShowValue(objects + 2, length);
        answer.value = std::string(reinterpret_cast<const char*>(objects + 2), static_cast<std::size_t>(length));
        // Low byte first: 02 01 gives 2 + 256 * 1 = 258, and a single byte 02 gives 2. An empty
        // object is left without a number.
        if (objectId == 160 && length >= 1) {
            answer.number = objects[2] + 256u * (length >= 2 ? objects[3] : 0u);
            shown += " (revision " + std::to_string(*answer.number) + ")";
        }
    }
    answer.answered = ok;
    report.Add(std::move(answer));
    return ok;
}
}

CliRun AddIdentifyCommand(CLI::App& sub)
{
    // The parser fills these fields through references after this function has returned, so the
    // lambda's shared pointer has to keep them alive.
    auto options = std::make_shared<IdentifyOptions>();
    sub.add_option("--port", options->port, "COM1 ... COM8, USB, USB:SERIAL, USB@BUS-PORTS or a device path (default: the profile's port)");
    AddJsonFlag(sub, options->bJson);
    auto rs485 = std::make_shared<Rs485Options>();
    AddRs485Options(sub, *rs485);
    return [options, rs485](CCliDesktop&) {
        CDownloaderApp settings;
        PortChoice choice;
        // The port must be chosen first, because the RS-485 options are applied to it. A failure
        // ends the run before the report exists, so no status line or JSON object comes from it.
        if (!StartWithPort(options->port, settings, choice) || !ApplyRs485Options(*rs485, choice.port))
            return kExitUsage;
        CIdentifyReport report(options->bJson);
        const std::string where =
            PortName(choice) + (choice.device.empty() ? std::string() : " (" + choice.device + ")");
        const CommSettings& comm = settings.m_comm;
        CModbusLink link(1);
        link.SetTrace(CliTrace());
        if (!link.Open(choice.port, nullptr, 512, 512)) {
            // What the port test says of the port, or what the link met.
            const PortTestResult test = CPortTestCommand(choice.port).Run();
            // The explanation goes to stderr, leaving stdout to the report. For USB the link's own
            // error stands in when the port test has no diagnosis; another port gets a line only
            // when the test finds it unusable.
            if (choice.port == kUsbPort)
                std::fprintf(stderr, "%s\n",
                             test.diagnosis.empty() ? link.GetUsbDevice().m_strError.c_str() : test.diagnosis.c_str());
            else if (!test.bUsable)
                std::fprintf(stderr, "%s\n", test.diagnosis.c_str());
            return report.End(choice, "Cannot open " + where, kExitFailure);
        }
        if (!link.Configure(static_cast<unsigned>(comm.baudRate), comm.dataBits, comm.stopBits, comm.parity,
                            kIdentifyTimeout)) {
            return report.End(choice,
                              Format("Cannot set %d bit/s, %d data bits, parity %d, stop bits %d on %s", comm.baudRate,
                                     comm.dataBits, comm.parity, comm.stopBits, where.c_str()),
                              kExitFailure);
        }
        // The compound assignment evaluates its right side every time, so each object is asked
        // even after one has answered.
        bool answered = false;
        answered |= ShowObject(report, link, 1, 4, 1, "identification");
        answered |= ShowObject(report, link, 2, 4, 1, "firmware version");
        answered |= ShowObject(report, link, 160, 1, 4, "hardware revision");
        answered |= ShowObject(report, link, 161, 1, 4, "programming mode");
        BYTE count = 0;
        BYTE data[2] = {};
        Answer reg{"register 24", "version"};
        if (link.ReadData(3, 24, 1, count, data, sizeof data) && count >= 2) {
            // data[0] is the low byte: 34 12 gives 0x1234, shown as 4660 (0x1234).
            const unsigned value = data[0] | (data[1] << 8);
            reg.answered = true;
            reg.number = value;
            reg.shown = Format("%u (0x%04X)", value, value);
            answered = true;
        } else {
            reg.shown = DescribeFailure(link, data);
        }
        report.AddRegister(std::move(reg));
        link.Close();
        // One answer, from an object or from the register, is enough for success.
        return report.End(choice, (answered ? "Drive answered on " : "No drive answered on ") + where,
                          answered ? kExitSuccess : kExitFailure);
    };
}
