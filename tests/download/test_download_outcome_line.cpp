// What the window's second status line tells after a Download that did not end
// with a running drive: why the port failed, that the drive was left in its
// bootloader, and, while the drive is waited for after run mode, that it is.

#include "DownloadFixture.h"

#include "serial/CSerialPort.h"

#include <algorithm>
#include <chrono>
#include <unistd.h>

namespace {

constexpr const char* kCloseQuestion =
    "A download is in progress; closing now leaves the drive in its bootloader. Close anyway?";

class DownloadOutcomeLineTest : public DownloadTest
{
protected:
    std::string Loaded() const { return m_view.GetItemText(IDC_LOADED); }
};

// Every cause a user meets: the adapter's device missing, a plain file or another
// non-terminal named as the port, and the port held by another program.
TEST_F(DownloadOutcomeLineTest, ThePortsFailureSaysWhy)
{
    StartDrive(Drive("RVK40"));
    const std::string pty = GetPortDevice(kSimPort);
    OpenSRecordFile(Equipment::RVK40, "RVK40", PatternImage(1000));
    const std::string plainFile = WriteFile("plain-file", {1, 2, 3});
    const std::string missing = (m_folder / "ttyUSB7").string();
    CSerialPort holder;  // another program with the pty open, exclusively
    const struct
    {
        const char* what;
        std::string device;
        bool hold;
        std::string reason;
    } cases[] = {
        {"missing", missing, false, "No such file or directory"},
        {"plain file", plainFile, false, "not a serial device"},
        // The lock file names the holder: this test.
        {"held by another program", pty, true, "Device or resource busy; held by "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetPortDevice(kSimPort, c.device);
        if (c.hold) {
            ASSERT_TRUE(holder.OpenPort(kSimPort, nullptr, 64, 64));
        }
        m_dlg->OnDownload();
        holder.ClosePort();
        EXPECT_EQ(Status(), "Fail on communication port!");
        const std::string expected = c.device + ": " + c.reason;
        if (c.hold) {
            EXPECT_EQ(Loaded().substr(0, expected.size()), expected);
            EXPECT_NE(Loaded().find(", pid " + std::to_string(::getpid())), std::string::npos) << Loaded();
        } else {
            EXPECT_EQ(Loaded(), expected);
        }
        EXPECT_FALSE(m_dlg->m_FirmwareImage.empty());
    }
    // The port back: the line tells what the drive did instead.
    SetPortDevice(kSimPort, pty);
    m_desktop.SetBoxAnswerer([](const std::string&, const std::string&, UINT) { return IDNO; });
    m_dlg->OnDownload();
    EXPECT_EQ(Status(), "Success on download!");
    EXPECT_EQ(Loaded(), "The drive stays in its bootloader (answered No): download again to start it");
}

// The drive's link vanishes mid-transfer (a USB adapter unplugged): the port's own
// box and "Fail on download!" as before, and where that leaves the drive.
TEST_F(DownloadOutcomeLineTest, AnAdapterLostMidTransferLeavesTheDriveInItsBootloader)
{
    StartDrive(Drive("RVK40"));
    OpenSRecordFile(Equipment::RVK40, "RVK40", PatternImage(20000));
    bool unplugged = false;
    m_desktop.onEvent = [&](const DesktopEvent& event) {
        if (!unplugged && event.kind == DesktopEvent::Text && event.text.find(" of 20000 bytes transferred") != std::string::npos) {
            unplugged = true;
            m_desktop.PostTask([this] { m_slave.reset(); });  // the pty's other side goes
        }
    };
    m_dlg->OnDownload();
    ASSERT_TRUE(unplugged);
    EXPECT_EQ(Status(), "Fail on download!");
    EXPECT_EQ(Loaded(), "The cable or adapter was lost: the drive stays in its bootloader");
    const std::vector<std::string> boxes = m_desktop.BoxTexts();
    EXPECT_TRUE(std::any_of(boxes.begin(), boxes.end(), [](const std::string& text) {
        return text.find("Failed with the following error") != std::string::npos &&
               text.find("Port: 3") != std::string::npos;
    })) << ::testing::PrintToString(boxes);
}

// The first page prepare may wait 30 s for a drive erasing its flash: an adapter
// pulled out meanwhile ends that wait at once, not at its limit.
TEST_F(DownloadOutcomeLineTest, AnAdapterLostDuringTheFirstPrepareEndsItsWaitAtOnce)
{
    DriveOptions drive = Drive("RVK40");
    drive.faults.push_back({DriveFault::NoAnswer, 0x47, 1, 0});
    StartDrive(drive);
    OpenSRecordFile(Equipment::RVK40, "RVK40", PatternImage(3000));
    bool unplugged = false;
    m_desktop.onEvent = [&](const DesktopEvent& event) {
        if (!unplugged && event.kind == DesktopEvent::Text && event.text == "Wait!") {
            unplugged = true;
            m_desktop.PostTask([this] { m_slave.reset(); });
        }
    };
    const auto start = std::chrono::steady_clock::now();
    m_dlg->OnDownload();
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(unplugged);
    EXPECT_LT(took, std::chrono::seconds(15)) << "the wait ran to its 30 s limit";
    EXPECT_EQ(Status(), "Fail on download!");
    EXPECT_EQ(Loaded(), "The cable or adapter was lost: the drive stays in its bootloader");
    EXPECT_EQ(m_desktop.BoxTexts().size(), 1u) << ::testing::PrintToString(m_desktop.BoxTexts());
}

// A download that failed once the drive was written to leaves the drive in its
// bootloader: the second line says so and how to get it back; one that failed
// before leaves the drive as it was, and the loaded text stays.
TEST_F(DownloadOutcomeLineTest, AFailureAfterTheTransferBeganSaysTheWayBack)
{
    const struct
    {
        const char* what;
        const char* id;
        const char* fault;
        const char* status;
        bool left;
    } cases[] = {
        {"a block refused", "RVK40", "refuse-block@10", "Fail on download!", true},
        {"run mode refused", "RVK40", "exception/0x43@1", "Fail on download!", true},
        {"the wrong drive", "PGN300", nullptr, "Invalid firmware", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DriveOptions drive = Drive(c.id);
        if (c.fault)
            drive.faults.push_back(*ParseDriveFault(c.fault));
        StartDrive(drive);
        OpenSRecordFile(Equipment::RVK40, "RVK40", PatternImage(6000));
        const std::string loadedText = Loaded();
        m_desktop.SetBoxAnswerer([](const std::string&, const std::string&, UINT) { return IDYES; });
        m_dlg->OnDownload();
        m_desktop.SetBoxAnswerer({});
        EXPECT_EQ(Status(), c.status);
        EXPECT_EQ(Loaded(), c.left ? "The drive stays in its bootloader: download again, or brisel-cli start once a "
                                     "download has completed"
                                   : loadedText);
    }
}

// Once run mode is sent, a close during the wait for the drive's answer is no
// question: nothing is written any more. The second line says what is waited for.
TEST_F(DownloadOutcomeLineTest, WhileTheStartedDriveIsWaitedForACloseNeedsNoQuestion)
{
    DriveOptions drive = Drive("RVK40");
    drive.runRestartMs = 600000;  // silent for the whole wait
    StartDrive(drive);
    OpenSRecordFile(Equipment::RVK40, "RVK40", PatternImage(5000));
    std::vector<std::string> seen;  // the second line, and whether a close went ahead
    std::function<void()> watch = [&] {
        if (Status() != "Success on download!") {
            m_desktop.PostTask(watch);
            return;
        }
        seen.push_back(Loaded());
        seen.push_back(m_dlg->ConfirmClose() ? "close" : "kept");
        JumpClock(16000);  // the wait's bound
    };
    m_desktop.SetBoxAnswerer([&](const std::string& text, const std::string&, UINT) {
        if (text == "Start Drive Operation?")
            m_desktop.PostTask(watch);
        return text == kCloseQuestion ? IDNO : IDYES;
    });
    m_dlg->OnDownload();
    EXPECT_EQ(seen, (std::vector<std::string>{"Waiting for the drive to answer after run mode...", "close"}));
    const std::vector<std::string> boxes = m_desktop.BoxTexts();
    EXPECT_EQ(std::count(boxes.begin(), boxes.end(), kCloseQuestion), 0);
    EXPECT_EQ(Loaded(), "Drive did not answer after run mode");
    // Once it has ended, the window is no longer busy.
    EXPECT_TRUE(m_dlg->ConfirmClose());
}

} // namespace
