// The profile: first-run defaults, the platform's integer reading, the exact text
// written, the Ports and USB sections, and the atomic write.

#include "app/CDownloaderApp.h"
#include "platform/ProgramFolders.h"
#include "serial/PortDevices.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

class ProfileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/brisel-profile-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_root = pattern;
        if (const char* old = std::getenv("XDG_CONFIG_HOME"))
            m_oldConfig = old;
        ::setenv("XDG_CONFIG_HOME", m_root.c_str(), 1);
    }
    void TearDown() override
    {
        if (m_oldConfig.empty())
            ::unsetenv("XDG_CONFIG_HOME");
        else
            ::setenv("XDG_CONFIG_HOME", m_oldConfig.c_str(), 1);
        for (int port = 1; port <= 8; ++port)
            SetPortDevice(port, "");
        fs::remove_all(m_root);
    }
    void WriteProfile(const std::string& text)
    {
        fs::create_directories(GetConfigFolder());
        std::ofstream(GetProfilePath()) << text;
    }
    static std::string ReadProfile()
    {
        std::ifstream in(GetProfilePath());
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::string m_root;
    std::string m_oldConfig;
};

TEST_F(ProfileTest, FirstRunGivesTheDefaults)
{
    CDownloaderApp app;
    app.LoadProfileSettings();
    EXPECT_EQ(app.m_nEquipment, 0);
    EXPECT_EQ(app.m_comm.port, 9);
    EXPECT_EQ(app.m_comm.baudRate, 9600);
    EXPECT_EQ(app.m_comm.parity, 2);
    EXPECT_EQ(app.m_comm.dataBits, 8);
    EXPECT_EQ(app.m_comm.stopBits, 0);
    EXPECT_EQ(app.m_comm.address, 0);
    EXPECT_EQ(app.m_strLastPath, "");
    EXPECT_EQ(app.m_strUsbDevices, "");
    EXPECT_EQ(GetPortDevice(1), "/dev/ttyS0");
    EXPECT_EQ(GetPortDevice(8), "/dev/ttyS7");
    EXPECT_FALSE(fs::exists(GetProfilePath())) << "loading writes nothing";
}

TEST_F(ProfileTest, ValuesAreReadAsThePlatformReadsThem)
{
    WriteProfile("[Settings]\n"
                 "Equipament=-1\n"
                 "Port=abc\n"
                 "Parity=258\n"
                 "DataBits=7 bits\n"
                 "StopBits=-254\n"
                 "LastPath=/home/tech/Firmware Files/RVK40 v2.mot\n"
                 "[Ports]\n"
                 "COM2=/dev/ttyUSB0\n"
                 "COM3=\n"
                 "[USB]\n"
                 "Devices=1234:ABCD,0403:6001\n");
    CDownloaderApp app;
    app.LoadProfileSettings();
    EXPECT_EQ(app.m_nEquipment, -1);
    EXPECT_EQ(app.m_comm.port, 0) << "present but not a number";
    EXPECT_EQ(app.m_comm.baudRate, 9600) << "missing";
    EXPECT_EQ(app.m_comm.parity, 2) << "low 8 bits of 258";
    EXPECT_EQ(app.m_comm.dataBits, 7);
    EXPECT_EQ(app.m_comm.stopBits, 2) << "low 8 bits of -254";
    EXPECT_EQ(app.m_strLastPath, "/home/tech/Firmware Files/RVK40 v2.mot");
    EXPECT_EQ(GetPortDevice(2), "/dev/ttyUSB0");
    EXPECT_EQ(GetPortDevice(3), "/dev/ttyS2") << "an empty value means the default";
    EXPECT_EQ(app.m_strUsbDevices, "1234:ABCD,0403:6001");
}

TEST_F(ProfileTest, SaveWritesEveryKeyInOrderAndKeepsOtherSections)
{
    WriteProfile("[Other]\nKeep=me\n[Settings]\nLastPath=/old\nParity=258\nAddress=5\n");
    CDownloaderApp app;
    app.LoadProfileSettings();
    app.m_comm.address = 17;
    SetPortDevice(2, "/dev/ttyUSB0");
    app.SaveProfileSettings();
    // SimpleIni separates sections by two blank lines.
    EXPECT_EQ(ReadProfile(), "[Other]\n"
                             "Keep=me\n"
                             "\n\n"
                             "[Settings]\n"
                             "Equipament=0\n"
                             "Port=9\n"
                             "Baudrate=9600\n"
                             "Parity=2\n"
                             "DataBits=8\n"
                             "StopBits=0\n"
                             "LastPath=/old\n"
                             "\n\n"
                             "[Ports]\n"
                             "COM1=/dev/ttyS0\n"
                             "COM2=/dev/ttyUSB0\n"
                             "COM3=/dev/ttyS2\n"
                             "COM4=/dev/ttyS3\n"
                             "COM5=/dev/ttyS4\n"
                             "COM6=/dev/ttyS5\n"
                             "COM7=/dev/ttyS6\n"
                             "COM8=/dev/ttyS7\n"
                             "\n\n"
                             "[USB]\n"
                             "Devices=\n");

    // And it reads back as it was.
    CDownloaderApp again;
    SetPortDevice(2, "");
    again.LoadProfileSettings();
    EXPECT_EQ(again.m_comm.parity, 2);
    EXPECT_EQ(again.m_strLastPath, "/old");
    EXPECT_EQ(GetPortDevice(2), "/dev/ttyUSB0");
}

// A file name may hold a line break on this system; the profile has one line per key.
TEST_F(ProfileTest, ALastPathWithALineBreakIsNotWrittenAndChangesNoOtherKey)
{
    for (const char* path : {"/tmp/a\nPort=3\n[Ports]\nCOM1=/dev/null", "/tmp/a\rPort=3"}) {
        SCOPED_TRACE(path);
        CDownloaderApp app;
        app.LoadProfileSettings();
        app.m_strLastPath = path;
        app.SaveProfileSettings();
        EXPECT_EQ(app.m_strLastPath, path) << "the running program keeps it";

        CDownloaderApp again;
        again.LoadProfileSettings();
        EXPECT_EQ(again.m_comm.port, 9);
        EXPECT_EQ(GetPortDevice(1), "/dev/ttyS0");
        EXPECT_EQ(again.m_strLastPath, "");
    }
}

TEST_F(ProfileTest, AFailedWriteChangesNothingAndLeavesNoTemporaryFile)
{
    // The profile's name taken by a folder: the rename cannot replace it.
    fs::create_directories(GetProfilePath());
    CDownloaderApp app;
    app.LoadProfileSettings();
    app.SaveProfileSettings();
    EXPECT_TRUE(fs::is_directory(GetProfilePath()));
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(GetConfigFolder()))
        names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"Brisel.INI"});

    // A successful write leaves exactly the profile behind.
    fs::remove(GetProfilePath());
    app.m_nEquipment = 6;
    app.SaveProfileSettings();
    names.clear();
    for (const auto& e : fs::directory_iterator(GetConfigFolder()))
        names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"Brisel.INI"});
    CDownloaderApp again;
    again.LoadProfileSettings();
    EXPECT_EQ(again.m_nEquipment, 6);
}

}  // namespace
