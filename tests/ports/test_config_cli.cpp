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

// Each test starts from kProfile in a folder below m_root and compares the whole file byte for
// byte afterwards. The program runs as a process of its own, so the file is what carries a setting
// from one Run to the next.
class ConfigCli : public clitest::CCliProcessTest
{
protected:
    void SetUp() override
    {
        // The base goes first because the paths below are built from its m_root.
        CCliProcessTest::SetUp();
        std::filesystem::create_directories(m_root + "/brisel");
        Store(kProfile);
    }
    std::string Path() const { return m_root + "/brisel/Brisel.INI"; }
    // Binary mode keeps the CRLFs as written. The stream is a temporary, so it is flushed and
    // closed at the end of the statement, before a Run can read the file. The old content is
    // truncated, and the folder must already exist.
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
        // Empty means the step must leave the file as the step before it did.
        std::string profile;
    };
    // The steps build on each other, so their order matters. com3 is stored as COM3, behind the
    // last key of [Ports] and with CRLF, while the COM2 of [Other] stays through all of them. The
    // new id abcd:00ef is stored in capitals behind the one already listed.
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
    // Carried from step to step: adding 1234:5678 a second time has no profile of its own, so the
    // file must still equal the one with 1234:5678,ABCD:00EF.
    std::string expected = kProfile;
    for (const Step& s : steps) {
        std::vector<std::string> args{"config"};
        args.insert(args.end(), s.args.begin(), s.args.end());
        // The trace reads args[2], so a step needs at least two words after "config".
        SCOPED_TRACE(args[1] + " " + args[2]);
        const Result r = Run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(LastLine(r.out), s.said);
        if (!s.profile.empty())
            expected = s.profile;
        EXPECT_EQ(Profile(), expected);
    }
    const Result shown = Run({"config"});
    EXPECT_EQ(shown.status, 0);
    EXPECT_NE(shown.out.find("profile: " + Path() + "\n"), std::string::npos) << shown.out;
    // One string over three lines checks their order and that nothing stands between them. COM2
    // has lost both its lines and is back at its default, /dev/ttyS1.
    EXPECT_NE(shown.out.find("COM1 -> /dev/ttyUSB7\nCOM2 -> /dev/ttyS1 (default)\nCOM3 -> /dev/serial/by-id/usb-X\n"),
              std::string::npos)
        << shown.out;
    EXPECT_EQ(LastLine(shown.out), "USB ids: ABCD:00EF");
    // What was set is what the programs then use.
    const Result ports = Run({"ports"});
    EXPECT_NE(ports.out.find("COM3 -> /dev/serial/by-id/usb-X\n"), std::string::npos) << ports.out;
    EXPECT_NE(ports.out.find("USB ids: ABCD:00EF\n"), std::string::npos) << ports.out;
}

// Unlike a Step, args holds the whole command line, "config" included.
struct Case
{
    std::vector<std::string> args;
    int status;
};

TEST_F(ConfigCli, BadInputChangesNothing)
{
    // Status 2 goes with a command line that is refused as such, 1 with a well-formed id that is
    // not in the list, as aaaa:bbbb is not. One bad entry refuses the whole argument, as in
    // 1234:5678,zz. Written as given, the path with a line break would add a COM5 key to [Ports].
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
        // The profile is not stored anew between cases, so a change made by one would also fail
        // those after it.
        EXPECT_EQ(Profile(), kProfile);
    }
}

// A list that does not parse is neither extended nor cut: its entries are unknown.
// clear starts afresh; a profile that is not a file is not replaced.
TEST_F(ConfigCli, AnUnusableListOrProfileIsNotRewrittenAround)
{
    const std::string broken = "[USB]\nDevices=1234:5678,oops\n";
    Store(broken);
    Result r = Run({"config", "usb", "add", "aaaa:bbbb"});
    EXPECT_EQ(r.status, 1);
    // The message has to name the entry that does not parse, so that the user can find it in the
    // list.
    EXPECT_NE(r.err.find("\"oops\""), std::string::npos) << r.err;
    EXPECT_EQ(Profile(), broken);
    r = Run({"config", "usb", "clear"});
    EXPECT_EQ(r.status, 0);
    // clear needs no valid list, as it keeps nothing of it. The key stays with an empty value, and
    // the file keeps its plain LF line ends.
    EXPECT_EQ(Profile(), "[USB]\nDevices=\n");

    std::filesystem::remove(Path());
    // A folder under the profile's name makes a path that exists but cannot be read or written as
    // a file. The file has to be removed first, since both would have the same name.
    std::filesystem::create_directory(Path());
    r = Run({"config", "port", "COM1", "/dev/ttyUSB0"});
    // The command line is well formed, so the status is 1 and not 2.
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(std::filesystem::is_directory(Path()));
}

TEST_F(ConfigCli, AMissingProfileIsCreatedWithTheKeyAlone)
{
    // The folder goes too, not just the file, so the program has to create both.
    std::filesystem::remove_all(m_root + "/brisel");
    const Result r = Run({"config", "usb", "add", "1234:5678"});
    EXPECT_EQ(r.status, 0) << r.err;
    // A new file gets LF line ends and no blank line ahead of its first section.
    EXPECT_EQ(Profile(), "[USB]\nDevices=1234:5678\n");
}

// What a station needs, set from the command line: only the keys named change, and
// the programs then use them.
TEST_F(ConfigCli, SetsTheLineTheDefaultPortTheModelAndTheRecordFile)
{
    struct Step
    {
        std::vector<std::string> args;
        std::string said;
        std::string profile;  // what the file holds afterwards
    };
    // head and tail are kProfile cut around the keys of [Settings]. New keys go behind LastPath
    // and before the blank line that ends the section, which is why tail begins with a line break.
    const std::string head = "; written by hand\r\n[Settings]\r\n";
    const std::string tail = "\r\n[Other]\r\nCOM2=not ours\r\n[Ports]\r\nCOM1=/dev/ttyUSB7\r\nCOM2=/dev/ttyS9\r\n"
                             "COM2=/dev/second\r\n[USB]\r\nDevices=1234:5678\r\n";
    // Each step works on the file the last one left. Setting only the stop bits reports 8O2, with
    // the 19200 and odd parity of the first step. Port changes from 2 to 9 (USB) on its own line,
    // while keys the section lacks are added at its end. A new [Record] section goes to the end of
    // the file behind a blank line. An empty record path removes File and leaves Required alone,
    // and "off" writes 0 instead of removing the key.
    const Step steps[] = {
        {{"line", "--baud", "19200", "--parity", "odd"}, "line: 19200 bit/s, 8 data bits, parity odd, 1 stop bit (8O1)",
         head + "Port=2\r\nLastPath=/x.mot\r\nBaudrate=19200\r\nParity=1\r\n" + tail},
        {{"line", "--stop-bits", "2"}, "line: 19200 bit/s, 8 data bits, parity odd, 2 stop bits (8O2)",
         head + "Port=2\r\nLastPath=/x.mot\r\nBaudrate=19200\r\nParity=1\r\nStopBits=2\r\n" + tail},
        {{"default-port", "usb"}, "default port: USB",
         head + "Port=9\r\nLastPath=/x.mot\r\nBaudrate=19200\r\nParity=1\r\nStopBits=2\r\n" + tail},
        {{"model", "rvk201"}, "model: RVK201",
         head + "Port=9\r\nLastPath=/x.mot\r\nBaudrate=19200\r\nParity=1\r\nStopBits=2\r\nEquipament=7\r\n" + tail},
        {{"record", m_root + "/records.jsonl", "--required", "on"},
         "record file: " + m_root + "/records.jsonl; record required: on",
         head + "Port=9\r\nLastPath=/x.mot\r\nBaudrate=19200\r\nParity=1\r\nStopBits=2\r\nEquipament=7\r\n" + tail +
             "\r\n[Record]\r\nFile=" + m_root + "/records.jsonl\r\nRequired=1\r\n"},
        {{"record", ""}, "record file: none",
         head + "Port=9\r\nLastPath=/x.mot\r\nBaudrate=19200\r\nParity=1\r\nStopBits=2\r\nEquipament=7\r\n" + tail +
             "\r\n[Record]\r\nRequired=1\r\n"},
        {{"record", "--required", "off"}, "record required: off",
         head + "Port=9\r\nLastPath=/x.mot\r\nBaudrate=19200\r\nParity=1\r\nStopBits=2\r\nEquipament=7\r\n" + tail +
             "\r\n[Record]\r\nRequired=0\r\n"},
    };
    for (const Step& s : steps) {
        std::vector<std::string> args{"config"};
        args.insert(args.end(), s.args.begin(), s.args.end());
        SCOPED_TRACE(args[1] + " " + args[2]);
        const Result r = Run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        // Stricter than a look at the last line: the confirmation must be all that is printed.
        EXPECT_EQ(r.out, s.said + "\n");
        EXPECT_EQ(Profile(), s.profile);
    }
    // Every setting with its source; the keys the file lacks are the defaults.
    const Result shown = Run({"config"});
    EXPECT_EQ(shown.status, 0);
    // Each line gives the stored value, its meaning and its source. DataBits was never set, so its
    // 8 is a default. File was removed and counts as a default again, while Required=0 is in the
    // file and counts as the profile's although it turns the rule off.
    for (const char* line : {"[Settings] Port=9: USB (profile)\n", "[Settings] Baudrate=19200: 19200 bit/s (profile)\n",
                             "[Settings] Parity=1: odd (profile)\n", "[Settings] DataBits=8: 8 data bits (default)\n",
                             "[Settings] StopBits=2: 2 stop bits (profile)\n", "[Settings] Equipament=7: RVK201 (profile)\n",
                             "[Record] File=: no record file (default)\n", "[Record] Required=0: not required (profile)\n"})
        EXPECT_NE(shown.out.find(line), std::string::npos) << line << shown.out;
    // The station window's keys and a port's own, as the profile has them.
    Store(Profile() + "[Station]\r\nStartDrives=0\r\n[Ports]\r\nCOM3.ExtraTimeout=50\r\nCOM3.RS485=1\r\n");
    // The text just stored opens a second [Ports] section, so finding the COM3 keys below shows
    // that a repeated section is read as well. StartWhenAnswers is left out of [Station] to show a
    // default beside a key that is set.
    const Result more = Run({"config"});
    for (const char* line : {"[Station] StartDrives=0: no drive started (profile)\n",
                             "[Station] StartWhenAnswers=0: a silent drive fails (default)\n",
                             "[Ports] COM3.RS485=1 (profile)\n",
                             "[Ports] COM3.ExtraTimeout=50: ms added to every answer's time limit (profile)\n"})
        EXPECT_NE(more.out.find(line), std::string::npos) << line << more.out;
    const Result json = Run({"config", "--json"});
    EXPECT_EQ(json.status, 0);
    // The object is matched as exact text, so the order of its members and the lack of spaces are
    // part of the check.
    EXPECT_NE(json.out.find(R"({"section":"Settings","key":"DataBits","value":"8","meaning":"8 data bits","source":"default"})"),
              std::string::npos)
        << json.out;
    // Nothing was changed by this call, so status is null; after a change it holds the sentence
    // that the plain output would print.
    EXPECT_NE(json.out.find(R"("usb_ids":["1234:5678"],"status":null,"exit_status":0})"), std::string::npos) << json.out;
    // A change with --json answers with what is now in force.
    const Result changed = Run({"config", "default-port", "COM3", "--json"});
    EXPECT_EQ(changed.status, 0) << changed.err;
    // COM3 is stored as the number 3, in place of the 9 that stood for USB.
    EXPECT_NE(changed.out.find(R"({"section":"Settings","key":"Port","value":"3","meaning":"COM3","source":"profile"})"),
              std::string::npos)
        << changed.out;
    EXPECT_NE(changed.out.find(R"("status":"default port: COM3","exit_status":0})"), std::string::npos) << changed.out;
}

TEST_F(ConfigCli, BadStationSettingsChangeNothing)
{
    // Two stop bits pass with 8 data bits in the test above and are refused here with 5. COM9 is
    // no name for USB, although USB is stored as 9. A bare "record" is refused, whereas an empty
    // path given to it is a valid way to have no record file. The path with a line break would add
    // a second File key if it were written as given.
    const Case cases[] = {
        {{"config", "line"}, 2},
        {{"config", "line", "--baud", "12345"}, 2},
        {{"config", "line", "--data-bits", "5", "--stop-bits", "2"}, 2},
        {{"config", "line", "--parity", "mark"}, 2},
        {{"config", "default-port", "COM9"}, 2},
        {{"config", "default-port", "/dev/ttyUSB0"}, 2},
        {{"config", "default-port"}, 2},
        {{"config", "model", "RVK999"}, 2},
        {{"config", "record"}, 2},
        {{"config", "record", "relative.jsonl"}, 2},
        {{"config", "record", "/var/log/x\nFile=/evil"}, 2},
        {{"config", "record", "--required", "maybe"}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        const Result r = Run(c.args);
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        // With position 0, rfind can match at the very start only, so this asks whether the
        // message begins with the program's name.
        EXPECT_EQ(r.err.rfind("brisel-cli: ", 0), 0u) << r.err;
        EXPECT_EQ(Profile(), kProfile);
    }
}

// The port and line set are the ones a bare identify then uses.
TEST_F(ConfigCli, WhatIsSetIsWhatIdentifyUses)
{
    // The simulated drive is started before m_device goes into the first command below.
    StartSim({"--model", "RVK40"});
    // Three separate runs, each of which must succeed, as identify needs them all: COM4 stands for
    // the device, the default port is COM4 instead of the profile's Port=2, and the line is 57600
    // 8N1.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"config", "port", "COM4", m_device}, std::vector<std::string>{"config", "default-port", "COM4"},
          std::vector<std::string>{"config", "line", "--baud", "57600", "--parity", "none"}}) {
        const Result r = Run(args);
        ASSERT_EQ(r.status, 0) << r.err;
    }
    const Result r = Run({"identify"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("line: 57600 bit/s, 8 data bits, parity none, 1 stop bit (8N1)\n", 0), 0u) << r.out;
    // Naming both COM4 and the device shows that the default port and its mapping were each taken
    // from the profile, as identify was given neither.
    EXPECT_EQ(LastLine(r.out), "Drive answered on COM4 (" + m_device + ")");
}
