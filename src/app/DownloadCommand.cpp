// The Download command of the main window: the loaded firmware is checked against
// the selected model and the drive that answers, then written into it.

#include "app/CDownloaderDlg.h"

#include "app/CDownloaderApp.h"
#include "app/Resources.h"
#include "firmware/BinaryImage.h"
#include "link/CModbusLink.h"
#include "platform/CTransferDlg.h"
#include "platform/StopRequest.h"
#include "serial/LineSettings.h"
#include "serial/PortDevices.h"
#include "serial/PortDiagnosis.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <sys/stat.h>

namespace {
// The first name is the one found in the file, the second the one selected in the window.
constexpr const char* kConfiguredModelBox =
    "ATENTION: \t\t\t\nThis file is a firmware of \"%s\" \t\t\t\nand the equipment is configurated to \"%s\". "
    "\t\t\t\n\nDownload of this firmware is not allowed!";
constexpr const char* kMotWarning7 =
    "WARNING: \t\t\t\t\t\t\t\nThis file is not compatible with this \t\t\t\t\t\t\t\n"
    "hardware revision. Please, choose another MOT to download.";
// The same words as kMotWarning7 with more tabs; shown when the row's rule is ImageWord.
constexpr const char* kMotWarning9 =
    "WARNING: \t\t\t\t\t\t\t\t\t\nThis file is not compatible with this \t\t\t\t\t\t\t\t\t\n"
    "hardware revision. Please, choose another MOT to download.";
constexpr const char* kConnectedModelBox =
    "ATENTION: \t\t\t\t\t\t\t\nThis file is a firmware of \"%s\" \t\t\t\t\t\t\t\nand the equipment connected is \"%s\". "
    "\t\t\t\t\t\t\t\nDownload of this firmware is not allowed!";
constexpr const char* kBinWarning =
    "WARNING: \t\t\t\t\t\t\t\nThis file is not compatible with this \t\t\t\t\t\t\t\n"
    "hardware revision. Please, choose another BIN to download.";
constexpr const char* kIncompatible = "Firmware incompatible to \"%s\"";
constexpr const char* kCloseDuringDownload =
    "A download is in progress; closing now leaves the drive in its bootloader. Close anyway?";

constexpr unsigned kLinkBufferSize = 512;
constexpr unsigned kIdentifyTimeout = 100;
// Byte offset of the revision word, which takes bytes 2044 and 2045, so an image needs at least
// 2046 bytes to carry it.
constexpr int kRevisionWordOffset = 2044;
// Assumed when the drive tells no version. It lies just below kFirstVersionOfDL72, so a silent
// drive is held to the DLE7 magic.
constexpr unsigned kVersionWithoutAnswer = 2099;
constexpr unsigned kFirstVersionOfDL72 = 2100;

// Fills in one or two names. A format with a single %s leaves b unused, which is harmless to
// snprintf; a format with more than two would read arguments that are not there.
std::string Format(const char* format, const std::string& a, const std::string& b = {})
{
    // A first pass only measures the text. The second may write size() + 1 characters, because the
    // terminating NUL falls on the one the string keeps itself.
    const int n = std::snprintf(nullptr, 0, format, a.c_str(), b.c_str());
    std::string text(static_cast<std::size_t>(n), '\0');
    std::snprintf(text.data(), text.size() + 1, format, a.c_str(), b.c_str());
    return text;
}

// Whether the drive's hardware revision suits the firmware; answered: object 160 came.
bool RevisionPasses(RevisionRule rule, bool answered, unsigned revision, bool driveIdFirmware,
                    const std::vector<BYTE>& image)
{
    switch (rule) {
    case RevisionRule::ImageWord:
        // Without an answer there is nothing to compare: firmware named by a drive id is refused,
        // other firmware passes.
        if (!answered)
            return !driveIdFirmware;
        // An image too short to carry the word cannot be matched: it does not pass.
        if (image.size() < kRevisionWordOffset + 2)
            return false;
        // The image holds the word high byte first: bytes 01 02 make 258. The drive sends its
        // revision the other way round, and the caller has already put that together.
        return revision == ((unsigned{image[kRevisionWordOffset]} << 8) | image[kRevisionWordOffset + 1]);
    case RevisionRule::BelowFour:
        // A silent drive passes here. Revision 3 passes with either kind of firmware, revision 4
        // only with drive-id firmware, 5 with neither.
        return !answered || revision < 4 || (revision == 4 && driveIdFirmware);
    case RevisionRule::FourWithDriveId:
        // The two must agree: a drive that answers needs revision 4 and drive-id firmware, while a
        // silent one needs firmware that is not of that kind.
        return answered ? revision == 4 && driveIdFirmware : !driveIdFirmware;
    case RevisionRule::None:
        break;
    }
    return true;
}

// What the user is told about a port that failed, as the port test tells it: the
// device, then why it did not open or which line setting it refused.
std::string DiagnosePort(const CModbusLink& link, const CommSettings& comm, bool opened)
{
    // The USB device keeps its own error text, so opened makes no difference on this path.
    if (comm.port == kUsbPort)
        return link.GetUsbDevice().m_strError;
    // When no device name is known for the port, the user still gets one to look for: port 3
    // becomes "COM3".
    std::string device = GetPortDevice(comm.port);
    if (device.empty())
        device = "COM" + std::to_string(comm.port);
    if (!opened)
        return device + ": " + DescribeSerialOpenFailure(device, link.GetOpenErrno());
    return device + ": " +
           DescribeRefusedSetting(link.GetRefusedSetting(), static_cast<unsigned>(comm.baudRate), comm.dataBits,
                                  comm.stopBits, comm.parity, link.GetLineErrno());
}

// A selection outside the catalogue: the drive is asked for its name like most rows,
// and the image download refuses the row.
const EquipmentRow& RowProperties(EquipmentModel row)
{
    // Static because the function returns a reference, which has to outlive the call.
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

std::string FileNameOf(const std::string& path)
{
    // Either kind of slash ends the folder part; a path without one is returned whole.
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The firmware version in object 2's text: the number after the first 'V', dots dropped.
unsigned ParseVersionText(std::string text)
{
    // "V21.00" becomes "2100" and so 2100. Without a 'V' the text is read from its start.
    if (const std::size_t v = text.find('V'); v != std::string::npos)
        text.erase(0, v + 1);
    text.erase(std::remove(text.begin(), text.end(), '.'), text.end());
    std::uint32_t value = 0;
    for (const char c : text) {
        // The number ends at the first character that is not a digit, so a text that begins with a
        // letter gives 0.
        if (c < '0' || c > '9')
            break;
        value = value * 10u + static_cast<std::uint32_t>(c - '0');
    }
    // Only the low 16 bits are kept, the width of the version that CheckFirmwareVersion reads as
    // two bytes.
    return value & 0xFFFFu;
}

// Clears a flag when the command ends, whichever way it ends.
class CFlagGuard
{
public:
    // The destructor stores FALSE, not the earlier value, so guards on one flag must not be
    // nested. OnDownload tests the flag before it makes one.
    explicit CFlagGuard(BOOL& flag) : m_flag(flag) { m_flag = TRUE; }
    ~CFlagGuard() { m_flag = FALSE; }
    // A copy would clear the flag at its own end, while the command was still running.
    CFlagGuard(const CFlagGuard&) = delete;
    CFlagGuard& operator=(const CFlagGuard&) = delete;

private:
    BOOL& m_flag;
};
}

// Checks run from the cheapest to the one nearest to writing: file and selection first, without
// touching the port, then the port, the drive's identity and its version. Only when these pass
// does the transfer begin.
void CDownloaderDlg::OnDownload()
{
    // Turns away a second call that arrives while the first is still inside, for instance waiting
    // on a message box.
    if (m_bCommandRunning || m_bBusy)
        return;
    if (m_FirmwareImage.empty()) {
        Desktop().MessageBox("File not loaded!", "", MB_OK);
        m_view.SetFocus();
        return;
    }
    CFlagGuard running(m_bCommandRunning);
    // Set again only when the transfer stage begins, and left set afterwards, so it tells whether
    // the latest run got that far.
    m_bTransferReached = FALSE;
    CDownloaderApp& app = theApp();
    const EquipmentModel row = GetSelectedEquipment();
    app.m_nEquipment = row;
    app.m_bDriveIdFirmware = 0;

    std::string expected = m_FirmwareName;
    // Firmware whose name matches a drive-id text is compared under its catalogue name from here
    // on. The flag also changes the revision rules and is passed to DownloadImage.
    if (const EquipmentModel idRow = FindDriveIdTextRow(m_FirmwareName); idRow != kNoEquipment) {
        app.m_bDriveIdFirmware = 1;
        expected = ::GetEquipmentName(idRow);
    }
    const std::string selected = GetEquipmentName();
    // The selected name only has to occur somewhere in the expected one, so firmware with a longer
    // name that contains it passes.
    if (expected.find(selected) == std::string::npos) {
        Desktop().MessageBox(Format(kConfiguredModelBox, m_FirmwareName, selected), "", MB_OK | MB_ICONERROR);
        m_view.SetFocus();
        m_view.SetItemText(IDC_STATUS, Format(kIncompatible, selected));
        return;
    }

    std::string result;
    bool ok = false;
    m_strPortDiagnosis.clear();
    CModbusLink link(1);
    if (!link.Open(app.m_comm.port, m_view.GetOwnerWindow(), kLinkBufferSize, kLinkBufferSize)) {
        m_strPortDiagnosis = DiagnosePort(link, app.m_comm, false);
        result = "Fail on communication port!";
    } else if (!link.Configure(static_cast<unsigned>(app.m_comm.baudRate), app.m_comm.dataBits, app.m_comm.stopBits,
                               app.m_comm.parity, kIdentifyTimeout)) {
        m_strPortDiagnosis = DiagnosePort(link, app.m_comm, true);
        link.Close();
        result = "USB port busy or invalid";
    } else if (CheckConnectedDrive(link, row, selected, expected, result) &&
               (!RowProperties(row).bVersionSelectsMagic || CheckFirmwareVersion(link)) && !IsStopRequested()) {
        // The stop request is asked last, so a stop during the checks still ends the command
        // before anything is transferred. m_bBusy covers the transfer alone, and ConfirmClose
        // relies on that to decide whether to ask.
        EnableButtons(FALSE);
        m_bBusy = TRUE;
        m_bTransferReached = TRUE;
        if (RowProperties(row).transfer == TransferKind::PackageTransfer)
            ok = TransferPackage(link, result);
        else
            ok = link.DownloadImage(m_FirmwareImage, row, app.m_bDriveIdFirmware) != FALSE;
        m_bBusy = FALSE;
        EnableButtons(TRUE);
    }
    // Reached on each path through the port section, also after a failed Open and where the link
    // was closed already, so Close must bear being called again.
    link.Close();
    // Success wins over a text in result. A failed image download leaves result empty and gets the
    // general message.
    m_view.SetItemText(IDC_STATUS, ok ? "Success on download!" : result.empty() ? "Fail on download!" : result);
}

// True lets the download go on. The drive's answers are taken in order: name, hardware revision,
// then the comparison of names.
bool CDownloaderDlg::CheckConnectedDrive(CModbusLink& link, EquipmentModel row, const std::string& selected,
                                         const std::string& expected, std::string& result)
{
    const EquipmentRow& props = RowProperties(row);
    const bool driveIdFirmware = theApp().m_bDriveIdFirmware != 0;
    int objects = 0;
    std::string drive;
    // Rows without a check still send the identification request, but neither its outcome nor its
    // text is used.
    if (!props.bCheckDrive) {
        link.ReadDeviceIdText(4, 1, objects, drive);
        return true;
    }

    bool identified = link.ReadDeviceIdText(props.nIdReadCode, 1, objects, drive) != FALSE;
    if (identified) {
        std::string revisionText;
        // A drive without object 160 is not a failure in itself; answered is handed on and the
        // row's rule decides.
        const bool answered = link.ReadDeviceIdText(1, 160, objects, revisionText) != FALSE;
        unsigned revision = 0;
        if (answered) {
            // Low byte first; a missing byte counts as 0.
            if (!revisionText.empty())
                revision = static_cast<unsigned char>(revisionText[0]);
            // Bytes 04 01 make 260; a single byte 04 makes 4.
            if (revisionText.size() > 1)
                revision += 256u * static_cast<unsigned char>(revisionText[1]);
        }
        if (!RevisionPasses(props.revision, answered, revision, driveIdFirmware, m_FirmwareImage)) {
            const char* warning = props.revision == RevisionRule::ImageWord ? kMotWarning9 : kMotWarning7;
            Desktop().MessageBox(warning, "", MB_OK | MB_ICONERROR);
            m_view.SetFocus();
            m_view.SetItemText(IDC_STATUS, Format(kIncompatible, selected));
            identified = false;
        }
    }
    if (!identified) {
        // Such a row goes on without the comparison of names below, as there is no name to
        // compare.
        if (props.bGoOnWithoutIdentity)
            return true;
        result = "Fail on Read Identification";
        return false;
    }

    // The searches below heed case and only the drive's name is raised, so the expected names must
    // be in capitals already. The unsigned char parameter keeps toupper from getting a negative
    // value, which is undefined.
    std::transform(drive.begin(), drive.end(), drive.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    // Only a hyphen in fourth place is dropped: "ABC-12" becomes "ABC12", while "AB-12" stays as
    // it is.
    if (drive.size() >= 4 && drive[3] == '-')
        drive.erase(3, 1);
    std::string shown = expected;
    const std::string extended = ::GetEquipmentName(Equipment::RVK40XT);
    if (drive.find(extended) != std::string::npos && shown.find(extended) == std::string::npos)
        shown = "???";
    // The direction is the reverse of the check in OnDownload: here the expected name must occur
    // in the drive's, which may carry more text around it.
    if (drive.find(shown) == std::string::npos) {
        Desktop().MessageBox(Format(kConnectedModelBox, shown, drive), "", MB_OK | MB_ICONERROR);
        m_view.SetFocus();
        result = "Invalid firmware";
        return false;
    }
    return true;
}

BOOL CDownloaderDlg::ConfirmClose()
{
    // Before the transfer stage nothing has been written: the drive still runs
    // its application, and the close needs no question.
    if (!m_bBusy)
        return TRUE;
    // Any answer other than Yes keeps the window open and the transfer running.
    return Desktop().MessageBox(kCloseDuringDownload, "", MB_YESNO | MB_ICONWARNING) == IDYES ? TRUE : FALSE;
}

// Derives from the drive's version which magic the image must carry. The version comes from a data
// read, failing that from object 2's text, and failing both from kVersionWithoutAnswer.
bool CDownloaderDlg::CheckFirmwareVersion(CModbusLink& link)
{
    unsigned version = kVersionWithoutAnswer;
    BYTE count = 0;
    BYTE data[2] = {};
    int objects = 0;
    std::string text;
    // A reply of fewer than two bytes counts as none. The low byte comes first: 34 08 in hex is
    // 0x0834, or 2100, the first version that needs DL72.
    if (link.ReadData(3, 24, 1, count, data, sizeof data) && count >= 2)
        version = data[0] | (unsigned{data[1]} << 8);
    else if (link.ReadDeviceIdText(4, 2, objects, text))
        version = ParseVersionText(text);

    // Exactly four letters without a terminating NUL, as the magic is packed from four bytes.
    const BYTE dle7[4] = {'D', 'L', 'E', '7'};
    const BYTE dl72[4] = {'D', 'L', '7', '2'};
    const std::uint32_t required = PackImageMagic(version < kFirstVersionOfDL72 ? dle7 : dl72);
    if (m_ImageMagic == required)
        return true;
    Desktop().MessageBox(kBinWarning, "", MB_OK | MB_ICONERROR);
    m_view.SetFocus();
    m_view.SetItemText(IDC_STATUS, "This file is not compatible with this \nhardware revision!");
    link.Close();
    return false;
}

// Sends the files in list order and stops at the first that fails; those before it have already
// gone to the drive.
bool CDownloaderDlg::TransferPackage(CModbusLink& link, std::string& result)
{
    const int count = static_cast<int>(m_PackageFiles.size());
    CTransferDlg window(&m_PackageFiles, m_view.GetOwnerWindow());
    // Shared by both failure paths: lists the file that failed and those after it, then takes the
    // progress window down. With three files and a failure at index 1, the second and third are
    // named.
    const auto NotTransferred = [&](int first) {
        std::string text = "Files not Transfered: \n";
        for (int j = first; j < count; ++j)
            text += FileNameOf(m_PackageFiles[static_cast<std::size_t>(j)]) + "\n";
        Desktop().MessageBox(text, "", MB_OK);
        window.DestroyWindow();
    };
    for (int i = 0; i < count; ++i) {
        struct stat info{};
        // A file of the list that went away would leave the drive without it and
        // the run reported as a success: the download has failed.
        if (::stat(m_PackageFiles[static_cast<std::size_t>(i)].c_str(), &info) != 0) {
            // result stays empty here, so OnDownload shows its general failure text.
            NotTransferred(i);
            return false;
        }
        // BeginFile takes an int, so a size above INT_MAX is cut to that rather than turning
        // negative.
        window.BeginFile(static_cast<int>(std::min<long long>(info.st_size, INT_MAX)));
        // Files are counted from 1 for the user, the loop from 0.
        window.SetFile(i + 1, count);
        if (!link.TransferFile(m_PackageFiles[static_cast<std::size_t>(i)], window)) {
            result = "Incomplete files transferred!";
            NotTransferred(i);
            return false;
        }
    }
    BYTE status = 0;
    // Comes once, after the last file has gone over; a run that stopped early never gets here.
    link.PreparePage(FALSE, 1, 0, 0, status);
    window.DestroyWindow();
    return true;
}
