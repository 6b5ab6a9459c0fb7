// brisel-cli as a script sees it: exit status, the status text as the last line
// of stdout, box texts on stderr.
#include "../firmware/FirmwareFiles.h"
#include "common/CliProcessTest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <sys/wait.h>

namespace {
using clitest::LastLine;

// A status of -1 means that the command could not be started or did not exit by itself, for
// example because a signal ended it.
struct Result
{
    int status;
    std::string out;
    std::string err;
};

Result RunCli(const std::string& args, const CTempFolder& dir)
{
    // popen pipes only stdout, so stderr goes to a file. It lies in the test's folder and
    // therefore appears in any listing of it.
    const std::string errPath = dir.Path() + "/stderr.txt";
    // A home of its own: no profile or workspace of the user is read or touched.
    const std::string home = "HOME=" + dir.Path() + " XDG_CONFIG_HOME=" + dir.Path() + "/config XDG_CACHE_HOME=" +
                             dir.Path() + "/cache ";
    // The line is run by a shell, which takes the leading NAME=value words as the environment of
    // this one command. It also splits args at spaces, so paths passed in must not contain any.
    const std::string command =
        home + std::string(BRISEL_BINARY_DIR) + "/src/cli/brisel-cli " + args + " 2>" + errPath;
    Result r{-1, {}, {}};
    std::FILE* p = ::popen(command.c_str(), "r");
    if (!p)
        return r;
    char buf[4096];
    std::size_t n;
    // Reading to the end before pclose keeps the child from blocking on a full pipe or losing its
    // reader.
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        r.out.append(buf, n);
    const int st = ::pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    // pclose has waited for the child, so the error file is complete by now.
    std::ifstream e(errPath);
    r.err.assign(std::istreambuf_iterator<char>(e), std::istreambuf_iterator<char>());
    return r;
}

// Returns an empty string for a file that cannot be opened, so callers should check the size or
// the expected contents.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
}

TEST(Cli, OpenWritesTheImageThatObjcopyMakesWithFFGaps)
{
    CTempFolder dir;
    // S1, S2 and S3 records with gaps, and a header that needs normalising.
    const std::string mot = dir.Write("fw.mot", MakeHeader("rvk-40 demo.mot") + "\n" + MakeRecord('1', 0x10, {1, 2, 3}) +
                                                    "\n" + MakeRecord('2', 0x20, {4}) + "\n" +
                                                    MakeRecord('3', 0x100, {5, 6}) + "\nS9030000FC\n");
    // The model is given in lower case on purpose, so the command must find its row without regard
    // to case.
    const Result r = RunCli("open --model rvk40 " + mot + " --image " + dir.Path() + "/out.bin", dir);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(LastLine(r.out), "Ready to download!");
    // The header "rvk-40 demo.mot" is shown in upper case, without its hyphen and without the
    // closing "mot".
    EXPECT_NE(r.err.find("Firmware loaded to \"RVK40 DEMO.\""), std::string::npos);

    const std::string reference = dir.Path() + "/objcopy.bin";
    // Needs objcopy on the path; without it the test stops here, as there is nothing to compare
    // with.
    ASSERT_EQ(std::system(("objcopy -I srec -O binary --gap-fill 0xff " + mot + " " + reference).c_str()), 0);
    // objcopy starts at the lowest address; this model's image starts at 0.
    const std::string ours = ReadFile(dir.Path() + "/out.bin");
    // The last record puts two bytes at 0x100, so the image ends at 0x102. The first record starts
    // at 0x10, which leaves 16 bytes of 0xFF that objcopy's output lacks.
    ASSERT_EQ(ours.size(), 0x102u);
    EXPECT_EQ(ours.substr(0, 0x10), std::string(0x10, '\xFF'));
    EXPECT_EQ(ours.substr(0x10), ReadFile(reference));
}

TEST(Cli, RefusalsAndUsageErrorsHaveTheirExitStatus)
{
    CTempFolder dir;
    // A header of the sister model is refused although its name begins with the chosen one.
    const std::string xt = dir.Write("xt.mot", MakeHeader("RVK40XT") + "\n" + MakeRecord('1', 0, {1}) + "\n");
    Result r = RunCli("open --model RVK40 " + xt + " --image " + dir.Path() + "/no.bin", dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(LastLine(r.out), "Invalid firmware!");
    EXPECT_NE(r.err.find("but the hardware revision is not compatible."), std::string::npos);
    // A refused file must not leave an image behind.
    EXPECT_FALSE(std::ifstream(dir.Path() + "/no.bin").good());

    r = RunCli("open --model RVK40 " + dir.Path() + "/missing.mot", dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(dir.Path() + "/missing.mot was not found."), std::string::npos);

    // Status 2 is for a wrong call: an unknown model, no model at all, or an unknown command.
    // Status 1 above is for a file that was refused or not found.
    EXPECT_EQ(RunCli("open --model NOPE " + xt, dir).status, 2);
    EXPECT_EQ(RunCli("open " + xt, dir).status, 2);
    EXPECT_EQ(RunCli("frobnicate", dir).status, 2);
}

// A file that cannot be read ends the command with its box; the status line a script
// reads says the same, never an empty line.
TEST(Cli, AFileThatCannotBeReadEndsWithWhatFailed)
{
    CTempFolder dir;
    const std::string locked = dir.Write("locked.mot", MakeHeader("RVK40") + "\n" + MakeRecord('1', 0, {1}) + "\n");
    std::filesystem::permissions(locked, std::filesystem::perms::none);
    // Root can read the file whatever its mode, so the attempt itself decides whether the locked
    // cases are run.
    const bool unreadable = !std::ifstream(locked).good();  // not so for root
    struct Case
    {
        std::string args;
        std::string file;
    };
    const Case cases[] = {
        {"open --model RVK40 ", dir.Path() + "/missing.mot"},
        {"download --model RVK40 --port USB --no ", dir.Path() + "/missing.mot"},
        {"open --model DLE07 ", dir.Path() + "/missing.bin"},
        {"open --model RVK40 ", locked},
        {"download --model RVK40 --port USB --no ", locked},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args + c.file);
        if (c.file == locked && !unreadable)
            continue;
        const Result r = RunCli(c.args + c.file, dir);
        EXPECT_EQ(r.status, 1);
        // The last line must name the file, and the same line must also appear in full on stderr.
        // Comparing the two outputs with each other leaves the exact wording open.
        const std::string last = LastLine(r.out);
        EXPECT_NE(last.find(c.file), std::string::npos) << last;
        EXPECT_NE(r.err.find(last + "\n"), std::string::npos) << "the box's own text: " << r.err;
    }
    std::filesystem::permissions(locked, std::filesystem::perms::owner_all);
}

TEST(Cli, ModelsListsTheCatalogueInRowOrder)
{
    CTempFolder dir;
    const Result r = RunCli("models", dir);
    EXPECT_EQ(r.status, 0);
    // Row numbers are right-aligned to two places, hence the space before 2 and none before 10.
    EXPECT_NE(r.out.find(" 2  DLE07    binary image (.bin)\n"), std::string::npos);
    EXPECT_EQ(LastLine(r.out), "10  NQB800   package (.fw)");
}

TEST(Cli, ShippedSampleOpensForItsModel)
{
    CTempFolder dir;
    const Result r = RunCli(std::string("open --model RVK40 ") + BRISEL_SOURCE_DIR + "/samples/RVK40-demo.mot", dir);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(LastLine(r.out), "Ready to download!");
}

TEST(Cli, TheImageIsNeverWrittenThroughALink)
{
    CTempFolder dir;
    const std::string mot = std::string(BRISEL_SOURCE_DIR) + "/samples/RVK40-demo.mot";
    // Both links lead to this file, so a write that followed either of them would change its
    // contents.
    const std::string victim = dir.Write("victim.txt", "precious");
    const std::string out = dir.Path() + "/out.bin";
    // Planted under the name the image used to be written to first, and as the image itself.
    ASSERT_EQ(::symlink(victim.c_str(), (out + ".part").c_str()), 0);
    const std::string linked = dir.Path() + "/linked.bin";
    ASSERT_EQ(::symlink(victim.c_str(), linked.c_str()), 0);

    // The first run meets a link at out.bin.part, the second a link at the image's own name. Both
    // must succeed with a real file at the target.
    for (const std::string& target : {out, linked}) {
        const Result r = RunCli("open --model RVK40 " + mot + " --image " + target, dir);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(LastLine(r.out), "Ready to download!");
        EXPECT_EQ(ReadFile(victim), "precious");
        // symlink_status looks at the entry itself; following the link would report the victim,
        // which is also a regular file.
        EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(target))) << target;
        EXPECT_EQ(std::filesystem::file_size(target), 6144u);
    }
    // Nothing of the temporary files is left beside them.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    // out.bin.part is the planted link, still in its place, and stderr.txt comes from RunCli. The
    // exact list also shows that the run made no config or cache folder in its home.
    EXPECT_EQ(names, (std::vector<std::string>{"linked.bin", "out.bin", "out.bin.part", "stderr.txt", "victim.txt"}));
}

TEST(Cli, AnImageThatCannotBeWrittenIsNoSuccess)
{
    CTempFolder dir;
    const std::string mot = std::string(BRISEL_SOURCE_DIR) + "/samples/RVK40-demo.mot";
    std::filesystem::create_directory(dir.Path() + "/folder");
    const std::string fifo = dir.Path() + "/fifo";
    // Opening a FIFO for writing normally waits for a reader, and there is none here, so a command
    // that simply opened the target would hang.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Three ways to fail: the parent folder does not exist, the target is a folder, and the target
    // is not a regular file.
    for (const std::string& target : {dir.Path() + "/missing/out.bin", dir.Path() + "/folder", fifo}) {
        const Result r = RunCli("open --model RVK40 " + mot + " --image " + target, dir);
        EXPECT_EQ(r.status, 1) << target;
        // rfind with position 0 tests how the line begins. The reason after the colon is left
        // open.
        EXPECT_EQ(LastLine(r.out).rfind("Cannot write the image to " + target + ": ", 0), 0u) << r.out;
    }
    // No temporary file may be left inside the folder either.
    EXPECT_TRUE(std::filesystem::is_empty(dir.Path() + "/folder"));
    EXPECT_TRUE(std::filesystem::is_fifo(fifo)) << "a FIFO (or a device) is not replaced by the image";
}
