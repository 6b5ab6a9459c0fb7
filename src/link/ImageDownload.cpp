// DownloadImage: a firmware image into the drive's bootloader, page by page, with
// the drive's switch from its application into programming mode on the way.

#include "link/CModbusLink.h"

#include "catalogue/Catalogue.h"
#include "platform/CProgressDlg.h"
#include "platform/IDesktop.h"
#include "platform/StopRequest.h"
#include "platform/Text.h"
#include "platform/TickCount.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace {
constexpr int kPageLength = 4096;
constexpr BYTE kFunctionDataBlock = 0x42;
constexpr BYTE kStatusReattach = 32;
constexpr unsigned kFirstPrepareTimeout = 30000;
constexpr unsigned kPollTimeout = 200;
constexpr unsigned kPageTimeout = 1000;
constexpr std::uint32_t kEntryLimit = 30000;
constexpr std::uint32_t kSettleTime = 1000;
constexpr int kStartRange = 20000;
constexpr int kShownSeconds = 30;
// Longest sleep of a wait loop: the bar moves smoothly and a connection that came
// back is seen soon, while the core stays idle.
constexpr unsigned kWaitSlice = 50;

// One pass of a wait loop: a waiting message is dispatched, or the thread sleeps
// until one arrives or limit milliseconds have passed.
void PumpOrWait(unsigned limit)
{
    if (!PumpOneMessage())
        Desktop().WaitMessage(std::max(1u, limit));
}

// Waits until the USB connection is in the state done() looks for, the bar showing
// the milliseconds passed; false when that takes longer than the entry limit.
template <class Done>
bool WaitForUsb(CProgressDlg& window, Done done)
{
    const std::uint32_t start = GetTickCount();
    while (!done()) {
        const std::uint32_t elapsed = GetTickCount() - start;
        if (elapsed > kEntryLimit || IsStopRequested())
            return false;
        window.m_progress.SendMessage(PBM_SETPOS, elapsed);
        PumpOrWait(kWaitSlice);
    }
    return true;
}
}

BOOL CModbusLink::DownloadImage(const std::vector<BYTE>& image, int equipment, BOOL driveIdFirmware)
{
    CProgressDlg window(GetOwnerWindow());
    // Until the pages go out the bar measures the time the drive is given.
    window.m_progress.SetCounts(BarCounts::Milliseconds);
    window.m_text.SetWindowText("Wait!");
    window.m_progress.SendMessage(PBM_SETRANGE32, 0, kStartRange);
    window.m_progress.SendMessage(PBM_SETPOS, 0);
    if (!IsEquipmentRow(equipment)) {
        window.DestroyWindow();
        return FALSE;
    }
    const EquipmentRow& row = GetEquipmentRow(equipment);
    bool announced = false;
    if (!EnterProgrammingMode(window, row, static_cast<int>(image.size()), driveIdFirmware, announced) ||
        !WritePages(window, row, image, announced)) {
        window.DestroyWindow();
        return FALSE;
    }
    window.DestroyWindow();

    if (!row.bSinglePage && Desktop().MessageBox("Start Drive Operation?", "", MB_YESNO) != IDYES)
        return TRUE;  // the drive stays in its bootloader
    m_counts.bRunModeSent = SendRunMode() != FALSE;
    return m_counts.bRunModeSent ? TRUE : FALSE;
}

BOOL CModbusLink::EnterProgrammingMode(CProgressDlg& window, const EquipmentRow& row, int imageLength,
                                       BOOL driveIdFirmware, bool& announced)
{
    const int firstLength = row.bSinglePage ? imageLength : std::min(imageLength, kPageLength);
    // Noted before the drive is asked: it may leave and come back before the answer is read.
    const unsigned closesBefore = GetUsbCloseCount();
    BYTE status = 0;
    SetTimeout(kFirstPrepareTimeout);
    announced = true;
    if (PreparePage(TRUE, row.nPageTarget, 0, static_cast<DWORD>(firstLength), status))
        return TRUE;
    if (driveIdFirmware) {
        announced = false;
        return AwaitDriveReadiness(window);
    }
    if (row.bIgnoreFirstPrepareRefusal)
        return TRUE;  // the drive is known to refuse its first prepare and takes the pages anyway
    if (!row.bReattachOnStatus32 || status != kStatusReattach)
        return FALSE;
    announced = false;
    return FollowUsbReattachment(window, closesBefore);
}

// The drive restarts into its bootloader and reports readiness in object 161. Out of
// time is no failure: the transfer is tried all the same; a stop request is.
BOOL CModbusLink::AwaitDriveReadiness(CProgressDlg& window)
{
    window.m_text.SetWindowText("Waiting for drive to start programming mode...");
    window.m_progress.SendMessage(PBM_SETRANGE32, 0, static_cast<LPARAM>(kEntryLimit));
    const std::uint32_t start = GetTickCount();
    const unsigned savedTimeout = m_nResponseTimeout;
    SetTimeout(kPollTimeout);
    int lastSecond = kShownSeconds;
    for (;;) {
        const std::uint32_t elapsed = GetTickCount() - start;
        const int second = static_cast<int>(elapsed / 1000);
        if (second != lastSecond) {
            lastSecond = second;
            window.m_text.SetWindowText(Format("Wait %d seconds", kShownSeconds - second));
            int objects = 0;
            std::string state;
            if (ReadDeviceIdText(1, 161, objects, state) && state == "01") {
                window.m_text.SetWindowText("Ready to download!");
                window.m_progress.SendMessage(PBM_SETPOS, static_cast<WPARAM>(kEntryLimit));
                break;
            }
        }
        window.m_progress.SendMessage(PBM_SETPOS, elapsed);
        if (elapsed >= kEntryLimit)
            break;
        if (IsStopRequested())
            return FALSE;
        const std::uint32_t now = GetTickCount() - start;
        PumpOrWait(std::min<unsigned>(kWaitSlice, 1000 - now % 1000));
    }
    window.m_text.SetWindowText("Waiting for USB reconnection...");
    m_nRecvCount.store(0);
    SetTimeout(savedTimeout);
    const std::uint32_t settle = GetTickCount();
    for (std::uint32_t elapsed = 0; elapsed < kSettleTime && !IsStopRequested(); elapsed = GetTickCount() - settle)
        PumpOrWait(std::min<unsigned>(kWaitSlice, kSettleTime - elapsed));
    int objects = 0;
    std::string revision;
    ReadDeviceIdText(1, 160, objects, revision);
    return TRUE;
}

// The drive leaves the bus and comes back as a bootloader device, which the link is
// opened on afresh. On a serial line the connection is never open: the first wait
// passes at once and the second runs out.
BOOL CModbusLink::FollowUsbReattachment(CProgressDlg& window, unsigned closesBefore)
{
    window.m_text.SetWindowText("Waiting for drive to start programming mode...");
    window.m_progress.SendMessage(PBM_SETRANGE32, 0, static_cast<LPARAM>(kEntryLimit));
    window.m_progress.SendMessage(PBM_SETPOS, 0);
    if (!WaitForUsb(window, [&] { return !IsUsbOpen() || GetUsbCloseCount() != closesBefore; }))
        return FALSE;
    window.m_progress.SendMessage(PBM_SETRANGE32, 0, static_cast<LPARAM>(kEntryLimit));
    window.m_progress.SendMessage(PBM_SETPOS, 0);
    window.m_text.SetWindowText("Waiting for USB reconnection...");
    if (!WaitForUsb(window, [&] { return IsUsbOpen() == TRUE; }))
        return FALSE;
    // Opened again as it was opened: with the same buffers and for the same window.
    const unsigned txSize = m_nTxSize;
    const unsigned rxSize = m_nRxSize;
    CWnd* const owner = GetOwnerWindow();
    Close();
    if (IsStopRequested() || !Open(kLinkUsbPortNumber, owner, txSize, rxSize) ||
        !Configure(0, 0, 0, 0, kFirstPrepareTimeout))
        return FALSE;
    window.m_text.SetWindowText("USB reconnect...");
    return TRUE;
}

// The page loop. announced: the first page was announced by the prepare of the start.
BOOL CModbusLink::WritePages(CProgressDlg& window, const EquipmentRow& row, const std::vector<BYTE>& image,
                             bool announced)
{
    const int n = static_cast<int>(image.size());
    window.m_progress.SetCounts(BarCounts::Bytes);
    window.m_progress.SendMessage(PBM_SETRANGE32, 0, n);
    window.m_progress.SendMessage(PBM_SETPOS, 0);
    window.m_text.SetWindowText("Downloading firmware ...");
    // From here the text is the bar's count: a shell may thin those lines out.
    window.m_text.SetCounts(BarCounts::Bytes);
    int remaining = n;
    int address = 0;
    while (remaining > 0) {
        const int length = row.bSinglePage ? remaining : std::min(remaining, kPageLength);
        if (announced) {
            announced = false;
        } else if (length == kPageLength || row.bSinglePage || address == 0) {
            // After the entry into programming mode the first page is announced afresh,
            // with its own length like at the start even when the image is shorter than
            // a page; a short last page follows its predecessor without a prepare.
            BYTE status = 0;
            if (!PreparePage(TRUE, row.nPageTarget, static_cast<DWORD>(address), static_cast<DWORD>(length), status)) {
                SetTimeout(kPageTimeout);
                SendRunMode();
                return FALSE;
            }
        }
        if (row.bSinglePage) {
            if (!WriteDataWithProgress(kFunctionDataBlock, image.data() + address, length, window))
                return FALSE;
        } else {
            if (!WriteData(kFunctionDataBlock, image.data() + address, length))
                return FALSE;
            address += length;
            window.m_progress.SendMessage(PBM_DELTAPOS, static_cast<WPARAM>(length));
            window.m_text.SetWindowText(Format("%d of %d bytes transferred", address, n));
        }
        ++m_counts.nPages;
        SetTimeout(kPageTimeout);
        remaining = row.bSinglePage ? 0 : remaining - length;
    }
    return TRUE;
}
