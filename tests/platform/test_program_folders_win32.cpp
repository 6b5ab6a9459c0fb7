#include "platform/ProgramFolders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {
class ProgramFoldersTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (const char* name : {"APPDATA", "LOCALAPPDATA"})
            if (const char* v = std::getenv(name))
                m_saved.emplace_back(name, v);
    }
    void TearDown() override
    {
        // An empty value removes a variable on Windows, so one that was not saved in SetUp ends up
        // unset.
        _putenv_s("APPDATA", "");
        _putenv_s("LOCALAPPDATA", "");
        for (auto& [name, value] : m_saved)
            _putenv_s(name.c_str(), value.c_str());
    }
    std::vector<std::pair<std::string, std::string>> m_saved;
};
}

// The profile roams with the user; the workspaces stay on the machine.
TEST_F(ProgramFoldersTest, ProfileInAppDataWorkspacesInLocalAppData)
{
    _putenv_s("APPDATA", "C:\\Users\\tech\\AppData\\Roaming");
    // The trailing backslash here must not become a double slash before Brisel.
    _putenv_s("LOCALAPPDATA", "C:\\Users\\tech\\AppData\\Local\\");
    EXPECT_EQ(GetProfilePath(), "C:/Users/tech/AppData/Roaming/Brisel/Brisel.INI");
    EXPECT_EQ(GetConfigFolder(), "C:/Users/tech/AppData/Roaming/Brisel");
    EXPECT_EQ(GetCacheFolder(), "C:/Users/tech/AppData/Local/Brisel");
}

// A variable that is missing or relative does not decide: the system's known folder does.
TEST_F(ProgramFoldersTest, WithoutUsableVariablesTheKnownFoldersAnswer)
{
    for (const char* value : {"", "relative\\folder"}) {
        SCOPED_TRACE(value);
        _putenv_s("APPDATA", value);
        _putenv_s("LOCALAPPDATA", value);
        for (const std::string& folder : {GetConfigFolder(), GetCacheFolder()}) {
            // An assertion, because size() - 7 below would wrap around on a shorter string.
            ASSERT_GT(folder.size(), 10u) << folder;
            EXPECT_EQ(folder[1], ':') << folder;
            EXPECT_EQ(folder.find('\\'), std::string::npos) << folder;
            EXPECT_EQ(folder.find("relative"), std::string::npos) << folder;
            EXPECT_EQ(folder.substr(folder.size() - 7), "/Brisel");
        }
    }
}

// The folders of a user whose name the system's code page may not hold come back
// as UTF-8, as every path of the program is held.
TEST_F(ProgramFoldersTest, AUserNameInAnyScriptComesBackAsUtf8)
{
    _wputenv_s(L"APPDATA", L"C:\\Users\\J\u00F6rg \u0141\u00F3d\u017A\\AppData\\Roaming");
    _wputenv_s(L"LOCALAPPDATA", L"C:\\Users\\\u65E5\u672C \u03A9\\AppData\\Local");
    EXPECT_EQ(GetConfigFolder(), "C:/Users/Jörg Łódź/AppData/Roaming/Brisel");
    EXPECT_EQ(GetProfilePath(), "C:/Users/Jörg Łódź/AppData/Roaming/Brisel/Brisel.INI");
    EXPECT_EQ(GetCacheFolder(), "C:/Users/日本 Ω/AppData/Local/Brisel");
}
