#include "app/Resources.h"
#include "common/ProgressConsistency.h"
#include "platform/CProgressDlg.h"
#include "platform/CTransferDlg.h"
#include "support/CHeadlessDesktop.h"

#include <gtest/gtest.h>

namespace {
class ProgressWindows : public ::testing::Test
{
protected:
    void SetUp() override { SetDesktop(&m_desktop); }
    // Uninstalled before m_desktop dies with the fixture, so the global pointer does not outlive
    // its target.
    void TearDown() override { SetDesktop(nullptr); }
    CHeadlessDesktop m_desktop;
};

class COwner : public CWnd
{
};
}

TEST_F(ProgressWindows, TransferWindowCountsFilesAndBytes)
{
    const std::vector<std::string> files{"/a/1.BIN", "/a/2.BIN", "/a/$FILE125.BIN"};
    COwner owner;
    CTransferDlg dlg(&files, &owner);
    EXPECT_EQ(dlg.m_fileText.GetWindowText(), "Transfering file 0 of 3");

    // A file of zero bytes is accepted and gives an empty range.
    dlg.BeginFile(0);
    EXPECT_EQ(dlg.m_byteText.GetWindowText(), "0 of 0 bytes transferred");

    dlg.BeginFile(1000);
    dlg.SetFile(1, 3);
    // 17 blocks of 58 make 986 bytes and the last 14 complete 1000, so a short final block must
    // bring the bar exactly to its end.
    for (int i = 0; i < 17; ++i)
        dlg.AddBytes(58);
    dlg.AddBytes(14);
    EXPECT_EQ(dlg.m_byteText.GetWindowText(), "1000 of 1000 bytes transferred");
    EXPECT_EQ(dlg.m_fileText.GetWindowText(), "Transfering file 1 of 3");

    const auto log = m_desktop.Log();
    ASSERT_GE(log.size(), 4u);
    EXPECT_EQ(log[0], "create|136");
    // Bar entries read control, position, low limit, high limit: here position 0 in a range of 0
    // to 3 files.
    EXPECT_EQ(log[1], "bar|1018|0|0|3");
    EXPECT_EQ(log[2], "bar|1018|0|0|3");
    EXPECT_EQ(log[3], "text|1017|Transfering file 0 of 3");
    // Each bar moves before the text that states its new value.
    EXPECT_EQ(log[log.size() - 2], "bar|1020|1000|0|1000");
    EXPECT_EQ(log.back(), "text|1019|1000 of 1000 bytes transferred");
    EXPECT_EQ(ProgressMismatches(m_desktop.Events()), std::vector<std::string>{});
    EXPECT_TRUE(m_desktop.Events()[0].hasParent);
    // The window says what its bars count; its texts report the same counts.
    for (const DesktopEvent& e : m_desktop.Events()) {
        if (e.kind != DesktopEvent::Bar && e.kind != DesktopEvent::Text)
            continue;
        const bool files = e.item == IDC_FILE_PROGRESS || e.item == IDC_FILE_TEXT;
        EXPECT_EQ(e.counts, files ? BarCounts::Files : BarCounts::Bytes) << e.item;
    }
}

// The files bar counts the files done: none while the first is under way, all
// once the last has gone, never a file ahead of its text.
TEST_F(ProgressWindows, FilesBarCountsTheFilesDone)
{
    const std::vector<std::string> files{"/a/1.BIN", "/a/2.BIN", "/a/$FILE125.BIN"};
    CTransferDlg dlg(&files, nullptr);
    const auto filesBar = [&] {
        int pos = -1;
        for (const DesktopEvent& e : m_desktop.Events())
            if (e.kind == DesktopEvent::Bar && e.item == IDC_FILE_PROGRESS)
                pos = e.bar.nPos;
        return pos;
    };
    const struct
    {
        int file;      // SetFile's index; 0: SetFilesDone after file 3
        int expected;  // files done
    } steps[] = {{1, 0}, {2, 1}, {3, 2}, {0, 3}};
    for (const auto& step : steps) {
        if (step.file > 0) {
            dlg.BeginFile(100);
            dlg.SetFile(step.file, 3);
        } else {
            dlg.SetFilesDone(3);
        }
        EXPECT_EQ(filesBar(), step.expected) << step.file;
    }
    EXPECT_EQ(dlg.m_fileText.GetWindowText(), "Transfering file 3 of 3");
    EXPECT_EQ(ProgressMismatches(m_desktop.Events()), std::vector<std::string>{});
}

TEST_F(ProgressWindows, StatusWindowWithoutParentIsRemovedWithItsOwner)
{
    {
        CProgressDlg dlg;
        EXPECT_EQ(dlg.m_text.GetWindowText(), "Loading file ...");
        dlg.m_progress.ShowWindow(SW_HIDE);
        dlg.m_text.SetWindowText("Loading firmware ...");
        dlg.m_progress.SendMessage(PBM_SETRANGE32, 0, 70);
        dlg.m_progress.SendMessage(PBM_DELTAPOS, 32);
    }
    // The inner scope has ended, so the destroy entry is already there. The initial "Loading file
    // ..." could be read from the control but is not logged as a text change.
    const std::vector<std::string> expected{"create|130", "show|1007|0", "text|1008|Loading firmware ...",
                                            "bar|1007|0|0|70", "bar|1007|32|0|70", "destroy|130"};
    EXPECT_EQ(m_desktop.Log(), expected);
    EXPECT_FALSE(m_desktop.Events()[0].hasParent);
}

TEST_F(ProgressWindows, DestroyedWindowLeavesMembersHarmless)
{
    CProgressDlg dlg;
    // The C++ members outlive the window. Calls on them must then return 0 or an empty text and
    // add nothing to the log.
    dlg.DestroyWindow();
    dlg.m_text.SetWindowText("late");
    EXPECT_EQ(dlg.m_progress.SendMessage(PBM_SETPOS, 5), 0);
    EXPECT_EQ(dlg.m_text.GetWindowText(), "");
    const std::vector<std::string> expected{"create|130", "destroy|130"};
    EXPECT_EQ(m_desktop.Log(), expected);
}

TEST(Resources, StatusTemplatesCarryTheirControls)
{
    const DialogTemplate& progress = GetDialogTemplate(IDD_PROGRESS);
    EXPECT_EQ(progress.caption, "Status");
    EXPECT_FALSE(progress.closable);
    EXPECT_FALSE(progress.systemModal);
    const DialogTemplate& transfer = GetDialogTemplate(IDD_TRANSFER);
    EXPECT_TRUE(transfer.systemModal);
    EXPECT_EQ(transfer.controls.size(), 4u);
    EXPECT_EQ(LoadResourceString(IDS_ABOUTBOX), "&About Brisel...");
    // An id without a template throws; no default template is returned.
    EXPECT_THROW(GetDialogTemplate(131), std::out_of_range);
}
