#include "platform/PathText.h"
#include "platform/ProgramFolders.h"

#include "firmware/FirmwareFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {
// Folder and file names as users write them, in several scripts.
const std::vector<std::string> kNames = {"Prüfung Ω", "Łódź", "日本", "Ελληνικά", "Jörg", "Café Ñ 😀"};

std::vector<std::string> NamesIn(const std::string& folder)
{
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(PathFromUtf8(folder)))
        names.push_back(Utf8FromPath(entry.path().filename()));
    return names;
}

// What the system itself was given as the name, on Windows in UTF-16.
void ExpectSystemName(const std::string& folder, const std::string& name)
{
#ifdef _WIN32
    // The UTF-16 name is what the system keeps; compared with the compiler's own
    // conversion of the same text.
    std::vector<std::wstring> native;
    for (const fs::directory_entry& entry : fs::directory_iterator(PathFromUtf8(folder)))
        native.push_back(entry.path().filename().wstring());
    ASSERT_EQ(native.size(), 1u);
    EXPECT_EQ(native[0], fs::path(std::u8string(name.begin(), name.end())).wstring());
#else
    const std::vector<std::string> names = NamesIn(folder);
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0], name);
#endif
}
}

TEST(PathText, NamesInEveryScriptGoToTheSystemAndBackUnchanged)
{
    for (const std::string& name : kNames) {
        SCOPED_TRACE(name);
        EXPECT_EQ(Utf8FromPath(PathFromUtf8(name)), name);
        EXPECT_EQ(Utf8FromPath(PathFromUtf8("C:/" + name + "/" + name + ".mot")), "C:/" + name + "/" + name + ".mot");
    }
    EXPECT_EQ(Utf8FromPath(PathFromUtf8("")), "");
}

TEST(PathText, FilesAreMadeFoundAndReadByTheirUtf8Names)
{
    for (const std::string& name : kNames) {
        SCOPED_TRACE(name);
        CTempFolder dir;
        const std::string folder = dir.Path() + "/" + name;
        ASSERT_TRUE(CreateFolders(folder + "/" + name));
        ExpectSystemName(dir.Path(), name);

        const std::string file = folder + "/" + name + ".bin";
        std::FILE* out = OpenFileUtf8(file, "wb");
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(std::fwrite("12345", 1, 5, out), 5u);
        EXPECT_EQ(std::fclose(out), 0);

        PathStatus status;
        ASSERT_EQ(StatUtf8(file, status), 0);
        EXPECT_TRUE(status.bRegular);
        EXPECT_EQ(status.nSize, 5u);
        ASSERT_EQ(StatUtf8(folder + "/" + name, status), 0);
        EXPECT_FALSE(status.bRegular);

        // The listed name names the same file again.
        std::vector<std::string> listed = NamesIn(folder);
        std::sort(listed.begin(), listed.end());
        ASSERT_EQ(listed, (std::vector<std::string>{name, name + ".bin"}));
        std::FILE* in = OpenFileUtf8(folder + "/" + listed[1], "rb");
        ASSERT_NE(in, nullptr);
        char text[8] = {};
        EXPECT_EQ(std::fread(text, 1, sizeof text, in), 5u);
        std::fclose(in);
        EXPECT_EQ(std::string(text), "12345");
    }
}

TEST(PathText, AMissingFileIsSaidAsStatSaysIt)
{
    CTempFolder dir;
    PathStatus status;
    EXPECT_EQ(StatUtf8(dir.Path() + "/Łódź/none.mot", status), ENOENT);
    errno = 0;
    EXPECT_EQ(OpenFileUtf8(dir.Path() + "/日本.mot", "rb"), nullptr);
    EXPECT_EQ(errno, ENOENT);
}

// A name another system's tool stored in its own code page is no UTF-8: it still
// names one file, found again by the same text and by the name listed.
TEST(PathText, TextThatIsNoUtf8StillNamesOneFile)
{
    for (const std::string& name : {std::string("Pr\xFC" "fung"), std::string("\xC3"), std::string("a\xE6\x97")}) {
        SCOPED_TRACE(name);
        CTempFolder dir;
        const std::string file = dir.Path() + "/" + name;
        std::FILE* out = OpenFileUtf8(file, "wb");
        ASSERT_NE(out, nullptr);
        std::fclose(out);
        PathStatus status;
        EXPECT_EQ(StatUtf8(file, status), 0);
        const std::vector<std::string> listed = NamesIn(dir.Path());
        ASSERT_EQ(listed.size(), 1u);
        EXPECT_EQ(StatUtf8(dir.Path() + "/" + listed[0], status), 0);
        EXPECT_TRUE(status.bRegular);
    }
}
