// The record appender on files of every system: what it takes, what it makes, and
// the line a cut write left behind.

#include "platform/AppendFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

namespace fs = std::filesystem;

namespace {
class AppendFileTest : public ::testing::Test
{
protected:
    fs::path m_folder;

    void SetUp() override
    {
        m_folder = fs::temp_directory_path() / ("brisel-append-" + std::to_string(std::random_device{}()));
        ASSERT_TRUE(fs::create_directory(m_folder));
    }
    void TearDown() override { fs::remove_all(m_folder); }

    std::string Path(const char* name) const { return (m_folder / name).string(); }
    static std::string Slurp(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    static void Write(const std::string& path, const std::string& bytes)
    {
        std::ofstream(path, std::ios::binary) << bytes;
    }
};

TEST_F(AppendFileTest, AMissingFileIsMadeAndLinesFollowEachOther)
{
    const std::string file = Path("records.jsonl");
    EXPECT_EQ(CheckAppendTarget(file), "");
    ASSERT_TRUE(fs::is_regular_file(file)) << "the check makes the file";
    EXPECT_EQ(fs::file_size(file), 0u);
    std::string error;
    ASSERT_TRUE(AppendWholeLine(file, "{\"n\":1}\n", error)) << error;
    ASSERT_TRUE(AppendWholeLine(file, "{\"n\":2}\n", error)) << error;
    EXPECT_EQ(Slurp(file), "{\"n\":1}\n{\"n\":2}\n");
}

// A file that ends inside a line (a writer cut short that could not take its bytes
// back) gets a line end before the next line, so that line can still be read.
TEST_F(AppendFileTest, TheNextLineStartsAfterACutOne)
{
    const struct
    {
        const char* before;
        const char* after;
    } cases[] = {
        {"", "{\"n\":2}\n"},
        {"{\"n\":1}\n", "{\"n\":1}\n{\"n\":2}\n"},
        {"{\"n\":1,\"pad\":\"aa", "{\"n\":1,\"pad\":\"aa\n{\"n\":2}\n"},
        {"{\"n\":1}\r", "{\"n\":1}\r\n{\"n\":2}\n"},
    };
    const std::string file = Path("records.jsonl");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.before);
        Write(file, c.before);
        std::string error;
        ASSERT_TRUE(AppendWholeLine(file, "{\"n\":2}\n", error)) << error;
        EXPECT_EQ(Slurp(file), c.after);
    }
}

TEST_F(AppendFileTest, AFolderIsRefusedAndLeftAsItWas)
{
    const std::string folder = Path("records");
    fs::create_directory(folder);
    EXPECT_NE(CheckAppendTarget(folder), "");
    std::string error;
    EXPECT_FALSE(AppendWholeLine(folder, "{}\n", error));
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_TRUE(fs::is_empty(folder));
}
}
