// A profile written by two programs at once: each write reads the file again under
// the writers' lock and makes only its own changes there.

#include "app/CProfileFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <barrier>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

class ProfileMerge : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/brisel-merge-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_root = pattern;
        m_path = m_root + "/Brisel.INI";
    }
    void TearDown() override { fs::remove_all(m_root); }

    void Store(const std::string& text) const { std::ofstream(m_path, std::ios::binary) << text; }
    std::string Stored() const
    {
        std::ifstream in(m_path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::vector<std::string> Names() const
    {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(m_root))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    std::string m_root;
    std::string m_path;
};

// Each case: the file this writer loads ("" with `missing`: none), the file another
// writer leaves before this one saves, this writer's changes, and the file then.
struct MergeCase
{
    const char* what;
    const char* loaded;
    const char* other;
    std::function<void(CProfileFile&)> change;
    const char* written;
};

const MergeCase kMerges[] = {
    {"a key this writer did not change keeps the other's value", "[S]\nA=1\nB=1\n", "[S]\nA=1\nB=2\n",
     [](CProfileFile& p) { p.SetValue("S", "A", "9"); }, "[S]\nA=9\nB=2\n"},
    {"a key it changed wins over the other's change", "[S]\nA=1\n", "[S]\nA=2\n",
     [](CProfileFile& p) { p.SetValue("S", "A", "9"); }, "[S]\nA=9\n"},
    {"a key set to the value it read keeps the other's", "[S]\nA=1\n", "[S]\nA=2\n",
     [](CProfileFile& p) { p.SetValue("s", "a", "1"); }, "[S]\nA=2\n"},
    {"a key set to the value it read comes back where the other removed it", "[S]\nA=1\nB=1\n", "[S]\nB=2\n",
     [](CProfileFile& p) { p.SetValue("S", "A", "1"); }, "[S]\nB=2\nA=1\n"},
    {"a key it removed goes, the other's duplicates with it", "[S]\nA=1\nB=1\n", "[S]\nA=2\nB=2\nA=3\n",
     [](CProfileFile& p) { p.RemoveValue("S", "A"); }, "[S]\nB=2\n"},
    {"a key it removed that the other removed too", "[S]\nA=1\nB=1\n", "[S]\nB=2\n",
     [](CProfileFile& p) { p.RemoveValue("S", "A"); }, "[S]\nB=2\n"},
    {"a key it removed and then set again is set", "[S]\nA=1\n", "[S]\nA=2\nA=3\n",
     [](CProfileFile& p) {
         p.RemoveValue("S", "A");
         p.SetValue("S", "A", "1");
     },
     "[S]\nA=1\n"},
    {"a value added where missing yields to the other's", "[S]\nA=1\n", "[S]\nA=1\n[P]\nCOM1=/dev/ttyUSB3\n",
     [](CProfileFile& p) { p.SetValueIfMissing("P", "COM1", "/dev/ttyS0"); }, "[S]\nA=1\n[P]\nCOM1=/dev/ttyUSB3\n"},
    {"a value added where still missing is added", "[S]\nA=1\n", "[S]\nA=2\n",
     [](CProfileFile& p) { p.SetValueIfMissing("P", "COM1", "/dev/ttyS0"); }, "[S]\nA=2\n\n[P]\nCOM1=/dev/ttyS0\n"},
    {"a value there when read is not put back where the other removed it", "[P]\nCOM1=/dev/ttyUSB3\nCOM2=x\n",
     "[P]\nCOM2=x\n",
     [](CProfileFile& p) {
         p.SetValueIfMissing("P", "COM1", "/dev/ttyUSB3");
         p.SetValue("P", "COM2", "y");
     },
     "[P]\nCOM2=y\n"},
    {"the other's sections, comments and line ends stay", "[S]\r\nA=1\r\n", "; note\r\n[S]\r\nA=1\r\n[T]\r\nK=v\r\n",
     [](CProfileFile& p) { p.SetValue("S", "B", "2"); }, "; note\r\n[S]\r\nA=1\r\nB=2\r\n[T]\r\nK=v\r\n"},
    {"a file the other created meanwhile is kept", nullptr, "[X]\nY=1\n",
     [](CProfileFile& p) {
         p.SetValue("S", "A", "1");
         p.SetValueIfMissing("P", "COM1", "/dev/ttyS0");
     },
     "[X]\nY=1\n\n[S]\nA=1\n\n[P]\nCOM1=/dev/ttyS0\n"},
    {"a file the other removed meanwhile gets this writer's keys", "[S]\nA=1\nB=1\n", nullptr,
     [](CProfileFile& p) {
         p.SetValue("S", "A", "1");
         p.SetValue("S", "B", "2");
     },
     "[S]\nA=1\nB=2\n"},
};

TEST_F(ProfileMerge, AWriteMakesOnlyItsOwnChangesToWhatTheFileHoldsThen)
{
    for (const MergeCase& c : kMerges) {
        SCOPED_TRACE(c.what);
        fs::remove(m_path);
        if (c.loaded)
            Store(c.loaded);
        CProfileFile mine;
        ASSERT_NE(mine.Load(m_path), CProfileFile::State::Unusable);
        c.change(mine);
        fs::remove(m_path);
        if (c.other)
            Store(c.other);
        EXPECT_TRUE(mine.Save());
        EXPECT_EQ(Stored(), c.written);
        EXPECT_EQ(mine.GetText(), c.written) << "the object holds what was written";
        EXPECT_EQ(Names(), std::vector<std::string>{"Brisel.INI"}) << "the lock file goes with the lock";
    }
}

// Saved twice, an object makes its changes once: the second save has none left, and
// what another writer did in between stays.
TEST_F(ProfileMerge, ASecondSaveDoesNotRepeatTheFirst)
{
    Store("[S]\nA=1\n");
    CProfileFile mine;
    mine.Load(m_path);
    mine.SetValue("S", "A", "2");
    ASSERT_TRUE(mine.Save());
    Store("[S]\nA=3\n");
    mine.SetValue("S", "B", "1");
    ASSERT_TRUE(mine.Save());
    EXPECT_EQ(Stored(), "[S]\nA=3\nB=1\n");
}

// What the other writer leaves is no profile this program may replace, or something
// sits at the lock file's name: nothing is written, nothing is left or removed.
TEST_F(ProfileMerge, NothingIsWrittenWhenTheFileOrTheLockCannotBeHad)
{
    struct Case
    {
        const char* what;
        std::function<void(const std::string& path)> spoil;
        std::function<bool(const std::string& path)> left;
    };
    const Case cases[] = {
        {"the file now holds a NUL byte",
         [](const std::string& p) { std::ofstream(p, std::ios::binary) << std::string("[S]\nA=2\0", 8); },
         [](const std::string& p) { return fs::file_size(p) == 8; }},
        {"the file is now a folder",
         [](const std::string& p) {
             fs::remove(p);
             fs::create_directory(p);
         },
         [](const std::string& p) { return fs::is_directory(p); }},
        {"a link at the lock's name", [](const std::string& p) { fs::create_symlink(p + ".elsewhere", p + ".lock"); },
         [](const std::string& p) {
             return fs::is_symlink(p + ".lock") && !fs::exists(p + ".elsewhere") && fs::file_size(p) == 8;
         }},
        {"a FIFO at the lock's name", [](const std::string& p) { ASSERT_EQ(::mkfifo((p + ".lock").c_str(), 0600), 0); },
         [](const std::string& p) { return fs::is_fifo(p + ".lock") && fs::file_size(p) == 8; }},
        {"a folder at the lock's name", [](const std::string& p) { fs::create_directory(p + ".lock"); },
         [](const std::string& p) { return fs::is_directory(p + ".lock") && fs::file_size(p) == 8; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(m_root);
        fs::create_directory(m_root);
        Store("[S]\nA=1\n");
        CProfileFile mine;
        mine.Load(m_path);
        mine.SetValue("S", "A", "9");
        c.spoil(m_path);
        const std::vector<std::string> before = Names();
        EXPECT_FALSE(mine.Save());
        EXPECT_TRUE(c.left(m_path));
        EXPECT_EQ(Names(), before);
    }
}

// A writer that was killed while it held the lock leaves its lock file: the next one
// takes it, and removes it when done.
TEST_F(ProfileMerge, ALockFileLeftBehindIsTakenAndRemoved)
{
    Store("[S]\nA=1\n");
    std::ofstream(m_path + ".lock") << "";
    CProfileFile mine;
    mine.Load(m_path);
    mine.SetValue("S", "A", "2");
    EXPECT_TRUE(mine.Save());
    EXPECT_EQ(Stored(), "[S]\nA=2\n");
    EXPECT_EQ(Names(), std::vector<std::string>{"Brisel.INI"});
}

// While another program holds the lock, a write waits; once it is let go the write
// goes ahead, the other's change kept.
TEST_F(ProfileMerge, AWriteWaitsForTheHolderOfTheLock)
{
    Store("[S]\nA=1\n");
    CProfileFile mine;
    mine.Load(m_path);
    mine.SetValue("S", "B", "2");

    const int fd = ::open((m_path + ".lock").c_str(), O_RDONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    bool saved = false;
    std::thread writer([&] { saved = mine.Save(); });
    // The other program's write, made while it holds the lock.
    Store("[S]\nA=7\n");
    ::unlink((m_path + ".lock").c_str());
    ::close(fd);
    writer.join();
    EXPECT_TRUE(saved);
    EXPECT_EQ(Stored(), "[S]\nA=7\nB=2\n");
}

// Threads of one program, each with a profile object read before any of them writes:
// every key each one set is there at the end.
TEST_F(ProfileMerge, WritersInThreadsKeepEveryKey)
{
    constexpr int kWriters = 8;
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        Store("[S]\nKeep=1\n");
        std::barrier loaded(kWriters);
        std::vector<std::thread> writers;
        std::vector<char> saved(kWriters, 0);
        for (int i = 0; i < kWriters; ++i)
            writers.emplace_back([&, i] {
                CProfileFile mine;
                mine.Load(m_path);
                mine.SetValue("S", "K" + std::to_string(i), std::to_string(i));
                loaded.arrive_and_wait();
                saved[static_cast<std::size_t>(i)] = mine.Save();
            });
        for (std::thread& t : writers)
            t.join();
        CProfileFile result;
        ASSERT_EQ(result.Load(m_path), CProfileFile::State::Loaded);
        EXPECT_EQ(result.GetValue("S", "Keep"), "1");
        for (int i = 0; i < kWriters; ++i) {
            EXPECT_TRUE(saved[static_cast<std::size_t>(i)]);
            EXPECT_EQ(result.GetValue("S", "K" + std::to_string(i)), std::to_string(i));
        }
        EXPECT_EQ(Names(), std::vector<std::string>{"Brisel.INI"});
    }
}

}  // namespace
