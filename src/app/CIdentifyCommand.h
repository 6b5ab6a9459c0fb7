#pragma once
// The Identify command: what the drive on a port says of itself, read as the
// Download command reads it (CDriveReader) without writing anything: the objects 1,
// 2, 160 and 161 and the holding register 24.

#include "app/CDriveReader.h"
#include "app/CommSettings.h"
#include "usb/UsbSelection.h"

#include <optional>
#include <string>

class ILinkTrace;

struct IdentifySettings
{
    CommSettings comm;
    // The USB drive asked when several are attached; unset: the run's bound selection.
    std::optional<UsbSelection> usb;
    // Told every frame of the link; nullptr: none.
    ILinkTrace* pTrace = nullptr;
};

enum class IdentifyOutcome
{
    Answered,     // at least one of the reads was answered
    NoAnswer,     // the port works, the drive answered none
    PortFailed,   // the port did not open; portDiagnosis may say why
    LineRefused,  // the port took no line setting
};

struct IdentifyResult
{
    IdentifyOutcome outcome = IdentifyOutcome::NoAnswer;
    // Why the port failed, as the port test tells it; empty when it cannot tell.
    std::string portDiagnosis;
    // Each read as it ended, in the order asked; unread after a port failure.
    DriveRead object1, object2, object160, object161, register24;
    // What those reads said.
    DriveAnswers drive;

    bool IsAnswered() const { return outcome == IdentifyOutcome::Answered; }
};

class CIdentifyCommand
{
public:
    explicit CIdentifyCommand(const IdentifySettings& settings) : m_settings(settings) {}

    IdentifyResult Run() const;

private:
    IdentifySettings m_settings;
};
