// The README's "Production station" walk-through, run as it is written: its shell
// lines between the section's markers, in a folder of their own, against simulated
// drives, with a barcode scanner's lines on standard input.
#include "common/CliProcessTest.h"
#include "common/JsonValue.h"

#include <chrono>
#include <csignal>
#include <map>
#include <sstream>
#include <thread>

namespace {
using clitest::Result;
using clitest::Slurp;

// The indented lines (the examples) between <!-- NAME --> and <!-- /NAME -->, without
// their indentation.
std::string ShellExamples(const std::string& readme, const std::string& name)
{
    const std::string open = "<!-- " + name + " -->", close = "<!-- /" + name + " -->";
    const std::size_t from = readme.find(open), to = readme.find(close);
    if (from == std::string::npos || to == std::string::npos || to < from)
        return {};
    std::istringstream in(readme.substr(from, to - from));
    std::string script;
    for (std::string line; std::getline(in, line);)
        if (line.rfind("    ", 0) == 0)
            script += line.substr(4) + "\n";
    return script;
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

class Readme : public clitest::CCliProcessTest
{
};

TEST_F(Readme, ProductionStation)
{
    const std::string script = ShellExamples(Slurp(BRISEL_SOURCE_DIR "/README.md"), "production-station");
    ASSERT_NE(script.find("brisel-cli download"), std::string::npos) << "the section's markers are gone";
    const Result help = Run({"download", "--help"});
    if (help.out.find("--label") == std::string::npos)
        GTEST_SKIP() << "download takes no --label yet";

    const std::string dir = m_root + "/station";
    std::filesystem::create_directories(dir);
    std::filesystem::copy_file(BRISEL_SOURCE_DIR "/samples/RVK40-demo.mot", dir + "/firmware.mot");
    std::string scanned;
    for (int i = 1; i <= 8; ++i)
        scanned += "SN-000" + std::to_string(i) + "\n";
    std::ofstream(m_root + "/scanner.txt") << scanned;

    const std::string path = "export PATH=" BRISEL_BINARY_DIR "/src/cli:" BRISEL_BINARY_DIR "/sim:\"$PATH\"\n";
    const std::string out = m_root + "/script.out", err = m_root + "/script.err";
    // In a session of its own, so whatever it leaves running goes with its group.
    const pid_t shell = clitest::Spawn({"/bin/bash", "-c", path + "cd \"$0\" || exit 99\n" + script, dir},
                                       {.in = m_root + "/scanner.txt", .out = out, .err = err}, true);
    ASSERT_GT(shell, 0);
    const int status = clitest::WaitExit(shell);
    ::kill(-shell, SIGTERM);
    // What the script left running (its drives) removes its own links as it ends:
    // the folder goes only once the whole group has.
    for (int i = 0; i < 1000 && ::kill(-shell, 0) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(status, 0) << Slurp(err);
    const std::string said = Slurp(out);
    EXPECT_NE(said.find("exit status 1\n"), std::string::npos) << said << Slurp(err);

    // Eight records of the first run, the sixth drive failed; then its second download.
    std::vector<jsontest::Value> records;
    for (const std::string& line : Lines(Slurp(dir + "/downloads.jsonl"))) {
        const std::optional<jsontest::Value> record = jsontest::Parse(line);
        ASSERT_TRUE(record) << line;
        records.push_back(*record);
    }
    ASSERT_EQ(records.size(), 9u) << Slurp(dir + "/downloads.jsonl");
    std::map<std::string, std::vector<std::string>> outcomes;  // by label, in order
    for (const jsontest::Value& r : records) {
        ASSERT_NE(r.Find("label"), nullptr);
        ASSERT_NE(r.Find("device"), nullptr);
        const std::string label = r.Find("label")->text;
        EXPECT_EQ(r.Find("device")->text, dir + "/drive" + label.substr(6)) << "each drive keeps its own label";
        outcomes[label].push_back(r.Find("outcome")->text);
    }
    ASSERT_EQ(outcomes.size(), 8u);
    for (const auto& [label, seen] : outcomes) {
        if (label == "SN-0006")
            EXPECT_EQ(seen, (std::vector<std::string>{"failed", "success"})) << label;
        else
            EXPECT_EQ(seen, std::vector<std::string>{"success"}) << label;
    }
    // The spreadsheet has a header and a row per record; the database the failure.
    // (made before the second run)
    EXPECT_EQ(Lines(Slurp(dir + "/downloads.csv")).size(), 9u);
    EXPECT_NE(said.find("SN-0006|failed|"), std::string::npos) << said;
    EXPECT_EQ(said.find("SN-0001|"), std::string::npos) << said;
}
} // namespace
