// What brisel-cli prints of the Status windows, as their owners say what the bars
// count: never guessed from a text.

#include "cli/CCliDesktop.h"
#include "cli/CliOutput.h"
#include "platform/CProgressDlg.h"
#include "platform/CTransferDlg.h"

#include "common/TerminalScreen.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {
// brisel-cli's desktop writing into a file: no terminal, plain lines.
class CliDesktop : public ::testing::Test
{
protected:
    // The windows in the tests are created without naming a desktop, so SetDesktop has to register
    // this one before a test body runs. The unnamed temporary file is no terminal, which selects
    // the plain output.
    void SetUp() override
    {
        m_pFile = std::tmpfile();
        ASSERT_NE(m_pFile, nullptr);
        m_desktop = std::make_unique<CCliDesktop>(m_pFile);
        SetDesktop(m_desktop.get());
    }
    void TearDown() override
    {
        // Teardown runs against the order of SetUp: the registered raw pointer is cleared before
        // its object goes, and the file closes last because the desktop was built on it.
        SetDesktop(nullptr);
        m_desktop.reset();
        std::fclose(m_pFile);
    }
    // Reads the whole file from its start and leaves the position at its end, so a second call
    // returns the same text. The flush must come before the rewind and the reads, as the stream
    // was last written to.
    std::string Printed()
    {
        std::fflush(m_pFile);
        std::rewind(m_pFile);
        std::string text;
        char buf[4096];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, m_pFile)) > 0;)
            text.append(buf, n);
        return text;
    }
    static int Count(const std::string& text, const std::string& part)
    {
        int n = 0;
        // The search resumes one character after each hit, so overlapping matches count too: "aa"
        // occurs twice in "aaa".
        for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
            ++n;
        return n;
    }

    std::FILE* m_pFile = nullptr;
    std::unique_ptr<CCliDesktop> m_desktop;
};
}

TEST_F(CliDesktop, ByteCountsOfAWindowThatSaysSoComeAtMostOnceASecondAndTheLastAlways)
{
    const std::vector<std::string> files{"/a/1.BIN", "/a/2.BIN"};
    {
        // The inner scope destroys the window before Printed() reads, so whatever it prints on
        // closing is part of the text.
        CTransferDlg window(&files, nullptr);
        for (int file = 1; file <= 2; ++file) {
            window.BeginFile(1000);
            window.SetFile(file, 2);
            for (int i = 0; i < 20; ++i)
                window.AddBytes(50);
        }
    }
    const std::string printed = Printed();
    // The loop passes only 1 and 2 to SetFile, so the "file 0 of 2" line must come from the window
    // itself, before the first file.
    for (const char* line : {"Transfering file 0 of 2\n", "Transfering file 1 of 2\n", "Transfering file 2 of 2\n"})
        EXPECT_EQ(Count(printed, line), 1) << line << printed;
    // Each file gets 20 steps of 50 bytes, 1000 in all. Printing each step would give 40 lines;
    // the limit of 4 leaves room for a few counts without fixing the exact timing.
    EXPECT_LE(Count(printed, " bytes transferred\n"), 4) << printed;
    // Comparing the tail shows that the final count is printed even though the loop finishes well
    // within a second of the count before it.
    EXPECT_EQ(printed.substr(printed.size() - std::string("1000 of 1000 bytes transferred\n").size()),
              "1000 of 1000 bytes transferred\n")
        << printed;
    EXPECT_EQ(printed.find('\r'), std::string::npos);
}

TEST_F(CliDesktop, ATextThatOnlyLooksLikeAByteCountIsPrintedAsItStands)
{
    {
        CProgressDlg window;
        // The bar counts records, and the text is never told that it counts bytes. Its wording
        // alone must not bring in the once-a-second limit, so ten texts give ten lines.
        window.m_progress.SetCounts(BarCounts::Records);
        window.m_progress.SendMessage(PBM_SETRANGE32, 0, 10);
        for (int i = 1; i <= 10; ++i) {
            window.m_progress.SendMessage(PBM_SETPOS, static_cast<WPARAM>(i));
            window.m_text.SetWindowText(std::to_string(i) + " of 10 bytes transferred");
        }
    }
    EXPECT_EQ(Count(Printed(), " of 10 bytes transferred\n"), 10) << Printed();
}

// The same desktop on a terminal (a pty): the bar line as a reader sees it.
namespace {
class CliDesktopOnTerminal : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // O_NOCTTY keeps the pty from becoming the controlling terminal of the test process.
        // grantpt and unlockpt must both succeed before the slave side can be opened.
        m_master = ::posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(m_master, 0);
        ASSERT_EQ(::grantpt(m_master), 0);
        ASSERT_EQ(::unlockpt(m_master), 0);
        const int slave = ::open(::ptsname(m_master), O_RDWR | O_NOCTTY);
        ASSERT_GE(slave, 0);
        ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
        m_pSlave = ::fdopen(slave, "w");
        ASSERT_NE(m_pSlave, nullptr);
        m_desktop = std::make_unique<CCliDesktop>(m_pSlave);
        SetDesktop(m_desktop.get());
    }
    // Runs even when an assertion stopped SetUp halfway, hence the checks on the stream and the
    // descriptor. Closing m_pSlave also closes the slave descriptor that fdopen took over.
    void TearDown() override
    {
        SetDesktop(nullptr);
        m_desktop.reset();
        if (m_pSlave)
            std::fclose(m_pSlave);
        if (m_master >= 0)
            ::close(m_master);
    }
    // What was written since the last call.
    std::string Written()
    {
        std::fflush(m_pSlave);
        std::string bytes;
        char buf[4096];
        // The master is non-blocking, so read returns -1 once nothing is waiting and the loop
        // ends. On a blocking descriptor it would hang here.
        for (ssize_t n; (n = ::read(m_master, buf, sizeof buf)) > 0;)
            bytes.append(buf, static_cast<std::size_t>(n));
        // Screen() replays a terminal from its first byte, so the pieces handed out by each call
        // are also kept together.
        m_all += bytes;
        return bytes;
    }
    static std::string Join(const std::vector<std::string>& lines)
    {
        std::string text;
        for (const std::string& line : lines)
            text += line + "|";
        return text;
    }

    int m_master = -1;
    std::FILE* m_pSlave = nullptr;
    std::unique_ptr<CCliDesktop> m_desktop;
    std::string m_all;
};
}

TEST_F(CliDesktopOnTerminal, BarsShowRateAndTimeLeftAndLeaveNoEmptyOrWaitBarBehind)
{
    {
        // The stages of an image download: a wait for programming mode, then the bytes.
        CProgressDlg window;
        window.m_progress.SetCounts(BarCounts::Milliseconds);
        window.m_text.SetWindowText("Wait!");
        window.m_progress.SendMessage(PBM_SETRANGE32, 0, 20000);
        window.m_progress.SendMessage(PBM_SETPOS, 0);
        // The code writes a plain newline; the terminal's default output processing makes it
        // "\r\n".
        EXPECT_EQ(Written(), "Wait!\r\n") << "a stage that has not moved draws nothing";
        // 5000 of 20000 milliseconds is 25 percent.
        window.m_progress.SendMessage(PBM_SETPOS, 5000);
        EXPECT_NE(Written().find("  25%"), std::string::npos);
        window.m_text.SetWindowText("Waiting for drive to start programming mode...");
        // The text goes above the bar, which stays the last line.
        EXPECT_EQ(termtest::Screen(m_all).back().substr(0, 1), "[") << Join(termtest::Screen(m_all));

        // The same bar now changes its unit and range, so what was drawn for the wait must give
        // way to the bytes.
        window.m_progress.SetCounts(BarCounts::Bytes);
        window.m_progress.SendMessage(PBM_SETRANGE32, 0, 6144);
        window.m_progress.SendMessage(PBM_SETPOS, 0);
        window.m_text.SetWindowText("Downloading firmware ...");
        // Marks the text as a byte count as well, so "4096 of 6144 bytes transferred" feeds the
        // bar line and does not appear as a line of its own in the expected screen.
        window.m_text.SetCounts(BarCounts::Bytes);
        ::usleep(20000);
        // The pause before this step gives the rate some elapsed time to divide by. At 4096 bytes
        // in about 20 ms, the remaining 2048 need about 10 ms, which shows as 0:00.
        window.m_progress.SendMessage(PBM_DELTAPOS, 4096);
        window.m_text.SetWindowText("4096 of 6144 bytes transferred");
        const std::string half = Written();
        // 4096 / 6144 is 66.67 percent, shown cut off as 66, not rounded to 67.
        EXPECT_NE(half.find("  66%  4096 of 6144 bytes  "), std::string::npos) << half;
        EXPECT_NE(half.find("B/s  0:00 left"), std::string::npos) << half;
        window.m_progress.SendMessage(PBM_DELTAPOS, 2048);
        EXPECT_NE(Written().find(" 100%  6144 of 6144 bytes"), std::string::npos);
    }
    // A window whose bar never moves, as a run-mode window cut short.
    {
        CProgressDlg window;
        window.m_text.SetWindowText("Sending run mode...");
        // PBM_SETRANGE packs both ends into one value, 0 in the low word and 100 in the high word,
        // unlike the PBM_SETRANGE32 used above.
        window.m_progress.SendMessage(PBM_SETRANGE, 0, MAKELONG(0, 100));
        window.m_progress.SendMessage(PBM_SETPOS, 0);
    }
    Desktop().MessageBox("Success on download!", "", MB_OK);
    // Called only to move the last bytes into m_all; the result is not needed.
    Written();
    const std::vector<std::string> screen = termtest::Screen(m_all);
    // Entry 3 is a placeholder for the bar line, whose rate differs from run to run; it is checked
    // by its beginning further down.
    const std::vector<std::string> expected{"Wait!", "Waiting for drive to start programming mode...",
                                            "Downloading firmware ...", "", "Sending run mode...",
                                            "Success on download!"};
    // Must be fatal: the loop below indexes expected by the size of screen.
    ASSERT_EQ(screen.size(), expected.size()) << Join(screen);
    for (std::size_t i = 0; i < screen.size(); ++i) {
        EXPECT_FALSE(termtest::IsEmptyBar(screen[i])) << screen[i];
        if (i != 3) {
            EXPECT_EQ(screen[i], expected[i]);
        }
    }
    // The bar of the bytes stays as it ended; the wait's is gone.
    EXPECT_EQ(screen[3].rfind("[##############################] 100%  6144 of 6144 bytes  ", 0), 0u) << screen[3];
    EXPECT_EQ(screen[3].find("left"), std::string::npos) << screen[3];
}

TEST_F(CliDesktopOnTerminal, QuietLeavesOnlyTheBoxes)
{
    // Quiet drops texts and bars but lets message boxes through. The box comes between two bar
    // steps, and the exact comparison at the end shows that neither step left any bytes around it.
    m_desktop->SetQuiet(true);
    {
        CProgressDlg window;
        window.m_progress.SetCounts(BarCounts::Bytes);
        window.m_text.SetWindowText("Downloading firmware ...");
        window.m_progress.SendMessage(PBM_SETRANGE32, 0, 100);
        window.m_progress.SendMessage(PBM_DELTAPOS, 50);
        Desktop().MessageBox("Fail on download!", "", MB_OK);
        window.m_progress.SendMessage(PBM_DELTAPOS, 50);
    }
    EXPECT_EQ(Written(), "Fail on download!\r\n");
}

// The one bar both progress renderers draw: filled to the nearest place, never past
// either end.
TEST(BarText, FillsToTheNearestPlaceWithinItsBrackets)
{
    const struct
    {
        double fraction;
        int width;
        const char* text;
    } cases[] = {
        {0.0, 10, "[          ]"},
        {0.04, 10, "[          ]"},
        {0.05, 10, "[#         ]"},
        {0.5, 10, "[#####     ]"},
        {0.94, 10, "[######### ]"},
        {0.96, 10, "[##########]"},
        {1.0, 4, "[####]"},
        {1.5, 4, "[####]"},
        {-0.5, 4, "[    ]"},
    };
    // With width 10, 0.04 gives 0.4 places and stays empty, 0.05 gives 0.5 and rounds up to one,
    // and 0.96 gives 9.6 and fills all ten. Fractions of 1.5 and -0.5 are held to full and empty.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fraction);
        EXPECT_EQ(BarText(c.fraction, c.width), c.text);
    }
}
