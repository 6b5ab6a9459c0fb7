// What brisel-cli prints of the Status windows, as their owners say what the bars
// count: never guessed from a text.

#include "cli/CCliDesktop.h"
#include "platform/CProgressDlg.h"
#include "platform/CTransferDlg.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {
// brisel-cli's desktop writing into a file: no terminal, plain lines.
class CliDesktop : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_pFile = std::tmpfile();
        ASSERT_NE(m_pFile, nullptr);
        m_desktop = std::make_unique<CCliDesktop>(m_pFile);
        SetDesktop(m_desktop.get());
    }
    void TearDown() override
    {
        SetDesktop(nullptr);
        m_desktop.reset();
        std::fclose(m_pFile);
    }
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
        CTransferDlg window(&files, nullptr);
        for (int file = 1; file <= 2; ++file) {
            window.BeginFile(1000);
            window.SetFile(file, 2);
            for (int i = 0; i < 20; ++i)
                window.AddBytes(50);
        }
    }
    const std::string printed = Printed();
    for (const char* line : {"Transfering file 0 of 2\n", "Transfering file 1 of 2\n", "Transfering file 2 of 2\n"})
        EXPECT_EQ(Count(printed, line), 1) << line << printed;
    EXPECT_LE(Count(printed, " bytes transferred\n"), 4) << printed;
    EXPECT_EQ(printed.substr(printed.size() - std::string("1000 of 1000 bytes transferred\n").size()),
              "1000 of 1000 bytes transferred\n")
        << printed;
    EXPECT_EQ(printed.find('\r'), std::string::npos);
}

TEST_F(CliDesktop, ATextThatOnlyLooksLikeAByteCountIsPrintedAsItStands)
{
    {
        CProgressDlg window;
        window.m_progress.SetCounts(BarCounts::Records);
        window.m_progress.SendMessage(PBM_SETRANGE32, 0, 10);
        for (int i = 1; i <= 10; ++i) {
            window.m_progress.SendMessage(PBM_SETPOS, static_cast<WPARAM>(i));
            window.m_text.SetWindowText(std::to_string(i) + " of 10 bytes transferred");
        }
    }
    EXPECT_EQ(Count(Printed(), " of 10 bytes transferred\n"), 10) << Printed();
}
