// brisel-cli config on a throw-away profile: it changes the COM mapping and the USB
// ids and nothing else of the file; bad input changes nothing at all.
#include "common/CliProcessTest.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {
using clitest::LastLine;
using clitest::Result;

// Another program's section, a comment, CRLF line ends and a duplicate key: all of
// it must survive every change.
const std::string kProfile = "; written by hand\r\n[Settings]\r\nPort=2\r\nLastPath=/x.mot\r\n\r\n[Other]\r\n"
                             "COM2=not ours\r\n[Ports]\r\nCOM1=/dev/ttyUSB7\r\nCOM2=/dev/ttyS9\r\nCOM2=/dev/second\r\n"
                             "[USB]\r\nDevices=1234:5678\r\n";

// SetUp puts kProfile in the file that the tests hand to brisel-cli, so each test starts from the
// same bytes. Store and Profile work on whole files in the parent process, while Run does its work
// in a separate one; the file is all they share.
class ConfigCli : public clitest::CCliProcessTest
{
protected:
    void SetUp() override
    {
        CCliProcessTest::SetUp();
        std::filesystem::create_directories(m_root + "/brisel");
        Store(kProfile);
    }
    std::string Path() const { return m_root + "/brisel/Brisel.INI"; }
    // The stream is a temporary and closes at the end of the statement, so the text is on disk
    // before a following Run reads it.
    void Store(const std::string& text) const { std::ofstream(Path(), std::ios::binary) << text; }
    std::string Profile() const { return clitest::Slurp(Path()); }
};
}

TEST_F(ConfigCli, ChangesOnlyTheKeysItSets)
{
    struct Step
    {
        std::vector<std::string> args;
        std::string said;
        // Empty when the step must leave the file as the previous step left it.
        std::string profile;
    };
    // The steps build on one another in a single profile: COM3 from the first must still be there
    // after the last. Input in lower case comes back in upper case, com3 as COM3 and abcd:00ef as
    // ABCD:00EF.
    const Step steps[] = {
        {{"port", "com3", "/dev/serial/by-id/usb-X"}, "COM3 -> /dev/serial/by-id/usb-X",
         "; written by hand\r\n[Settings]\r\nPort=2\r\nLastPath=/x.mot\r\n\r\n[Other]\r\nCOM2=not ours\r\n[Ports]\r\n"
         "COM1=/dev/ttyUSB7\r\nCOM2=/dev/ttyS9\r\nCOM2=/dev/second\r\nCOM3=/dev/serial/by-id/usb-X\r\n[USB]\r\n"
         "Devices=1234:5678\r\n"},
        // Both COM2 lines go, or the second would be read in place of the first.
        {{"port", "COM2", "--default"}, "COM2 -> /dev/ttyS1 (default)",
         "; written by hand\r\n[Settings]\r\nPort=2\r\nLastPath=/x.mot\r\n\r\n[Other]\r\nCOM2=not ours\r\n[Ports]\r\n"
         "COM1=/dev/ttyUSB7\r\nCOM3=/dev/serial/by-id/usb-X\r\n[USB]\r\nDevices=1234:5678\r\n"},
        {{"usb", "add", "abcd:00ef"}, "USB ids: 1234:5678,ABCD:00EF",
         "; written by hand\r\n[Settings]\r\nPort=2\r\nLastPath=/x.mot\r\n\r\n[Other]\r\nCOM2=not ours\r\n[Ports]\r\n"
         "COM1=/dev/ttyUSB7\r\nCOM3=/dev/serial/by-id/usb-X\r\n[USB]\r\nDevices=1234:5678,ABCD:00EF\r\n"},
        {{"usb", "add", "1234:5678"}, "USB ids: 1234:5678,ABCD:00EF", ""},
        {{"usb", "remove", "1234:5678"}, "USB ids: ABCD:00EF",
         "; written by hand\r\n[Settings]\r\nPort=2\r\nLastPath=/x.mot\r\n\r\n[Other]\r\nCOM2=not ours\r\n[Ports]\r\n"
         "COM1=/dev/ttyUSB7\r\nCOM3=/dev/serial/by-id/usb-X\r\n[USB]\r\nDevices=ABCD:00EF\r\n"},
    };
    std::string expected = kProfile;
    for (const Step& s : steps) {
        std::vector<std::string> args{"config"};
        args.insert(args.end(), s.args.begin(), s.args.end());
        // args[0] is "config", and each step has at least two words of its own, so both indexes
        // exist.
        SCOPED_TRACE(args[1] + " " + args[2]);
        const Result r = Run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(LastLine(r.out), s.said);
        // Adding 1234:5678 a second time succeeds and prints the list, but expected keeps the text
        // of the step before.
        if (!s.profile.empty())
            expected = s.profile;
        // Comparing the whole file catches a changed line end, a lost comment or a touched COM2 in
        // [Other], which a search for the new key would miss.
        EXPECT_EQ(Profile(), expected);
    }
    // With no further words, config shows what is in force: COM2 has lost its lines and is back at
    // its default.
    const Result shown = Run({"config"});
    EXPECT_EQ(shown.status, 0);
    EXPECT_NE(shown.out.find("profile: " + Path() + "\n"), std::string::npos) << shown.out;
    EXPECT_NE(shown.out.find("COM1 -> /dev/ttyUSB7\nCOM2 -> /dev/ttyS1 (default)\nCOM3 -> /dev/serial/by-id/usb-X\n"),
              std::string::npos)
        << shown.out;
    EXPECT_EQ(LastLine(shown.out), "USB ids: ABCD:00EF");
    // What was set is what the programs then use.
    const Result ports = Run({"ports"});
    EXPECT_NE(ports.out.find("COM3 -> /dev/serial/by-id/usb-X\n"), std::string::npos) << ports.out;
    EXPECT_NE(ports.out.find("USB ids: ABCD:00EF\n"), std::string::npos) << ports.out;
}

TEST_F(ConfigCli, BadInputChangesNothing)
{
    struct Case
    {
        std::vector<std::string> args;
        int status;
    };
    // Status 2 stands for arguments that are refused as such, 1 for a well-formed request that
    // cannot be met: aaaa:bbbb is a good id but not in the list. The path with a line break would
    // otherwise add a COM5 line of its own, and "1234:5678,zz" is refused whole although its first
    // half is a good id.
    const Case cases[] = {
        {{"config", "port", "COM9", "/dev/ttyUSB0"}, 2},
        {{"config", "port", "COM2"}, 2},
        {{"config", "port", "COM2", "/dev/ttyUSB0", "--default"}, 2},
        {{"config", "port", "COM2", "ttyUSB0"}, 2},
        {{"config", "port", "COM2", "/dev/tty\nCOM5=/dev/evil"}, 2},
        {{"config", "usb", "add", "12345:1"}, 2},
        {{"config", "usb", "add", "1234:5678,zz"}, 2},
        {{"config", "usb", "remove", "aaaa:bbbb"}, 1},
        {{"config", "usb"}, 2},
        {{"config", "frob"}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        const Result r = Run(c.args);
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        EXPECT_FALSE(r.err.empty());
        EXPECT_EQ(Profile(), kProfile);
    }
}

// A list that does not parse is neither extended nor cut: its entries are unknown.
// clear starts afresh; a profile that is not a file is not replaced.
TEST_F(ConfigCli, AnUnusableListOrProfileIsNotRewrittenAround)
{
    // The first entry is valid, but the list is refused as a whole, and the message has to name
    // the entry that did not parse.
    const std::string broken = "[USB]\nDevices=1234:5678,oops\n";
    Store(broken);
    Result r = Run({"config", "usb", "add", "aaaa:bbbb"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("\"oops\""), std::string::npos) << r.err;
    EXPECT_EQ(Profile(), broken);
    r = Run({"config", "usb", "clear"});
    EXPECT_EQ(r.status, 0);
    // The key stays with an empty value, and the line ends stay LF as in the stored text.
    EXPECT_EQ(Profile(), "[USB]\nDevices=\n");

    std::filesystem::remove(Path());
    // A folder under the profile's name makes the write fail; the mapping must then be reported as
    // failed and the folder left there.
    std::filesystem::create_directory(Path());
    r = Run({"config", "port", "COM1", "/dev/ttyUSB0"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(std::filesystem::is_directory(Path()));
}

TEST_F(ConfigCli, AMissingProfileIsCreatedWithTheKeyAlone)
{
    // The folder goes as well, so the command has to create both it and the file.
    std::filesystem::remove_all(m_root + "/brisel");
    const Result r = Run({"config", "usb", "add", "1234:5678"});
    EXPECT_EQ(r.status, 0) << r.err;
    // No defaults for ports or settings are added along with the one key.
    EXPECT_EQ(Profile(), "[USB]\nDevices=1234:5678\n");
}
