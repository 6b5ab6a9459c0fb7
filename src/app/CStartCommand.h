#pragma once
// The Start command: a drive left in its bootloader (the question answered No, a
// stop, a download cut short) is told to run its firmware, after the download's own
// question ("Start Drive Operation?"), and is then waited for, bounded, as a
// download waits for it after run mode. Also the sentence that tells where a
// download's ending left the drive, and the way back.

#include "app/CDownloadCommand.h"

#include <optional>
#include <string>

class ILinkTrace;

struct StartSettings
{
    EquipmentModel row = kNoEquipment;
    CommSettings comm;
    AnswerPolicy answer = AnswerPolicy::Ask;
    // Owner of the Status windows; nullptr without a window.
    CWnd* pOwnerWnd = nullptr;
    // The USB drive when several are attached; unset: the run's bound selection.
    std::optional<UsbSelection> usb;
    // Told every frame of the link; nullptr: none.
    ILinkTrace* pTrace = nullptr;
};

enum class StartOutcome
{
    Started,     // run mode was sent and accepted: "Drive started"
    Declined,    // "Start Drive Operation?" was answered No: nothing was sent
    Stopped,     // a stop request came before run mode went out: nothing was sent
    PortFailed,  // the port did not open or took no line setting; portDiagnosis says why
    Failed,      // the drive refused run mode or did not answer it: "Fail on start!"
};

// The outcome as scripts read it: "started", "declined", "stopped", "port-failed", "failed".
const char* StartOutcomeName(StartOutcome outcome);

struct StartResult
{
    StartOutcome outcome = StartOutcome::Failed;
    // The status line's text.
    std::string status;
    // Why the port failed (the device and what failed), empty when it was not the port.
    std::string portDiagnosis;
    // What the drive said once its firmware ran; NotAsked unless Started.
    DriveConfirmation confirmation;

    bool IsStarted() const { return outcome == StartOutcome::Started; }
};

class CStartCommand
{
public:
    explicit CStartCommand(const StartSettings& settings) : m_settings(settings) {}

    StartResult Run() const;

private:
    StartSettings m_settings;
};

// Where a download's ending left the drive and how to get it back, one sentence;
// empty when the drive runs (its new firmware, or the old one that nothing touched).
// row: the model downloaded; questionStopped: a stop cut the question short;
// startCommand: how the user starts the drive ("brisel-cli start --model RVK40
// --port COM2").
std::string DriveLeftText(const DownloadResult& result, EquipmentModel row, bool questionStopped,
                          const std::string& startCommand);
