#pragma once
// The real main-window logic, the real link and the simulated drive on a
// pseudo-terminal bound to COM3: what a Download does, end to end, without a display.

#include "app/CDownloaderApp.h"
#include "app/CDownloaderDlg.h"
#include "app/Resources.h"
#include "platform/TickCount.h"
#include "serial/PortDevices.h"
#include "sim/CDriveModel.h"
#include "sim/CRtuSlave.h"
#include "support/CHeadlessDesktop.h"
#include "support/CHeadlessDownloaderView.h"
#include "common/TestFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

inline constexpr int kSimPort = 3;

// Object 160, the hardware revision, as the drive sends it: low byte first.
inline std::string Revision(unsigned r)
{
    return std::string{static_cast<char>(r & 0xFF), static_cast<char>(r >> 8)};
}

// Bytes that differ from address to address, so a misplaced block shows.
inline Bytes PatternImage(std::size_t size, unsigned seed = 7)
{
    Bytes image(size);
    std::uint32_t x = seed * 2654435761u + 1;
    for (auto& b : image) {
        x = x * 1103515245u + 12345u;
        b = static_cast<std::uint8_t>(x >> 16);
    }
    return image;
}

// An S-record file: header S0 with name, the image in S3 records from base.
inline std::string MakeSRecordFile(const std::string& name, const Bytes& image, std::uint32_t base)
{
    auto record = [](char type, const Bytes& body) {
        unsigned sum = static_cast<unsigned>(body.size() + 1);
        std::string line = "S";
        line += type;
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02X", static_cast<unsigned>(body.size() + 1));
        line += hex;
        for (const std::uint8_t b : body) {
            std::snprintf(hex, sizeof hex, "%02X", b);
            line += hex;
            sum += b;
        }
        std::snprintf(hex, sizeof hex, "%02X", ~sum & 0xFF);
        line += hex;
        return line + "\r\n";
    };
    Bytes header = {0, 0};
    header.insert(header.end(), name.begin(), name.end());
    std::string text = record('0', header);
    for (std::size_t at = 0; at < image.size(); at += 32) {
        const std::uint32_t address = base + static_cast<std::uint32_t>(at);
        Bytes body = {static_cast<std::uint8_t>(address >> 24), static_cast<std::uint8_t>(address >> 16),
                      static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address)};
        const std::size_t n = std::min<std::size_t>(32, image.size() - at);
        body.insert(body.end(), image.begin() + static_cast<std::ptrdiff_t>(at),
                    image.begin() + static_cast<std::ptrdiff_t>(at + n));
        text += record('3', body);
    }
    return text;
}

// Records the box texts and lets a test act when a Status window shows a text.
class CTestDesktop : public CHeadlessDesktop
{
public:
    std::function<void(const DesktopEvent&)> onEvent;

protected:
    void OnEvent(const DesktopEvent& event) override
    {
        if (onEvent)
            onEvent(event);
    }
};

class DownloadTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SetDesktop(&m_desktop);
        m_folder = MakeTestFolder("brisel-download");
        CDownloaderApp& app = theApp();
        app.m_comm = CommSettings{};
        app.m_comm.port = kSimPort;
        app.m_comm.baudRate = 38400;
        app.m_comm.parity = 2;
        app.m_comm.dataBits = 8;
        app.m_comm.stopBits = 0;
        app.m_comm.address = 17;  // must make no difference: the link talks to slave 1
        app.m_nEquipment = 0;
        app.m_bDriveIdFirmware = 0;
        app.m_strLastPath.clear();
        app.m_strRecordFile.clear();
        app.m_bRecordRequired = false;
        m_dlg = std::make_unique<CDownloaderDlg>(m_view);
        m_dlg->OnInitDialog(nullptr);
    }

    void TearDown() override
    {
        m_dlg.reset();
        m_slave.reset();
        SetPortDevice(kSimPort, "");
        SetTickCountOffset(0);
        SetDesktop(nullptr);
        RemoveTestFolder(m_folder);
    }

    // A drive of the given identity on COM3.
    void StartDrive(const DriveOptions& options)
    {
        m_slave.reset();
        m_model = std::make_unique<CDriveModel>(options);
        m_slave = std::make_unique<CRtuSlave>(*m_model, RtuOptions{});
        std::string path;
        ASSERT_TRUE(m_slave->OpenPty(path));
        SetPortDevice(kSimPort, path);
        m_slave->Start();
    }

    static DriveOptions Drive(const char* id, DriveMode mode = DriveMode::Bootloader)
    {
        DriveOptions options;
        if (id)
            options.object1 = id;
        options.mode = mode;
        return options;
    }

    // A drive of revision 4 in its application, which refuses the first page
    // prepare and restarts into its bootloader: the path of a drive-id firmware.
    static DriveOptions RestartingDrive()
    {
        DriveOptions options = Drive("RVK40", DriveMode::Application);
        options.entry = DriveEntry::Restart;
        options.object160 = Revision(4);
        return options;
    }

    void Select(EquipmentModel row)
    {
        theApp().m_nEquipment = row;
        m_dlg->SelectEquipment(row);
    }

    // The firmware state as the Open command leaves it.
    void Load(EquipmentModel row, const std::string& name, Bytes image, std::uint32_t magic = 0,
              std::vector<std::string> files = {})
    {
        Select(row);
        m_dlg->m_FirmwareImage = std::move(image);
        m_dlg->m_FirmwareName = name;
        m_dlg->m_ImageMagic = magic;
        m_dlg->m_PackageFiles = std::move(files);
    }

    // Through the real Open command, from an S-record file.
    void OpenSRecordFile(EquipmentModel row, const std::string& name, const Bytes& image)
    {
        Select(row);
        const auto path = m_folder / (name + ".mot");
        std::ofstream(path, std::ios::binary) << MakeSRecordFile(name, image, GetImageBase(row));
        m_view.SetNextFileName(path.string());
        m_dlg->OnFileOpen();
        ASSERT_EQ(m_view.GetItemText(IDC_STATUS), "Ready to download!");
    }

    std::string WriteFile(const std::string& name, const Bytes& bytes)
    {
        const auto path = m_folder / name;
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path.string();
    }

    std::string Status() const { return m_view.GetItemText(IDC_STATUS); }

    int CountRequests(const std::string& prefix) const
    {
        int n = 0;
        for (const std::string& line : m_model->Trace())
            n += line.rfind(prefix, 0) == 0;
        return n;
    }

    // Moves the tick counter on by ms: a long wait of the procedure ends at once.
    void JumpClock(std::uint32_t ms)
    {
        m_nClockOffset += ms;
        SetTickCountOffset(m_nClockOffset);
    }
    // When a Status window first shows text, the clock jumps by ms at the next
    // dispatched message: inside the wait that follows the text, not before it.
    void JumpClockAfterText(const std::string& text, std::uint32_t ms)
    {
        m_desktop.onEvent = [this, text, ms](const DesktopEvent& event) {
            if (event.kind == DesktopEvent::Text && event.text == text && !m_bJumpPosted) {
                m_bJumpPosted = true;
                m_desktop.PostTask([this, ms] { JumpClock(ms); });
            }
        };
    }

    CTestDesktop m_desktop;
    CHeadlessDownloaderView m_view;
    std::unique_ptr<CDownloaderDlg> m_dlg;
    std::unique_ptr<CDriveModel> m_model;
    std::unique_ptr<CRtuSlave> m_slave;
    std::filesystem::path m_folder;
    std::uint32_t m_nClockOffset = 0;
    bool m_bJumpPosted = false;
};
