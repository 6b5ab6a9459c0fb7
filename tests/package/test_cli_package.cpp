// brisel-cli on a package made by the common `zip` tool, as a production line
// would run it.

#include "CPackageBuilder.h"
#include "CScratchFolder.h"
#include "common/SRecordText.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <sys/wait.h>

namespace fs = std::filesystem;

namespace {
// Addresses are always two bytes here and lines end in a bare line feed.
std::string Record(char type, unsigned address, const std::string& data)
{
    return srec::Line(type, address, 2, data, "\n");
}

// nExit stays -1 when the shell could not be started, and is also -1 when it did not exit
// normally, so neither can pass for a real exit code.
struct CliResult
{
    int nExit = -1;
    std::vector<std::string> lines;  // stdout
};

CliResult RunCli(const CScratchFolder& scratch, const std::string& arguments)
{
    CliResult result;
    const std::string command = "XDG_CONFIG_HOME='" + scratch.Path("config") + "' '" + BRISEL_CLI_PATH + "' " +
                                arguments + " 2>'" + scratch.Path("cli.err") + "'";
    std::FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return result;
    std::string out;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        out.append(buffer, n);
    const int status = pclose(pipe);
    result.nExit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        result.lines.push_back(line);
    return result;
}
}

TEST(CliPackage, ListsTheTransferListAndWritesTheImage)
{
    CScratchFolder scratch;
    const std::string tree = scratch.Path("tree");
    const std::string code = "\x10\x20\x30\x40";
    for (const auto& [relative, bytes] : std::vector<std::pair<std::string, std::string>>{
             {"Firmware/RVK200/App_RVK200.mot", Record('0', 0, "RVK200 V3") + Record('1', 0x1000, code) +
                                                    Record('1', 0x1006, "\xAA") + Record('9', 0, "")},
             {"Firmware/RVK201/App_RVK201.mot", Record('0', 0, "RVK201 V3") + Record('1', 0x1000, "\x01")},
             {"Firmware/RVK201/extra.bin", "201"},
             {"Firmware/common/Param3.bin", "params"},
             {"Firmware/common/boot.BIN", "boot"},
             {"notes.txt", "notes"},
         }) {
        fs::create_directories(fs::path(tree + "/" + relative).parent_path());
        WriteWholeFile(tree + "/" + relative, bytes);
    }
    const std::string package = scratch.Path("Firmware Package.fw");
    // zip runs from inside the tree so that members are stored relative to it, as "Firmware/..."
    // and not with the scratch path in front.
    ASSERT_EQ(std::system(("cd '" + tree + "' && zip -q -r '" + package + "' Firmware notes.txt").c_str()), 0)
        << "the zip tool is needed";

    const std::string image = scratch.Path("image.bin");
    const CliResult r = RunCli(scratch, "open --model rvk200 '" + package + "' --list-files --image '" + image + "'");
    EXPECT_EQ(r.nExit, 0);
    // Each instance names its workspace afresh: TEMP- and six characters.
    ASSERT_FALSE(r.lines.empty());
    // The workspace name differs per run, so its text is cut from the first output line. The
    // sample name "TEMP-123456/" only supplies the length of the prefix.
    const std::string w = r.lines.front().substr(0, scratch.Path("cache/brisel/TEMP-123456/").size());
    EXPECT_TRUE(w.starts_with(scratch.Path("cache/brisel/TEMP-")) && w.ends_with("/")) << w;
    // The RVK201 files and the S-record file itself are absent. Names sort without regard to case,
    // so boot.BIN precedes Param3.bin, and the generated image comes last.
    const std::vector<std::string> expected = {
        w + "Firmware/common/boot.BIN", w + "Firmware/common/Param3.bin", w + "notes.txt",
        w + "Firmware/RVK200/$FILE125.BIN", "Ready to download!",
    };
    ASSERT_GE(r.lines.size(), expected.size());
    // Just the last five lines are compared, which lets the program print other lines before the
    // list.
    EXPECT_EQ(std::vector<std::string>(r.lines.end() - static_cast<std::ptrdiff_t>(expected.size()), r.lines.end()),
              expected);
    // The code fills 0x1000 to 0x1003 and the next record starts at 0x1006, so the two unwritten
    // bytes at 0x1004 and 0x1005 read as 0xFF.
    EXPECT_EQ(ReadWholeFile(image), code + "\xFF\xFF\xAA");
}

TEST(CliPackage, OpensZip64PackagesAndRefusesNamesThatForgeLines)
{
    CScratchFolder scratch;
    const std::string tree = scratch.Path("tree");
    fs::create_directories(tree + "/Firmware");
    WriteWholeFile(tree + "/Firmware/App.mot", Record('0', 0, "RVK200 V4") + Record('1', 0x1000, "\x5A\xA5"));
    WriteWholeFile(tree + "/Firmware/Param.bin", "params");
    const std::string zip64 = scratch.Path("zip64.fw");
    ASSERT_TRUE(ZipWithTool(zip64, tree, "-fz")) << "the zip tool is needed";
    const std::string image = scratch.Path("image.bin");
    CliResult r = RunCli(scratch, "open --model rvk200 '" + zip64 + "' --list-files --image '" + image + "'");
    EXPECT_EQ(r.nExit, 0);
    ASSERT_GE(r.lines.size(), 3u);
    EXPECT_TRUE(r.lines[r.lines.size() - 3].ends_with("/Firmware/Param.bin"));
    EXPECT_TRUE(r.lines[r.lines.size() - 2].ends_with("/Firmware/$FILE125.BIN"));
    EXPECT_EQ(r.lines.back(), "Ready to download!");
    EXPECT_EQ(ReadWholeFile(image), "\x5A\xA5");

    const std::string forged = scratch.Path("forged.fw");
    {
        // Printed raw, the second name would put "/etc/shadow" on a line of its own, looking like
        // another file in the list. The package must be refused before any of that reaches stdout.
        CPackageBuilder zip(forged);
        zip.AddFile("App.mot", Record('0', 0, "RVK200 V4") + Record('1', 0x1000, "\x01"))
            .AddFile("x\n/etc/shadow", "forged");
        zip.Close();
    }
    r = RunCli(scratch, "open --model rvk200 '" + forged + "' --list-files");
    EXPECT_EQ(r.nExit, 1);
    ASSERT_FALSE(r.lines.empty());
    EXPECT_EQ(r.lines.back(), "Fail on read firmware!");
    for (const std::string& line : r.lines)
        EXPECT_EQ(line.find("/etc/shadow"), std::string::npos) << line;
}
