/*
 * Takes one firmware download from its checks to the restarted drive. Run clears the result and
 * RunStages goes through the stages in a fixed order: file and selected row, port, connected
 * drive, firmware version, transfer, confirmation. The checks return false to end the run, and
 * m_result gathers what each stage learned, so it is the state they share. RowProperties supplies
 * the choices that differ by row, such as which revision rule holds and whether an image or a
 * package is sent. Reads cut short by a stop are kept apart from a drive that stays silent.
 */
#include "app/CDownloadCommand.h"

#include "app/CPortTestCommand.h"
#include "firmware/BinaryImage.h"
#include "link/CModbusLink.h"
#include "platform/CTransferDlg.h"
#include "platform/PathText.h"
#include "platform/StopRequest.h"
#include "platform/Text.h"
#include "platform/TickCount.h"
#include "serial/PortDevices.h"

#include <algorithm>
#include <chrono>
#include <climits>

namespace {
// Filled with the name the file carries, then the selected row's name.
constexpr const char* kConfiguredModelBox =
    "ATENTION: \t\t\t\nThis file is a firmware of \"%s\" \t\t\t\nand the equipment is configurated to \"%s\". "
    "\t\t\t\n\nDownload of this firmware is not allowed!";
// The drive's revision is outside what the rule allows the file.
constexpr const char* kDriveRevisionWarning =
    "WARNING: \t\t\t\t\t\t\t\nThis file is not compatible with this \t\t\t\t\t\t\t\n"
    "hardware revision. Please, choose another MOT to download.";
// The drive's revision is not the one the image's revision word names.
constexpr const char* kImageWordRevisionWarning =
    "WARNING: \t\t\t\t\t\t\t\t\t\nThis file is not compatible with this \t\t\t\t\t\t\t\t\t\n"
    "hardware revision. Please, choose another MOT to download.";
constexpr const char* kConnectedModelBox =
    "ATENTION: \t\t\t\t\t\t\t\nThis file is a firmware of \"%s\" \t\t\t\t\t\t\t\nand the equipment connected is \"%s\". "
    "\t\t\t\t\t\t\t\nDownload of this firmware is not allowed!";
constexpr const char* kBinWarning =
    "WARNING: \t\t\t\t\t\t\t\nThis file is not compatible with this \t\t\t\t\t\t\t\n"
    "hardware revision. Please, choose another BIN to download.";
constexpr const char* kIncompatible = "Firmware incompatible to \"%s\"";

// The word is stored high byte first at 2044 and 2045, so an image needs at least 2046 bytes to
// carry it.
constexpr int kRevisionWordOffset = 2044;
constexpr unsigned kFirstVersionOfDL72 = 2100;
// After run mode the new firmware is given this long to answer, asked twice a
// second with a short timeout: a drive that restarts is not flooded, and one that
// never comes back holds the command up only so long.
constexpr std::uint32_t kConfirmLimit = 15000;
constexpr std::uint32_t kConfirmPeriod = 500;
constexpr unsigned kConfirmTimeout = 200;
// Object 2 once object 1 has answered: a drive without it is not waited for.
constexpr int kVersionAttempts = 3;
}

// Judges the drive's revision for the file. When the drive gave no answer the revision is ignored:
// BelowFour then passes, while ImageWord and FourWithDriveId pass only a file that is not a
// drive-ID firmware.
bool RevisionPasses(RevisionRule rule, bool answered, unsigned revision, bool driveIdFirmware,
                    const std::vector<BYTE>& image)
{
    switch (rule) {
    case RevisionRule::ImageWord:
        if (!answered)
            return !driveIdFirmware;
        // An image too short to carry the word cannot be matched: it does not pass.
        if (image.size() < kRevisionWordOffset + 2)
            return false;
        // The match is exact: bytes 01 and 04 make 260, and only a drive at revision 260 passes.
        return revision == ((unsigned{image[kRevisionWordOffset]} << 8) | image[kRevisionWordOffset + 1]);
    case RevisionRule::BelowFour:
        // Of the drives that answer, revisions 0 to 3 take either kind of file, 4 only a drive-ID
        // firmware, and 5 or more neither.
        return !answered || revision < 4 || (revision == 4 && driveIdFirmware);
    case RevisionRule::FourWithDriveId:
        return answered ? revision == 4 && driveIdFirmware : !driveIdFirmware;
    case RevisionRule::None:
        break;
    }
    return true;
}

// Gives the magic an image must have for a drive of this version: 2099 calls for DLE7, 2100 for
// DL72. CheckFirmwareVersion compares it with the file's magic, so both must be packed in the same
// byte order.
std::uint32_t ImageMagicForDriveVersion(unsigned version)
{
    const BYTE dle7[4] = {'D', 'L', 'E', '7'};
    const BYTE dl72[4] = {'D', 'L', '7', '2'};
    return PackImageMagic(version < kFirstVersionOfDL72 ? dle7 : dl72);
}

// Works on names alone, with no drive involved. A firmware name found as a drive-ID text is
// replaced by the name of the row it belongs to, and the flag set here later steers the revision
// rules and the image download.
FirmwareModelCheck CheckFirmwareModel(const std::string& firmwareName, EquipmentModel row)
{
    FirmwareModelCheck check;
    check.expected = firmwareName;
    if (const EquipmentModel idRow = FindDriveIdTextRow(firmwareName); idRow != kNoEquipment) {
        check.bDriveIdFirmware = true;
        check.expected = GetEquipmentName(idRow);
    }
    const std::string selected = GetEquipmentName(row);
    // The test runs one way only: the expected name must contain the selected one. Expected
    // "ABC-X" passes for a row "ABC", but expected "ABC" fails for a row "ABC-X".
    check.bAccepted = check.expected.find(selected) != std::string::npos;
    if (!check.bAccepted) {
        // The box quotes the name in the file, not the row name it may have been replaced by.
        check.box = Format(kConfiguredModelBox, firmwareName.c_str(), selected.c_str());
        check.status = Format(kIncompatible, selected.c_str());
    }
    return check;
}

namespace {

// A selection outside the catalogue: the drive is asked for its name like most rows,
// and the image download refuses the row.
const EquipmentRow& RowProperties(EquipmentModel row)
{
    // Static, so the reference handed out stays valid after the call, as one to a catalogue row
    // does.
    static const EquipmentRow none = [] {
        EquipmentRow r{};
        r.pszName = "";
        r.transfer = TransferKind::ImageDownload;
        r.bCheckDrive = true;
        r.nIdReadCode = 1;
        r.revision = RevisionRule::None;
        return r;
    }();
    return IsEquipmentRow(row) ? GetEquipmentRow(row) : none;
}

// The firmware version in object 2's text: the number after the first 'V', dots dropped.
unsigned ParseVersionText(std::string text)
{
    // Text without a 'V' is parsed from its start, and gives 0 if it begins with a letter.
    if (const std::size_t v = text.find('V'); v != std::string::npos)
        text.erase(0, v + 1);
    // Dropping the dots turns "21.03 x" into "2103 x"; the loop then stops at the space and gives
    // 2103.
    text.erase(std::remove(text.begin(), text.end(), '.'), text.end());
    std::uint32_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            break;
        value = value * 10u + static_cast<std::uint32_t>(c - '0');
    }
    // Only the low 16 bits are kept: 70000 becomes 4464.
    return value & 0xFFFFu;
}

// The desktop in force, with the Yes/No questions answered as given: each is shown
// with its answer instead of being asked.
class CAnsweringDesktop final : public IDesktop
{
public:
    // The inner desktop is held by reference and must outlive this object. The answer is returned
    // to callers as it is, so it has to be IDYES or IDNO.
    CAnsweringDesktop(IDesktop& inner, int answer) : m_inner(inner), m_nAnswer(answer) {}

    int MessageBox(const std::string& text, const std::string& caption, UINT type) override
    {
        // The mask removes the icon and default-button bits, so a Yes/No box matches whatever icon
        // it has. Boxes with other buttons, Yes/No/Cancel included, go to the inner desktop
        // unchanged.
        if ((type & MB_TYPEMASK) != MB_YESNO)
            return m_inner.MessageBox(text, caption, type);
        m_inner.ShowAnsweredBox(text, caption, type, m_nAnswer);
        return m_nAnswer;
    }
    void ShowAnsweredBox(const std::string& text, const std::string& caption, UINT type, int answer) override
    {
        m_inner.ShowAnsweredBox(text, caption, type, answer);
    }
    void PostMessageBox(const std::string& text, const std::string& caption, UINT type) override
    {
        m_inner.PostMessageBox(text, caption, type);
    }
    std::unique_ptr<IDialogWindow> CreateDialogWindow(const DialogTemplate& tmpl, CWnd* parent) override
    {
        return m_inner.CreateDialogWindow(tmpl, parent);
    }
    PendingMessage PeekMessage() override { return m_inner.PeekMessage(); }
    bool DispatchMessage() override { return m_inner.DispatchMessage(); }
    void WaitMessage(unsigned timeoutMs) override { m_inner.WaitMessage(timeoutMs); }
    void Wake() override { m_inner.Wake(); }
    void BeginWaitCursor() override { m_inner.BeginWaitCursor(); }
    void EndWaitCursor() override { m_inner.EndWaitCursor(); }

private:
    IDesktop& m_inner;
    int m_nAnswer;
};
}

// Without an owner the None object receives the notifications, so the stages call m_owner without
// testing it.
CDownloadCommand::CDownloadCommand(const DownloadSettings& settings, const FirmwareRef& firmware,
                                   ICommandOwner* owner)
    : m_settings(settings),
      m_firmware(firmware),
      m_owner(owner ? *owner : ICommandOwner::None()),
      m_strSelected(GetEquipmentName(settings.row))
{
}

// Leaves m_result alone: the outcome and status of the run are for the caller to set. An empty
// status means the owner's status line is not touched.
void CDownloadCommand::Refuse(const char* box, const std::string& status)
{
    Desktop().MessageBox(box, "", MB_OK | MB_ICONERROR);
    m_owner.OnRefusalShown();
    if (!status.empty())
        m_owner.ShowStatus(status);
}

std::string DriveConfirmation::Text() const
{
    switch (state) {
    case RunConfirmation::Answered:
        return version ? Format("Drive now reports: %s %s", identification.c_str(), version->c_str())
                       : Format("Drive now reports: %s", identification.c_str());
    case RunConfirmation::NoAnswer:
        return "Drive did not answer after run mode";
    case RunConfirmation::NotAsked:
    case RunConfirmation::Stopped:
        break;
    }
    return {};
}

// The result and the version flag are cleared first, so the same command can run again. The
// seconds cover everything in RunStages, including the time a box waits for the user.
DownloadResult CDownloadCommand::Run()
{
    const auto started = std::chrono::steady_clock::now();
    m_result = DownloadResult{};
    m_bVersionAsked = false;
    RunStages();
    m_result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return m_result;
}

void CDownloadCommand::RunStages()
{
    // Applies to package rows too: they also need a non-empty image to get past this point,
    // although TransferPackage sends packageFiles.
    if (m_firmware.image.empty()) {
        Desktop().MessageBox("File not loaded!", "", MB_OK);
        m_owner.OnRefusalShown();
        m_result.outcome = DownloadOutcome::NotLoaded;
        return;
    }
    const FirmwareModelCheck check = CheckFirmwareModel(m_firmware.name, m_settings.row);
    m_result.bDriveIdFirmware = check.bDriveIdFirmware;
    const std::string& expected = check.expected;
    // Needs no drive, so it comes before the link: a file for another model is refused without the
    // port being opened.
    if (!CheckConfiguredModel(check))
        return;

    CModbusLink link(1);
    link.SetTrace(m_settings.pTrace);
    // The order of the operands matters: nothing is read before the port is open, and the version
    // is judged only after the identity, for rows where it selects the magic.
    const bool checked = OpenLink(link) && CheckConnectedDrive(link, expected) &&
                         (!RowProperties(m_settings.row).bVersionSelectsMagic || CheckFirmwareVersion(link));
    // Read for the report only; a missing answer does not hold back the transfer.
    if (checked)
        ReadFirmwareVersion(link);
    // Catches a stop made during the checks, the last point before the transfer begins.
    if (checked && !IsStopRequested()) {
        m_result.bTransferReached = true;
        m_owner.OnTransferStage(true);
        if (Transfer(link))
            m_result.outcome = DownloadOutcome::Success;
        m_result.counts = link.GetTransferCounts();
        // The confirmation does not change the outcome: a drive that stays silent after run mode
        // still counts as a successful download.
        if (m_result.IsSuccess() && m_result.counts.bRunModeSent) {
            m_result.runMode = RunModeState::Sent;
            // Shown before the confirmation, which can take some 15 seconds.
            m_owner.ShowStatus("Success on download!");
            m_owner.OnConfirmationStage();
            ConfirmRunningDrive(link);
        } else if (m_result.IsSuccess() && RowProperties(m_settings.row).transfer == TransferKind::ImageDownload) {
            m_result.runMode = RunModeState::Declined;
        }
        m_owner.OnTransferStage(false);
    }
    m_result.bPortLost = link.HasPortFailed();
    // A network port whose connection ended says so; where that left the drive is
    // told with every other ending.
    if (const std::string lost = link.GetNetworkProblem(); !m_result.IsSuccess() && !lost.empty() &&
                                                           m_result.portDiagnosis.empty())
        m_result.portDiagnosis = GetPortDevice(m_settings.comm.port) + ": " + lost;
    // Also reached when the port never opened or a stage has already closed the link, so Close
    // must bear being called again.
    link.Close();
    if (m_result.IsSuccess())
        m_result.status = "Success on download!";
    else if (m_result.status.empty())
        m_result.status = "Fail on download!";
}

bool CDownloadCommand::CheckConfiguredModel(const FirmwareModelCheck& check)
{
    if (check.bAccepted)
        return true;
    Refuse(check.box.c_str());
    m_result.outcome = DownloadOutcome::Refused;
    m_result.status = check.status;
    return false;
}

bool CDownloadCommand::OpenLink(CModbusLink& link)
{
    const CommSettings& comm = m_settings.comm;
    if (m_settings.usb)
        link.SelectUsbDevice(*m_settings.usb);
    switch (CDriveReader::OpenLink(link, comm, m_settings.pOwnerWnd)) {
    case LinkOpening::Opened:
        return true;
    case LinkOpening::NotOpened:
        m_result.portDiagnosis = CPortTestCommand::DiagnoseLink(link, comm, false);
        m_result.status = "Fail on communication port!";
        break;
    // The diagnosis is made before Close, while the link is still as the refusal left it.
    case LinkOpening::LineRefused:
        m_result.portDiagnosis = CPortTestCommand::DiagnoseLink(link, comm, true);
        link.Close();
        m_result.status = "USB port busy or invalid";
        break;
    }
    m_result.outcome = DownloadOutcome::PortFailed;
    return false;
}

bool CDownloadCommand::CheckConnectedDrive(CModbusLink& link, const std::string& expected)
{
    const EquipmentRow& props = RowProperties(m_settings.row);
    CDriveReader reader(link);
    // For these rows the name only goes into the report: silence or an unexpected name does not
    // stop the download.
    if (!props.bCheckDrive) {
        if (const DriveRead read = reader.ReadObject(4, 1); read.IsAnswered())
            m_result.drive.identification = read.Text();
        return true;
    }
    const DriveRead read = reader.ReadObject(static_cast<BYTE>(props.nIdReadCode), 1);
    if (read.state == DriveReadState::Interrupted)
        return false;
    std::string drive = read.Text();
    bool identified = read.IsAnswered();
    if (identified) {
        m_result.drive.identification = drive;
        // The revision's verdict joins the identity's: a drive that gave its name but fails the
        // rule takes the same path below as one that did not answer.
        identified = CheckDriveRevision(link);
    }
    if (!identified) {
        if (props.bGoOnWithoutIdentity)
            return true;
        m_result.status = "Fail on Read Identification";
        return false;
    }

    drive = ToUpper(drive);
    // Removes a hyphen only in fourth place: "ABC-40" becomes "ABC40", while "AB-40" stays. The
    // expected name is not converted, so it must already be in capitals and without that hyphen to
    // be found.
    if (drive.size() >= 4 && drive[3] == '-')
        drive.erase(3, 1);
    std::string shown = expected;
    const std::string extended = GetEquipmentName(Equipment::RVK40XT);
    if (drive.find(extended) != std::string::npos && shown.find(extended) == std::string::npos)
        shown = "???";
    if (drive.find(shown) == std::string::npos) {
        Refuse(Format(kConnectedModelBox, shown.c_str(), drive.c_str()).c_str());
        m_result.outcome = DownloadOutcome::Refused;
        m_result.status = "Invalid firmware";
        return false;
    }
    return true;
}

bool CDownloadCommand::CheckDriveRevision(CModbusLink& link)
{
    const EquipmentRow& props = RowProperties(m_settings.row);
    const DriveRead read = CDriveReader(link).ReadObject(1, 160);
    // A stop is no silence of the drive: nothing is judged by a read it cut short.
    if (read.state == DriveReadState::Interrupted)
        return false;
    const bool answered = read.IsAnswered();
    // An answer without the revision's bytes counts as revision 0.
    const unsigned revision = read.number.value_or(0);
    // Stored before the rule is applied, so a refused drive's revision is in the result as well;
    // silence leaves the field unset.
    if (answered)
        m_result.drive.revision = revision;
    if (RevisionPasses(props.revision, answered, revision, m_result.bDriveIdFirmware, m_firmware.image))
        return true;
    // Only the box and the owner's status line are dealt with here; CheckConnectedDrive decides
    // from the false whether the run goes on.
    Refuse(props.revision == RevisionRule::ImageWord ? kImageWordRevisionWarning : kDriveRevisionWarning,
           Format(kIncompatible, m_strSelected.c_str()));
    return false;
}

// Takes the version from the register, or from object 2's text when the register gives no number.
// If neither answers, kVersionWithoutAnswer is judged like a real version, so a silent drive still
// calls for one of the two magics.
bool CDownloadCommand::CheckFirmwareVersion(CModbusLink& link)
{
    unsigned version = kVersionWithoutAnswer;
    CDriveReader reader(link);
    const DriveRead reg = reader.ReadVersionRegister();
    if (reg.state == DriveReadState::Interrupted)
        return false;
    if (reg.number) {
        version = *reg.number;
        m_result.drive.versionRegister = version;
    } else {
        m_bVersionAsked = true;
        const DriveRead object = reader.ReadObject(4, 2);
        if (object.state == DriveReadState::Interrupted)
            return false;
        if (object.IsAnswered()) {
            m_result.drive.firmwareVersion = object.Text();
            version = ParseVersionText(object.Text());
        }
    }

    // Version 2103 calls for DL72, so a DLE7 file is refused. A text without a number parses to 0
    // and calls for DLE7.
    if (m_firmware.magic == ImageMagicForDriveVersion(version))
        return true;
    Refuse(kBinWarning, "This file is not compatible with this \nhardware revision!");
    m_result.outcome = DownloadOutcome::Refused;
    link.Close();
    return false;
}

void CDownloadCommand::ReadFirmwareVersion(CModbusLink& link)
{
    // A drive that did not say who it is will not say its version either: it is
    // not waited for. One the checks asked already is not asked again.
    DriveAnswers& drive = m_result.drive;
    if (!drive.identification || m_bVersionAsked || IsStopRequested())
        return;
    m_bVersionAsked = true;
    if (const DriveRead read = CDriveReader(link).ReadObject(4, 2); read.IsAnswered())
        drive.firmwareVersion = read.Text();
}

bool CDownloadCommand::Transfer(CModbusLink& link)
{
    // Returns before the prepared answers are set up, so the boxes of a package transfer go to the
    // desktop in force whatever the policy.
    if (RowProperties(m_settings.row).transfer == TransferKind::PackageTransfer)
        return TransferPackage(link);
    // Answers given beforehand stand in for the user only while the drive is written.
    std::unique_ptr<CAnsweringDesktop> answering;
    // Desktop() is taken before the scope below begins, so the inner desktop is the one in force
    // and not this object itself. The pointer is declared ahead of the scope because locals are
    // destroyed in reverse order: the scope must end while its desktop still exists.
    if (m_settings.answer != AnswerPolicy::Ask)
        answering = std::make_unique<CAnsweringDesktop>(Desktop(), m_settings.answer == AnswerPolicy::Yes ? IDYES : IDNO);
    // On this thread only: a download running beside it keeps its own answers.
    CThreadDesktopScope scope(answering.get());
    return link.DownloadImage(m_firmware.image, m_settings.row, m_result.bDriveIdFirmware ? TRUE : FALSE) != FALSE;
}

void CDownloadCommand::ConfirmRunningDrive(CModbusLink& link)
{
    m_result.confirmation = ConfirmStartedDrive(link, m_settings.row);
}

// Polls the drive for its name and then its version, handling window messages in between. The
// state starts as NoAnswer and is raised as answers come, so each exit can return the confirmation
// as it stands. The link keeps the short timeout afterwards.
DriveConfirmation ConfirmStartedDrive(CModbusLink& link, EquipmentModel row)
{
    const EquipmentRow& props = RowProperties(row);
    // Object 1 asked as the identification stage asks it.
    const BYTE idReadCode = props.bCheckDrive ? static_cast<BYTE>(props.nIdReadCode) : 4;
    DriveConfirmation confirmation;
    confirmation.state = RunConfirmation::NoAnswer;
    link.SetTimeout(kConfirmTimeout);
    CDriveReader reader(link);
    IDesktop& desktop = Desktop();
    bool identified = false;
    int versionAttempts = 0;
    const std::uint32_t start = GetTickCount();
    std::uint32_t nextPoll = 0;
    for (;;) {
        // A close request stays queued for the window's own loop, which it ends.
        if (IsStopRequested() || desktop.PeekMessage() == PendingMessage::Close) {
            confirmation.state = RunConfirmation::Stopped;
            return confirmation;
        }
        // Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFF00 to
        // 0x00000100 is 512 ms.
        std::uint32_t elapsed = GetTickCount() - start;
        if (elapsed >= nextPoll) {
            // Counted from the start of this poll: one begun at 1000 ms is followed at 1500, even
            // if its reads took 400 ms.
            nextPoll = elapsed + kConfirmPeriod;
            if (!identified) {
                if (const DriveRead id = reader.ReadObject(idReadCode, 1); id.IsAnswered()) {
                    identified = true;
                    confirmation.state = RunConfirmation::Answered;
                    confirmation.identification = id.Text();
                }
            }
            // Not an else: the poll that gets the name asks for the version at once.
            if (identified) {
                if (const DriveRead version = reader.ReadObject(4, 2); version.IsAnswered()) {
                    confirmation.version = version.Text();
                    return confirmation;
                }
                // The state is already Answered here, so giving up only leaves the version out.
                if (++versionAttempts >= kVersionAttempts)
                    return confirmation;
            }
            // The reads took time, and the limit and the wait below need the present value.
            elapsed = GetTickCount() - start;
        }
        if (elapsed >= kConfirmLimit)
            return confirmation;
        // One message is handled per turn, so a stop, a close request or a due poll is noticed
        // between two of them.
        if (desktop.PeekMessage() == PendingMessage::Other) {
            desktop.DispatchMessage();
            continue;
        }
        const std::uint32_t until = std::min(nextPoll, kConfirmLimit);
        // Guards the unsigned difference: with a poll already due it would wrap to a huge wait.
        if (until > elapsed)
            desktop.WaitMessage(until - elapsed);
    }
}

// Sends the files in list order under one transfer window and ends at the first that fails.
bool CDownloadCommand::TransferPackage(CModbusLink& link)
{
    const std::vector<std::string>& files = m_firmware.packageFiles;
    const int count = static_cast<int>(files.size());
    CTransferDlg window(&files, m_settings.pOwnerWnd);
    // The failed file is listed with those not tried: a failure at index 1 of 4 names the second,
    // third and fourth.
    const auto NotTransferred = [&](int first) {
        std::string text = "Files not Transfered: \n";
        for (int j = first; j < count; ++j)
            text += BaseName(files[static_cast<std::size_t>(j)]) + "\n";
        Desktop().MessageBox(text, "", MB_OK);
        window.DestroyWindow();
    };
    for (int i = 0; i < count; ++i) {
        PathStatus info;
        // A file of the list that went away would leave the drive without it and
        // the run reported as a success: the download has failed.
        if (StatUtf8(files[static_cast<std::size_t>(i)], info) != 0) {
            // Sets no status, so RunStages reports the general failure; a file that fails while
            // being sent gets its own text.
            NotTransferred(i);
            return false;
        }
        // The size is limited to what an int holds: a 3 GB file counts as INT_MAX instead of
        // turning negative.
        window.BeginFile(static_cast<int>(std::min<std::uint64_t>(info.nSize, INT_MAX)));
        window.SetFile(i + 1, count);
        // The link counts over all files, so the difference is this file's share: 5 before and 7
        // after records 2. It is stored before the success test, which gives a failed file an
        // entry too.
        const int resentBefore = link.GetTransferCounts().nResentAfterGarbledAnswer;
        const bool sent = link.TransferFile(files[static_cast<std::size_t>(i)], window) != FALSE;
        m_result.resentPerFile.push_back(link.GetTransferCounts().nResentAfterGarbledAnswer - resentBefore);
        if (!sent) {
            m_result.status = "Incomplete files transferred!";
            NotTransferred(i);
            return false;
        }
        m_result.nFilesSent = i + 1;
        window.SetFilesDone(i + 1);
    }
    BYTE status = 0;
    // Called once, after the last file; its outcome does not alter the result.
    link.PreparePage(FALSE, 1, 0, 0, status);
    window.DestroyWindow();
    return true;
}

const char* DownloadOutcomeName(DownloadOutcome outcome)
{
    // There is no default label, so a compiler can warn about an outcome added without a name.
    switch (outcome) {
    case DownloadOutcome::Success: return "success";
    case DownloadOutcome::NotLoaded: return "not-loaded";
    case DownloadOutcome::Refused: return "refused";
    case DownloadOutcome::PortFailed: return "port-failed";
    case DownloadOutcome::Stopped: return "stopped";
    case DownloadOutcome::Failed: break;
    }
    return "failed";
}
