/*
 * Opens a link, puts five questions to the drive, closes the link and turns the replies into one
 * IdentifyResult. Each raw read is kept beside the value taken from it, so a caller can tell an
 * unanswered question from an empty answer. A failed opening ends the command before anything is
 * asked.
 */
#include "app/CIdentifyCommand.h"

#include "app/CPortTestCommand.h"
#include "link/CModbusLink.h"

namespace {
// Object 1 and 2 are asked as regular objects first, 160 and 161 as basic ones;
// a drive that refuses the one is asked the other way.
void ReadAll(CDriveReader& reader, IdentifyResult& result)
{
    result.object1 = reader.ReadObject(1, 4, 1);
    result.object2 = reader.ReadObject(2, 4, 1);
    result.object160 = reader.ReadObject(160, 1, 4);
    result.object161 = reader.ReadObject(161, 1, 4);
    result.register24 = reader.ReadVersionRegister();
}

std::optional<std::string> TextOf(const DriveRead& read)
{
    // An answer without objects yields an empty string, not nullopt, which is left for reads that
    // were not answered.
    return read.IsAnswered() ? std::optional<std::string>(read.Text()) : std::nullopt;
}

// What the port test says of the port, or what the link met on USB.
std::string DiagnoseOpen(const CModbusLink& link, int port)
{
    const PortTestResult test = CPortTestCommand(port).Run();
    // On USB the link's own error text stands in when the port test has nothing to say.
    if (port == kUsbPort)
        return test.diagnosis.empty() ? link.GetUsbDevice().m_strError : test.diagnosis;
    return test.bUsable ? std::string() : test.diagnosis;
}
}

IdentifyResult CIdentifyCommand::Run() const
{
    IdentifyResult result;
    CModbusLink link(1);
    link.SetTrace(m_settings.pTrace);
    if (m_settings.usb)
        link.SelectUsbDevice(*m_settings.usb);
    switch (CDriveReader::OpenLink(link, m_settings.comm, nullptr)) {
    case LinkOpening::NotOpened:
        result.outcome = IdentifyOutcome::PortFailed;
        result.portDiagnosis = DiagnoseOpen(link, m_settings.comm.port);
        return result;
    case LinkOpening::LineRefused:
        // OpenLink leaves the port open on this ending, so it is closed here.
        link.Close();
        result.outcome = IdentifyOutcome::LineRefused;
        return result;
    case LinkOpening::Opened:
        break;
    }
    CDriveReader reader(link);
    ReadAll(reader, result);
    link.Close();

    result.drive.identification = TextOf(result.object1);
    result.drive.firmwareVersion = TextOf(result.object2);
    result.drive.revision = result.object160.number;
    result.drive.programmingMode = TextOf(result.object161);
    result.drive.versionRegister = result.register24.number;
    // One answered read is enough, even one whose object was empty and left number unset.
    const bool answered = result.object1.IsAnswered() || result.object2.IsAnswered() ||
                          result.object160.IsAnswered() || result.object161.IsAnswered() ||
                          result.register24.IsAnswered();
    result.outcome = answered ? IdentifyOutcome::Answered : IdentifyOutcome::NoAnswer;
    return result;
}
