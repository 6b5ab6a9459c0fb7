// Several brisel-cli instances at once, as on a production line with a drive on
// each port: every instance unpacks into a workspace of its own, so each drive
// receives exactly the files of the package its instance opened.
//
// BRISEL_PARALLEL_ROUNDS=20 runs the parallel downloads 20 times over (default 3).

#include "CPackageBuilder.h"
#include "CScratchFolder.h"
#include "common/CliProcessTest.h"
#include "common/SRecordText.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <thread>

namespace fs = std::filesystem;
using clitest::Slurp;

namespace {
constexpr unsigned kRevision = 0x0204;

std::string Pattern(std::size_t size, unsigned seed)
{
    std::string s(size, '\0');
    std::uint32_t x = seed * 2654435761u + 1;
    for (char& c : s) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 16);
    }
    return s;
}

// The image of a package for RVK200, carrying the revision its drive reports.
std::string PackageImage(unsigned seed)
{
    std::string image = Pattern(3000, seed);
    image[2044] = static_cast<char>(kRevision >> 8);
    image[2045] = static_cast<char>(kRevision & 0xFF);
    return image;
}

std::string MotOf(const std::string& header, const std::string& image)
{
    std::string text = srec::Line('0', 0, 2, header);
    for (std::size_t at = 0; at < image.size(); at += 32)
        text += srec::Line('3', 0x1000 + static_cast<unsigned>(at), 4, image.substr(at, 32));
    return text + srec::Line('7', 0, 4, "");
}

// A package and what a drive must hold after it was downloaded: file number to bytes.
struct Package
{
    std::string path;
    std::map<std::string, std::string> received;
};

pid_t Spawn(const std::vector<std::string>& args, const std::string& out, const std::string& err)
{
    return clitest::Spawn(args, {.out = out, .err = err});
}

using clitest::WaitExit;
using clitest::LastLine;

class CliInstances : public ::testing::Test
{
protected:
    CScratchFolder m_scratch;
    std::vector<pid_t> m_sims;

    void SetUp() override
    {
        ::setenv("XDG_CONFIG_HOME", m_scratch.Path("config").c_str(), 1);
        ::setenv("HOME", m_scratch.Path("home").c_str(), 1);
    }
    void TearDown() override
    {
        for (pid_t pid : m_sims) {
            ::kill(pid, SIGTERM);
            WaitExit(pid);
        }
    }

    // A paced drive, so a download lasts long enough for the others to start meanwhile.
    std::string StartDrive(const std::string& name, const std::string& filesOut)
    {
        fs::create_directories(filesOut);
        const std::string out = m_scratch.Path(name + ".out");
        const pid_t pid = Spawn({clitest::kSim, "--model", "RVK200", "--revision", std::to_string(kRevision),
                                 "--pace", "38400", "--files-out", filesOut},
                                out, m_scratch.Path(name + ".err"));
        EXPECT_GT(pid, 0);
        m_sims.push_back(pid);
        if (std::string device = clitest::WaitReady(out); !device.empty())
            return device;
        ADD_FAILURE() << "the drive did not start";
        return {};
    }
    // Ends the drives, which then write the files they received.
    void StopDrives()
    {
        for (pid_t pid : m_sims) {
            ::kill(pid, SIGTERM);
            EXPECT_EQ(WaitExit(pid), 0);
        }
        m_sims.clear();
    }

    // Same member names in both packages where they can be, so a file taken from
    // the wrong workspace looks right by its name.
    Package MakePackage(const std::string& name, unsigned seed, const std::string& ownFile)
    {
        Package p;
        p.path = m_scratch.Path(name + ".fw");
        const std::string image = PackageImage(seed);
        const std::string param = Pattern(700 + seed, seed + 1);
        const std::string own = Pattern(400 + seed, seed + 2);
        CPackageBuilder zip(p.path);
        zip.AddFile("Firmware/RVK200.mot", MotOf("RVK200", image))
            .AddFile("Firmware/PARAM1.BIN", param)
            .AddFile(ownFile, own);
        zip.Close();
        p.received["125.bin"] = image;
        p.received["1.bin"] = param;
        p.received[std::to_string(std::stoi(ownFile.substr(ownFile.find_first_of("0123456789")))) + ".bin"] = own;
        return p;
    }

    static std::map<std::string, std::string> Received(const std::string& folder)
    {
        std::map<std::string, std::string> files;
        for (const auto& entry : fs::directory_iterator(folder))
            files[entry.path().filename().string()] = ReadWholeFile(entry.path().string());
        return files;
    }

    std::vector<std::string> Workspaces() const
    {
        std::vector<std::string> names;
        std::error_code ec;
        for (fs::directory_iterator it(m_scratch.Path("cache/brisel"), ec), end; !ec && it != end; it.increment(ec))
            names.push_back(it->path().filename().string());
        return names;
    }
};
}

TEST_F(CliInstances, ParallelPackageDownloadsEachDeliverTheirOwnFiles)
{
    const Package a = MakePackage("a", 11, "Firmware/TABLE2.BIN");
    const Package b = MakePackage("b", 29, "Firmware/EXTRA3.BIN");
    const Package c = MakePackage("c", 47, "Firmware/OTHER4.BIN");

    // Left by an instance that died: the first start-up removes it.
    fs::create_directories(m_scratch.Path("cache/brisel/TEMP-dead01/Firmware"));
    WriteWholeFile(m_scratch.Path("cache/brisel/TEMP-dead01/Firmware/PARAM1.BIN"), "stale");

    const char* rounds = std::getenv("BRISEL_PARALLEL_ROUNDS");
    const int nRounds = rounds ? std::max(1, std::atoi(rounds)) : 3;
    for (int round = 0; round < nRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round + 1));
        const std::string filesA = m_scratch.Path("round" + std::to_string(round) + "/a");
        const std::string filesB = m_scratch.Path("round" + std::to_string(round) + "/b");
        const std::string portA = StartDrive("a", filesA);
        const std::string portB = StartDrive("b", filesB);
        ASSERT_FALSE(portA.empty() || portB.empty());

        const auto Download = [&](const std::string& port, const Package& p, const std::string& name) {
            return Spawn({clitest::kCli, "download", "--model", "RVK200", "--port", port, "--yes", p.path},
                         m_scratch.Path(name + ".cli.out"), m_scratch.Path(name + ".cli.err"));
        };
        const auto start = std::chrono::steady_clock::now();
        const pid_t cliA = Download(portA, a, "a");
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const pid_t cliB = Download(portB, b, "b");
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // A third instance opening another package meanwhile.
        const pid_t open = Spawn({clitest::kCli, "open", "--model", "RVK200", c.path}, m_scratch.Path("c.cli.out"),
                                 m_scratch.Path("c.cli.err"));
        EXPECT_EQ(WaitExit(open), 0) << Slurp(m_scratch.Path("c.cli.err"));
        EXPECT_EQ(LastLine(Slurp(m_scratch.Path("c.cli.out"))), "Ready to download!");
        // Both downloads were still running: the open came in the middle of them.
        int status = 0;
        EXPECT_EQ(::waitpid(cliA, &status, WNOHANG), 0) << "download a ended before the other instances ran";
        EXPECT_EQ(WaitExit(cliA), 0) << Slurp(m_scratch.Path("a.cli.err"));
        EXPECT_EQ(WaitExit(cliB), 0) << Slurp(m_scratch.Path("b.cli.err"));
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(LastLine(Slurp(m_scratch.Path("a.cli.out"))), "Success on download!");
        EXPECT_EQ(LastLine(Slurp(m_scratch.Path("b.cli.out"))), "Success on download!");
        StopDrives();

        EXPECT_TRUE(Received(filesA) == a.received) << "drive a got other files (" << seconds << " s)";
        EXPECT_TRUE(Received(filesB) == b.received) << "drive b got other files (" << seconds << " s)";
        EXPECT_EQ(Workspaces(), std::vector<std::string>{}) << "a workspace was left behind";
        if (HasFailure())
            break;
    }
}
