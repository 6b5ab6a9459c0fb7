#pragma once
// The Download command: the loaded firmware is checked against the selected model
// and the drive that answers, then written into it. Its inputs are values, its
// outcome a typed result; its Status windows and boxes go through the desktop.

#include "app/CDriveReader.h"
#include "app/CommSettings.h"
#include "app/ICommandOwner.h"
#include "catalogue/Catalogue.h"
#include "link/CModbusLink.h"
#include "platform/IDesktop.h"
#include "usb/UsbSelection.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class CModbusLink;
class ILinkTrace;

// How "Start Drive Operation?" is answered: asked through the desktop, or given.
enum class AnswerPolicy
{
    Ask,
    Yes,
    No,
};

struct DownloadSettings
{
    EquipmentModel row = kNoEquipment;
    CommSettings comm;
    AnswerPolicy answer = AnswerPolicy::Ask;
    // Owner of the Status windows; nullptr without a window.
    CWnd* pOwnerWnd = nullptr;
    // The USB drive of this Download when several are attached; unset, the run's
    // bound selection (none: the first drive).
    std::optional<UsbSelection> usb;
    // Told every frame of the run's link; nullptr: none.
    ILinkTrace* pTrace = nullptr;
};

// The loaded firmware, as the Open command left it. Not copied: it must outlive the command.
struct FirmwareRef
{
    const std::vector<BYTE>& image;
    const std::string& name;
    std::uint32_t magic;
    const std::vector<std::string>& packageFiles;
};

// Whether the drive came back once run mode had started its new firmware.
enum class RunConfirmation
{
    NotAsked,  // no run mode was sent (No, a package, a failure): nothing was read
    Answered,  // it answered object 1 again within the bound
    NoAnswer,  // it stayed silent for the whole bound
    Stopped,   // a stop or close request ended the wait first
};

struct DriveConfirmation
{
    RunConfirmation state = RunConfirmation::NotAsked;
    std::string identification;           // object 1, once Answered
    std::optional<std::string> version;   // object 2, when it answered too

    // "Drive now reports: %s %s", "Drive did not answer after run mode", or empty
    // where there is nothing to say.
    std::string Text() const;
};

enum class DownloadOutcome
{
    Success,     // "Success on download!"
    NotLoaded,   // nothing loaded: a box said so, the status line stays as it was
    Refused,     // the firmware does not suit the model or the drive
    PortFailed,  // the port did not open or took no line setting; portDiagnosis says why
    Failed,      // the drive did not answer or did not take the firmware
    Stopped,     // a stop request cut the download short, or its question
};

// Whether the drive was told to start its new firmware.
enum class RunModeState
{
    NotReached,  // the image was not written whole, or a package (which has no run mode)
    Sent,        // run mode was sent and accepted
    Declined,    // the image was written, and "Start Drive Operation?" was answered No
};

// After run mode: the drive's new firmware asked twice a second, for a bounded time,
// until it answers object 1 (as the model's identification asks it) and object 2.
DriveConfirmation ConfirmStartedDrive(CModbusLink& link, EquipmentModel row);

// The outcome as scripts read it: "success", "not-loaded", "refused", "port-failed",
// "failed", "stopped".
const char* DownloadOutcomeName(DownloadOutcome outcome);

struct DownloadResult
{
    DownloadOutcome outcome = DownloadOutcome::Failed;
    // The status line's text; empty for NotLoaded.
    std::string status;
    // The transfer stage was reached: the drive may be in its bootloader since.
    bool bTransferReached = false;
    // The firmware names itself with a drive identification text.
    bool bDriveIdFirmware = false;
    // Why the port failed (the device and what failed), empty when the port was not what failed.
    std::string portDiagnosis;
    // The serial port failed while the link used it: the device went away (adapter
    // unplugged, cable pulled).
    bool bPortLost = false;
    DriveAnswers drive;
    // Files of a package sent whole.
    int nFilesSent = 0;
    // Pages, blocks and retries of the transfer stage.
    LinkTransferCounts counts;
    // A package: per file the transfer began, in transfer order, the blocks sent again
    // after a garbled answer (counts has their sum).
    std::vector<int> resentPerFile;
    RunModeState runMode = RunModeState::NotReached;
    DriveConfirmation confirmation;
    // The whole command, from its start to the status text.
    double seconds = 0;

    bool IsSuccess() const { return outcome == DownloadOutcome::Success; }
};

// The Download command's first check, before any port opens: the catalogue name
// the loaded firmware stands for (a drive identification text stands for its
// row's name) must contain the selected model's name.
struct FirmwareModelCheck
{
    std::string expected;  // the name the firmware stands for
    bool bDriveIdFirmware = false;
    bool bAccepted = false;
    // Once refused: the configured-model box and the status text.
    std::string box;
    std::string status;
};
FirmwareModelCheck CheckFirmwareModel(const std::string& firmwareName, EquipmentModel row);

// The rules the drive's answers are judged by, for a caller that tells what a
// drive must answer (brisel-cli info). Whether the hardware revision passes;
// answered: object 160 came.
bool RevisionPasses(RevisionRule rule, bool answered, unsigned revision, bool driveIdFirmware,
                    const std::vector<BYTE>& image);
// The magic a binary image must carry for the drive's firmware version; a drive
// that tells none counts as kVersionWithoutAnswer.
constexpr unsigned kVersionWithoutAnswer = 2099;
std::uint32_t ImageMagicForDriveVersion(unsigned version);

class CDownloadCommand
{
public:
    // owner (nullptr: none) hears of refusal boxes, status texts and the transfer stage.
    CDownloadCommand(const DownloadSettings& settings, const FirmwareRef& firmware, ICommandOwner* owner = nullptr);

    DownloadResult Run();

private:
    void RunStages();
    // Stages of Run; each returns false when it ends the run.
    bool CheckConfiguredModel(const FirmwareModelCheck& check);
    bool OpenLink(CModbusLink& link);
    bool CheckConnectedDrive(CModbusLink& link, const std::string& expected);
    bool CheckDriveRevision(CModbusLink& link);
    bool CheckFirmwareVersion(CModbusLink& link);
    // Object 2 once, for the record, when the checks did not ask it.
    void ReadFirmwareVersion(CModbusLink& link);
    bool Transfer(CModbusLink& link);
    // After run mode: waits, bounded, for the drive's new firmware to answer.
    void ConfirmRunningDrive(CModbusLink& link);
    bool TransferPackage(CModbusLink& link);
    void Refuse(const char* box, const std::string& status = {});

    DownloadSettings m_settings;
    FirmwareRef m_firmware;
    ICommandOwner& m_owner;
    std::string m_strSelected;
    DownloadResult m_result;
    bool m_bVersionAsked = false;  // object 2, by this run
};
