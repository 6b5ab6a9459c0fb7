// The Open command's rules on a file already read (what `info` judges every model
// by) against the Open command itself, for every S-record model and a table of
// header names built to reach each branch of the header test; and whether Open
// says its file holds an end record.
#include "../package/CPackageBuilder.h"
#include "../package/CScratchFolder.h"
#include "app/CDownloadCommand.h"
#include "app/COpenCommand.h"
#include "common/SRecordText.h"
#include "firmware/CSRecordList.h"
#include "platform/CEventDesktop.h"
#include "serial/PortDevices.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {
// The box texts the command shows, in order.
class CBoxRecorder final : public CEventDesktop
{
public:
    std::vector<std::string> boxes;

private:
    void Report(const DesktopEvent& event) override
    {
        if (event.kind == DesktopEvent::Box)
            boxes.push_back(event.text);
    }
};

std::string Line(char type, std::uint32_t address, const std::string& data)
{
    return srec::Line(type, address, srec::AddressBytes(type), data, "\n");
}

std::string WriteFile(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

const char* const kHeaders[] = {
    "RVK40",      "rvk-40",     "RVK40XT",  "RVK40_XT", "RVK40 XT", "RV40D",    "RV40DXT", "ZEN300",
    "MXT40 MOT",  "MOTMXT40",   "TLM4100-", "TLMD4100", "HRB_600",  "HRBD600",  "PGND300", "PGN-300",
    "X RVK40XT",  "",           "ABCDE_FG", "TLM4100 V2.mot",
};
}

TEST(OpenRules, JudgementOfAReadFileIsTheOpenCommandsOwn)
{
    CScratchFolder scratch;
    CBoxRecorder desktop;
    const CThreadDesktopScope scope(&desktop);
    std::vector<std::string> texts;
    for (const char* a : kHeaders) {
        texts.push_back(Line('0', 0, a) + Line('1', 0x10, "\x01\x02") + Line('9', 0, ""));
        // A second header: the first refusal ends the test, the last name is kept.
        texts.push_back(Line('0', 0, "RVK40") + Line('1', 0, "\x05") + Line('0', 0, a) + Line('9', 0, ""));
    }
    texts.push_back(Line('0', 0, std::string("RVK40\0XT", 8)) + Line('1', 0, "\x05"));
    texts.push_back(Line('1', 0, "\x05"));                           // no header
    texts.push_back(Line('0', 0, "RVK40"));                          // no data
    texts.push_back(Line('3', 0xFFFFFF00, "\x05"));                  // beyond the image bound
    texts.push_back("");                                             // nothing
    texts.push_back(Line('1', 0, "\x05") + "S1 not a record\n");     // refused line
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const std::string path = WriteFile(scratch.Path("f" + std::to_string(i) + ".mot"), texts[i]);
        CSRecordList list;
        const int loaded = list.LoadFile(path);
        for (EquipmentModel row = 0; row < kEquipmentCount; ++row) {
            if (GetFirmwareKind(row) != FirmwareKind::SRecord)
                continue;
            SCOPED_TRACE(path + " for " + GetEquipmentName(row));
            const SRecordJudgement judged = JudgeSRecords(loaded, list, row, path);
            desktop.boxes.clear();
            const OpenResult opened = COpenCommand(row, path).Run();
            EXPECT_EQ(SRecordFileStatus(judged), opened.StatusLine());
            EXPECT_EQ(SRecordFileLoads(judged), opened.IsLoaded());
            EXPECT_EQ(judged.box.empty() ? std::vector<std::string>{} : std::vector<std::string>{judged.box},
                      desktop.boxes);
            if (opened.IsLoaded()) {
                EXPECT_EQ(judged.name, opened.firmwareName);
                EXPECT_EQ(judged.nImageSize, opened.image.size());
            }
        }
    }
}

// Download's first check, which `info` reports, is the one the command runs: it
// refuses before any port opens exactly where the shared check says it does.
TEST(OpenRules, DownloadsModelCheckIsTheSharedOne)
{
    CScratchFolder scratch;
    CBoxRecorder desktop;
    const CThreadDesktopScope scope(&desktop);
    // COM1 on this thread is a path that does not exist: an accepted check ends
    // where the port fails to open.
    const CThreadPortTable ports;
    SetPortDevice(1, scratch.Path("no-port"));
    const std::vector<BYTE> image{1, 2, 3};
    const std::vector<std::string> files;
    for (const char* name : kHeaders) {
        for (EquipmentModel row = 0; row < kEquipmentCount; ++row) {
            SCOPED_TRACE(std::string(name) + " for " + GetEquipmentName(row));
            const FirmwareModelCheck check = CheckFirmwareModel(name, row);
            DownloadSettings settings;
            settings.row = row;
            settings.answer = AnswerPolicy::No;
            settings.comm.port = 1;
            const std::string firmwareName = name;
            desktop.boxes.clear();
            const DownloadResult result = CDownloadCommand(settings, {image, firmwareName, 0, files}).Run();
            EXPECT_EQ(result.outcome, check.bAccepted ? DownloadOutcome::PortFailed : DownloadOutcome::Refused);
            if (!check.bAccepted) {
                EXPECT_EQ(result.status, check.status);
                EXPECT_EQ(desktop.boxes, std::vector<std::string>{check.box});
            }
        }
    }
}

TEST(OpenRules, OpenSaysWhetherTheFileHoldsAnEndRecord)
{
    CScratchFolder scratch;
    CBoxRecorder desktop;
    const CThreadDesktopScope scope(&desktop);
    const std::string data = Line('1', 0, "\x05");
    const std::string app = Line('0', 0, "RVK200") + Line('1', 0x1000, "\x05");
    const std::string package = scratch.Path("cut.fw");
    {
        CPackageBuilder zip(package);
        zip.AddFile("App.mot", app);
        zip.Close();
    }
    std::string image = "\x00\x01\x02\x03"
                        "DLE7xx";
    image.resize(10);
    struct Case
    {
        EquipmentModel row;
        std::string path;
        std::optional<bool> hasEnd;
    };
    const Case cases[] = {
        {Equipment::RVK40, WriteFile(scratch.Path("s9.mot"), data + Line('9', 0, "")), true},
        {Equipment::RVK40, WriteFile(scratch.Path("s7.mot"), Line('3', 0, "\x05") + Line('7', 0, "")), true},
        {Equipment::RVK40, WriteFile(scratch.Path("cut.mot"), data), false},
        // Refused for its header, read all the same.
        {Equipment::MXT40, WriteFile(scratch.Path("other.mot"), Line('0', 0, "RVK40") + data), false},
        {Equipment::RVK40, WriteFile(scratch.Path("bad.mot"), data + "junk\n"), std::nullopt},
        {Equipment::RVK200, package, false},
        {Equipment::DLE07, WriteFile(scratch.Path("x.bin"), image), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const OpenResult opened = COpenCommand(c.row, c.path).Run();
        EXPECT_EQ(opened.hasEndRecord, c.hasEnd);
    }
}
