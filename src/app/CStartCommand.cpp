#include "app/CStartCommand.h"

#include "app/CPortTestCommand.h"
#include "catalogue/Catalogue.h"
#include "link/CModbusLink.h"
#include "platform/StopRequest.h"

namespace {
constexpr const char* kQuestion = "Start Drive Operation?";
// A drive in its bootloader answers at once; the download gives its pages as long.
constexpr unsigned kRunModeTimeout = 1000;

// The question asked through the desktop, or shown with the answer given beforehand.
bool AnswersYes(AnswerPolicy answer)
{
    IDesktop& desktop = Desktop();
    if (answer == AnswerPolicy::Ask)
        return desktop.MessageBox(kQuestion, "", MB_YESNO) == IDYES;
    const int given = answer == AnswerPolicy::Yes ? IDYES : IDNO;
    desktop.ShowAnsweredBox(kQuestion, "", MB_YESNO, given);
    return given == IDYES;
}

// False, with the result said, when the link is not to be used.
bool OpenStartLink(CModbusLink& link, const StartSettings& settings, StartResult& result)
{
    if (settings.usb)
        link.SelectUsbDevice(*settings.usb);
    switch (CDriveReader::OpenLink(link, settings.comm, settings.pOwnerWnd)) {
    case LinkOpening::Opened:
        return true;
    case LinkOpening::NotOpened:
        result.portDiagnosis = CPortTestCommand::DiagnoseLink(link, settings.comm, false);
        result.status = "Fail on communication port!";
        break;
    case LinkOpening::LineRefused:
        result.portDiagnosis = CPortTestCommand::DiagnoseLink(link, settings.comm, true);
        link.Close();
        result.status = "USB port busy or invalid";
        break;
    }
    result.outcome = StartOutcome::PortFailed;
    return false;
}
}

const char* StartOutcomeName(StartOutcome outcome)
{
    switch (outcome) {
    case StartOutcome::Started: return "started";
    case StartOutcome::Declined: return "declined";
    case StartOutcome::Stopped: return "stopped";
    case StartOutcome::PortFailed: return "port-failed";
    case StartOutcome::Failed: break;
    }
    return "failed";
}

StartResult CStartCommand::Run() const
{
    StartResult result;
    CModbusLink link(1);
    link.SetTrace(m_settings.pTrace);
    if (!OpenStartLink(link, m_settings, result))
        return result;
    const bool yes = AnswersYes(m_settings.answer);
    if (IsStopRequested()) {
        result.outcome = StartOutcome::Stopped;
        result.status = "Interrupted.";
    } else if (!yes) {
        result.outcome = StartOutcome::Declined;
        result.status = "Drive not started (answered No)";
    } else {
        link.SetTimeout(kRunModeTimeout);
        if (link.SendRunMode()) {
            result.outcome = StartOutcome::Started;
            result.status = "Drive started";
            result.confirmation = ConfirmStartedDrive(link, m_settings.row);
        } else {
            result.outcome = StartOutcome::Failed;
            result.status = "Fail on start!";
        }
    }
    link.Close();
    return result;
}

std::string DriveLeftText(const DownloadResult& result, EquipmentModel row, bool questionStopped,
                          const std::string& startCommand)
{
    if (!result.bTransferReached)
        return {};
    // Written whole and not started, whether the question was answered No or cut
    // short by a stop (the outcome then says stopped).
    if (result.runMode == RunModeState::Declined)
        return std::string("The drive stays in its bootloader (") +
               (questionStopped ? "stopped at the question" : "answered No") + "): " + startCommand +
               " starts its new firmware";
    // Run mode went out, or a package started its firmware itself once its last file
    // was in.
    if (result.IsSuccess())
        return {};
    if (GetFirmwareKind(row) == FirmwareKind::Package)
        return "The drive stays in its bootloader: download the package again";
    return "The drive stays in its bootloader: download again, or " + startCommand +
           " once a download has completed";
}
