// What brisel-cli download leaves for an audit, against brisel-drive-sim processes:
// the record line and the --json answer as one schema, the port as the user named
// it, where each drive was left (run mode sent, declined, a stop), the labels and
// the note, and a record that must be written.

#include "common/CliProcessTest.h"
#include "common/JsonValue.h"
#include "common/SRecordText.h"

#include <chrono>
#include <cstdio>
#include <poll.h>
#include <pty.h>
#include <sstream>
#include <sys/ioctl.h>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {
using clitest::LastLine;
using clitest::Result;
using clitest::Slurp;

const std::string kSamples = BRISEL_SOURCE_DIR "/samples/";
const std::string kMot = kSamples + "RVK40-demo.mot";
const std::string kPackage = kSamples + "RVK200-demo.fw";

// The members a record line has and an entry of the --json answer has not.
const std::set<std::string> kRecordOnly = {"time", "host", "user", "version", "note"};

class CliAuditTest : public clitest::CCliProcessTest
{
protected:
    void TearDown() override
    {
        StopDrives();
        if (m_cli > 0) {
            ::kill(m_cli, SIGKILL);
            ::waitpid(m_cli, nullptr, 0);
        }
        CCliProcessTest::TearDown();
    }

    std::vector<jsontest::Value> Records(const std::string& path)
    {
        const std::optional<std::vector<jsontest::Value>> lines = jsontest::ParseLines(Slurp(path));
        EXPECT_TRUE(lines) << Slurp(path);
        return lines.value_or(std::vector<jsontest::Value>{});
    }
    static jsontest::Value Json(const std::string& text)
    {
        const std::optional<jsontest::Value> v = jsontest::Parse(text.substr(0, text.find_last_not_of('\n') + 1));
        EXPECT_TRUE(v) << text;
        return v.value_or(jsontest::Value{});
    }
    // The record line whose port is named so.
    static const jsontest::Value* RecordOf(const std::vector<jsontest::Value>& lines, const std::string& port)
    {
        for (const jsontest::Value& line : lines)
            if (line.Str("port") == port)
                return &line;
        return nullptr;
    }

    // brisel-cli in a session of its own, in the background.
    void SpawnCli(std::vector<std::string> args)
    {
        args.insert(args.begin(), clitest::kCli);
        m_cli = clitest::Spawn(args, {.in = "/dev/null", .out = m_root + "/bg.out", .err = m_root + "/bg.err"}, true);
        ASSERT_GT(m_cli, 0);
    }
    int WaitCli()
    {
        const int status = clitest::WaitExit(m_cli);
        m_cli = -1;
        return status;
    }
    static bool WaitForText(const std::string& path, const std::string& text)
    {
        for (int i = 0; i < 6000; ++i) {
            if (Slurp(path).find(text) != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    pid_t m_cli = -1;
};

// The JSON text of the value at path ("<none>" where there is none): a missing
// member fails the comparison it is in rather than the whole test program.
std::string At(const jsontest::Value& v, const std::string& path);

// Port i's entry of a --json answer; a null value when there is none.
jsontest::Value PortOf(const jsontest::Value& answer, std::size_t i)
{
    const jsontest::Value* ports = answer.Find("ports");
    return ports && i < ports->items.size() ? ports->items[i] : jsontest::Value{};
}

// The JSON value as text, so two trees compare member by member in a message.
std::string Dump(const jsontest::Value& v)
{
    using Kind = jsontest::Value::Kind;
    switch (v.kind) {
    case Kind::Null: return "null";
    case Kind::Bool: return v.b ? "true" : "false";
    case Kind::Number: {
        char text[64];
        std::snprintf(text, sizeof text, "%.17g", v.number);
        return text;
    }
    case Kind::String: return "\"" + v.text + "\"";
    case Kind::Array: {
        std::string text = "[";
        for (const jsontest::Value& item : v.items)
            text += Dump(item) + ",";
        return text + "]";
    }
    case Kind::Object: break;
    }
    std::string text = "{";
    for (const auto& [key, member] : v.members)
        text += key + ":" + Dump(member) + ",";
    return text + "}";
}

std::string At(const jsontest::Value& v, const std::string& path)
{
    const jsontest::Value* found = v.Find(path);
    return found ? Dump(*found) : "<none>";
}

// Every drive on a device path of its own is recorded under that path, in the
// record and the JSON alike, with the device it stood for.
TEST_F(CliAuditTest, EachDriveIsRecordedUnderThePortAsTheUserNamedIt)
{
    std::vector<std::string> args = {"download", "--model", "RVK40", "--yes", "--json"};
    std::vector<std::string> devices;
    for (const char* name : {"a", "b", "c", "d"}) {
        devices.push_back(StartDrive(name, {"--model", "RVK40", "--pace", "115200"}));
        args.insert(args.end(), {"--port", devices.back()});
    }
    const std::string record = m_root + "/record.jsonl";
    args.insert(args.end(), {"--record", record, kMot});
    const Result r = Run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::vector<jsontest::Value> lines = Records(record);
    ASSERT_EQ(lines.size(), devices.size());
    const jsontest::Value answer = Json(r.out);
    for (std::size_t i = 0; i < devices.size(); ++i) {
        SCOPED_TRACE(devices[i]);
        const jsontest::Value* line = RecordOf(lines, devices[i]);
        ASSERT_TRUE(line) << "no record names the port " << devices[i];
        EXPECT_EQ(line->Str("device"), devices[i]);
        const jsontest::Value* entry = answer.Find("ports");
        ASSERT_TRUE(entry && entry->items.size() == devices.size());
        EXPECT_EQ(entry->items[i].Str("port"), devices[i]);
        EXPECT_EQ(entry->items[i].Str("device"), devices[i]);
    }
}

// A profile's COM name is kept as named, beside the device it stood for.
TEST_F(CliAuditTest, AComNameIsRecordedAsNamedWithItsDevice)
{
    const std::string device = StartDrive("a", {"--model", "RVK40"});
    fs::create_directories(m_root + "/brisel");
    std::ofstream(m_root + "/brisel/Brisel.INI") << "[Settings]\nPort=2\n[Ports]\nCOM2=" << device << "\n";
    const std::string record = m_root + "/record.jsonl";
    for (const std::vector<std::string>& port : {std::vector<std::string>{}, {"--port", "COM2"}}) {
        std::vector<std::string> args = {"download", "--model", "RVK40", "--no", "--record", record};
        args.insert(args.end(), port.begin(), port.end());
        args.push_back(kMot);
        const Result r = Run(args);
        EXPECT_EQ(r.status, 0) << r.err;
    }
    const std::vector<jsontest::Value> lines = Records(record);
    ASSERT_EQ(lines.size(), 2u);
    for (const jsontest::Value& line : lines) {
        EXPECT_EQ(line.Str("port"), "COM2");
        EXPECT_EQ(line.Str("device"), device);
    }
}

// The record line and the JSON entry of a port are one schema: the same members,
// the same values, save what only the line has (when, where, by whom) and only the
// answer has (whether the line was written).
TEST_F(CliAuditTest, TheRecordAndTheJsonAnswerAreOneSchema)
{
    struct Case
    {
        const char* name;
        std::vector<std::string> sim;
        std::string model, file, answer;
        const char* kind;
        const char* runMode;
    };
    const Case cases[] = {
        {"S-record, Yes", {"--model", "RVK40", "--version-after-run", "V3.00"}, "RVK40", kMot, "--yes", "srecord",
         "sent"},
        {"S-record, No", {"--model", "RVK40"}, "RVK40", kMot, "--no", "srecord", "declined"},
        {"the wrong drive", {"--model", "PGN300"}, "RVK40", kMot, "--yes", "srecord", "not reached"},
        {"package", {"--model", "RVK200"}, "RVK200", kPackage, "--yes", "package", "not reached"},
    };
    const Result models = Run({"models", "--json"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string device = StartDrive(c.name, c.sim);
        const std::string record = m_root + "/record.jsonl";
        fs::remove(record);
        const Result r = Run({"download", "--model", c.model, "--port", device, c.answer, "--json", "--record", record,
                              "--note", "WO-4711", "--label", device + "=SN 0042", c.file});
        StopDrives();
        const std::vector<jsontest::Value> lines = Records(record);
        ASSERT_EQ(lines.size(), 1u);
        const jsontest::Value& line = lines[0];
        const jsontest::Value answer = Json(r.out);
        const jsontest::Value* ports = answer.Find("ports");
        ASSERT_TRUE(ports && ports->items.size() == 1u) << r.out;
        jsontest::Value entry = ports->items[0];
        EXPECT_EQ(At(entry, "record_written"), "true");
        entry.members.erase("record_written");
        jsontest::Value shared = line;
        for (const std::string& key : kRecordOnly) {
            EXPECT_TRUE(shared.members.count(key)) << key;
            shared.members.erase(key);
        }
        // The seconds are the command's own, the same number in both.
        EXPECT_EQ(Dump(entry), Dump(shared));

        EXPECT_EQ(line.Str("note"), "WO-4711");
        EXPECT_EQ(answer.Str("note"), "WO-4711");
        EXPECT_EQ(line.Str("label"), "SN 0042");
        EXPECT_EQ(line.Str("firmware.kind"), c.kind);
        EXPECT_EQ(line.Str("run_mode"), c.runMode);
        EXPECT_EQ(At(line, "success"), line.Str("outcome") == "success" ? "true" : "false");
        EXPECT_EQ(At(line, "confirmation").front(), '{');
        EXPECT_EQ(line.Num("line.data_bits"), 8);
        EXPECT_NE(models.out.find("\"name\":\"" + c.model + "\",\"kind\":\"" + c.kind + "\""), std::string::npos)
            << models.out;
    }
}

// Object 2 is asked once before the transfer when the checks did not ask it: the
// version the drive ran before the download, null from a drive that has none.
TEST_F(CliAuditTest, TheVersionBeforeTheDownloadIsRecorded)
{
    const struct
    {
        std::vector<std::string> sim;
        std::optional<std::string> before;
    } cases[] = {
        {{"--model", "RVK40", "--version", "V2.07", "--version-after-run", "V3.00"}, "V2.07"},
        {{"--model", "RVK40", "--no-version"}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.before.value_or("none"));
        const std::string device = StartDrive("a", c.sim);
        const Result r = Run({"download", "--model", "RVK40", "--port", device, "--yes", "--json", kMot});
        StopDrives();
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(At(PortOf(Json(r.out), 0), "drive.object2"), c.before ? "\"" + *c.before + "\"" : "null");
    }
}

// The image is named by its digests beside the file's: what `open --image` writes
// is what was sent.
TEST_F(CliAuditTest, TheImageDigestsAndTheEndRecordAreRecorded)
{
    const std::string cut = m_root + "/no-end.mot";
    {
        std::ofstream out(cut);
        out << srec::Line('0', 0, 2, "RVK40");
        for (unsigned at = 0; at < 512; at += 32)
            out << srec::Line('1', at, 2, std::string(32, static_cast<char>(at)));
    }
    const struct
    {
        std::string file;
        bool endRecord;
    } cases[] = {{kMot, true}, {cut, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string image = m_root + "/image.bin";
        ASSERT_EQ(Run({"open", "--model", "RVK40", "--image", image, c.file}).status, 0);
        const std::string bytes = Slurp(image);
        std::uint16_t crc = 0xFFFF;
        for (const char b : bytes) {
            crc ^= static_cast<std::uint8_t>(b);
            for (int i = 0; i < 8; ++i)
                crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001) : static_cast<std::uint16_t>(crc >> 1);
        }
        char crcText[8];
        std::snprintf(crcText, sizeof crcText, "0x%04X", crc);
        const std::string sum = m_root + "/image.sum";
        ASSERT_EQ(clitest::WaitExit(clitest::Spawn({"/usr/bin/sha256sum", image}, {.out = sum})), 0);
        const std::string device = StartDrive("a", {"--model", "RVK40"});
        const std::string record = m_root + "/record.jsonl";
        fs::remove(record);
        const Result r = Run({"download", "--model", "RVK40", "--port", device, "--no", "--record", record, c.file});
        StopDrives();
        EXPECT_EQ(r.status, 0) << r.err;
        const std::vector<jsontest::Value> lines = Records(record);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].Num("firmware.image_size"), static_cast<double>(bytes.size()));
        EXPECT_EQ(lines[0].Str("firmware.image_crc16"), crcText);
        EXPECT_EQ(At(lines[0], "firmware.end_record"), c.endRecord ? "true" : "false");
        EXPECT_EQ(lines[0].Str("firmware.image_sha256"), Slurp(sum).substr(0, 64));
        EXPECT_NE(lines[0].Str("firmware.image_sha256"), lines[0].Str("firmware.sha256")) << "the image, not the file";
    }
}

// A forgotten --yes without a terminal: every image written, no drive started. The
// answer and the record say so, and so does each summary line.
TEST_F(CliAuditTest, DrivesLeftInTheirBootloaderByANoSaySo)
{
    std::vector<std::string> args = {"download", "--model", "RVK40"};
    std::vector<std::string> devices;
    for (const char* name : {"a", "b"}) {
        devices.push_back(StartDrive(name, {"--model", "RVK40", "--pace", "115200"}));
        args.insert(args.end(), {"--port", devices.back()});
    }
    args.push_back(kMot);
    Result r = Run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    std::istringstream summary(r.out);
    int lines = 0;
    for (std::string line; std::getline(summary, line); ++lines)
        EXPECT_TRUE(line.ends_with("s  left in the bootloader (answered No)")) << line;
    EXPECT_EQ(lines, 2) << r.out;

    args.insert(args.end() - 1, "--json");
    r = Run(args);
    const jsontest::Value answer = Json(r.out);
    for (std::size_t i = 0; i < devices.size(); ++i) {
        const jsontest::Value port = PortOf(answer, i);
        EXPECT_EQ(port.Str("run_mode"), "declined");
        EXPECT_EQ(At(port, "success"), "true");
    }

    // One port says it beside its status line, which stays as it is.
    r = Run({"download", "--model", "RVK40", "--port", devices[0], kMot});
    EXPECT_EQ(r.out, "Success on download!\n");
    EXPECT_NE(r.err.find("The drive stays in its bootloader (answered No)"), std::string::npos) << r.err;
}

// A stop is no failing drive: the port is recorded as stopped, and the last line
// says which drives stay in their bootloader and which already run their new firmware.
TEST_F(CliAuditTest, AStopIsRecordedAsStoppedAndSaysWhereEachDriveIs)
{
    // The fast drive ends once its new firmware has answered and the line is quiet.
    const std::string fast =
        StartDrive("fast", {"--model", "RVK40", "--version-after-run", "V3.00", "--exit-after-run"});
    const pid_t fastDrive = m_drives.back();
    m_drives.pop_back();
    const std::string slow = StartDrive("slow", {"--model", "RVK40", "--pace", "4800"});
    const std::string record = m_root + "/record.jsonl";
    SpawnCli({"download", "--model", "RVK40", "--yes", "--port", fast, "--port", slow, "--record", record, kMot});
    EXPECT_EQ(clitest::WaitExit(fastDrive), 0);
    ASSERT_TRUE(WaitForText(m_root + "/bg.err", "[" + slow + "] Downloading firmware"));
    ASSERT_EQ(Slurp(m_root + "/bg.out"), "") << "the run is still under way";
    ::kill(m_cli, SIGTERM);
    EXPECT_EQ(WaitCli(), 128 + SIGTERM);
    EXPECT_EQ(LastLine(Slurp(m_root + "/bg.out")), "Interrupted: the drive on " + slow +
                                                       " stays in its bootloader; the drive on " + fast +
                                                       " was already switched to run mode.");
    const std::vector<jsontest::Value> lines = Records(record);
    ASSERT_EQ(lines.size(), 2u);
    const jsontest::Value* slowLine = RecordOf(lines, slow);
    const jsontest::Value* fastLine = RecordOf(lines, fast);
    ASSERT_TRUE(slowLine && fastLine);
    EXPECT_EQ(slowLine->Str("outcome"), "stopped");
    EXPECT_EQ(slowLine->Str("status"), "Interrupted: the drive stays in its bootloader.");
    EXPECT_EQ(slowLine->Str("run_mode"), "not reached");
    EXPECT_EQ(fastLine->Str("outcome"), "success");
    EXPECT_EQ(fastLine->Str("run_mode"), "sent");
}

// A stop that cuts the question short leaves the drive as a No leaves it: stopped.
TEST_F(CliAuditTest, AStopAtTheQuestionIsRecordedAsStopped)
{
    const std::string device = StartDrive("a", {"--model", "RVK40"});
    const std::string record = m_root + "/record.jsonl";
    // The question waits on the terminal of a session that has one: this test's.
    int master = -1, slave = -1;
    char slaveName[128] = {};
    ASSERT_EQ(::openpty(&master, &slave, slaveName, nullptr, nullptr), 0);
    const std::string out = m_root + "/q.out", err = m_root + "/q.err";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::setsid();
        const int tty = ::open(slaveName, O_RDWR);
        if (tty < 0 || ::ioctl(tty, TIOCSCTTY, 0) != 0)
            ::_exit(99);
        const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(o, STDOUT_FILENO);
        ::dup2(e, STDERR_FILENO);
        ::execl(clitest::kCli.c_str(), clitest::kCli.c_str(), "download", "--model", "RVK40", "--port",
                device.c_str(), "--record", record.c_str(), kMot.c_str(), static_cast<char*>(nullptr));
        ::_exit(98);
    }
    m_cli = child;
    std::string screen;
    for (int i = 0; i < 3000 && screen.find("Start Drive Operation?") == std::string::npos; ++i) {
        pollfd p{master, POLLIN, 0};
        char buf[256];
        if (::poll(&p, 1, 10) == 1)
            if (const ssize_t got = ::read(master, buf, sizeof buf); got > 0)
                screen.append(buf, static_cast<std::size_t>(got));
    }
    ASSERT_NE(screen.find("Start Drive Operation?"), std::string::npos) << Slurp(err);
    ::kill(m_cli, SIGINT);
    EXPECT_EQ(WaitCli(), 128 + SIGINT);
    ::close(master);
    ::close(slave);
    EXPECT_EQ(LastLine(Slurp(out)), "Interrupted: the drive stays in its bootloader.");
    const std::vector<jsontest::Value> lines = Records(record);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].Str("outcome"), "stopped");
    // Written whole, and not started: the stop stood for a No.
    EXPECT_EQ(lines[0].Str("run_mode"), "declined");
}

// A record that must be written is tried before any drive is touched; one that
// could not be written at the end fails the run, the drive's outcome untouched.
TEST_F(CliAuditTest, ARequiredRecordIsCheckedFirstAndALostOneFailsTheRun)
{
    const std::string device = StartDrive("a", {"--model", "RVK40", "--memory-out", m_root + "/memory.bin"});
    const std::string missing = m_root + "/missing/record.jsonl";
    const std::string good = m_root + "/record.jsonl";
    const struct
    {
        const char* name;
        std::string profile;  // the [Record] section
        std::vector<std::string> options;
        std::string said;
    } refused[] = {
        {"option", "", {"--record-required", "--record", missing},
         "The download record cannot be written to \"" + missing + "\": No such file or directory"},
        {"profile", "Required=1\nFile=" + missing + "\n", {},
         "The download record cannot be written to \"" + missing + "\": No such file or directory"},
        {"no record file", "Required=1\n", {}, "A record is required, and no record file is given"},
        {"turned off for the run", "Required=1\nFile=" + good + "\n", {"--record", ""},
         "A record is required, and no record file is given"},
    };
    fs::create_directories(m_root + "/brisel");
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        std::ofstream(m_root + "/brisel/Brisel.INI") << "[Record]\n" << c.profile;
        std::vector<std::string> args = {"download", "--model", "RVK40", "--port", device, "--yes"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(kMot);
        const Result r = Run(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(c.said + "\n"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("Loading firmware"), std::string::npos) << "nothing was started";
        EXPECT_EQ(r.out, "");
    }
    std::ofstream(m_root + "/brisel/Brisel.INI") << "[Record]\nRequired=1\nFile=" + good + "\n";
    Result r = Run({"download", "--model", "RVK40", "--port", device, "--no", "--json", kMot});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(At(PortOf(Json(r.out), 0), "record_written"), "true");
    EXPECT_EQ(Records(good).size(), 1u);

    std::ofstream(m_root + "/brisel/Brisel.INI") << "";
    r = Run({"download", "--model", "RVK40", "--port", device, "--no", "--json", "--record", missing, kMot});
    EXPECT_EQ(r.status, 1) << r.err;
    const jsontest::Value answer = Json(r.out);
    const jsontest::Value port = PortOf(answer, 0);
    EXPECT_EQ(At(port, "record_written"), "false");
    EXPECT_EQ(port.Str("outcome"), "success");
    EXPECT_EQ(answer.Num("exit_status"), 1);
    r = Run({"download", "--model", "RVK40", "--port", device, "--no", "--json", kMot});
    EXPECT_EQ(At(PortOf(Json(r.out), 0), "record_written"), "null") << "none was asked for";
}

TEST_F(CliAuditTest, ALabelNamesAPortGivenOnce)
{
    const std::string device = StartDrive("a", {"--model", "RVK40"});
    const struct
    {
        std::vector<std::string> labels;
        const char* said;
    } refused[] = {
        {{"COM5=SN1"}, "--label COM5=SN1: no --port COM5 is given"},
        {{"SN1"}, "--label: \"SN1\" is not PORT=TEXT"},
        {{"=SN1"}, "--label: \"=SN1\" is not PORT=TEXT"},
        {{device + "=SN1", device + "=SN2"}, "is labelled twice"},
    };
    for (const auto& c : refused) {
        std::vector<std::string> args = {"download", "--model", "RVK40", "--port", device, "--yes"};
        for (const std::string& label : c.labels)
            args.insert(args.end(), {"--label", label});
        args.push_back(kMot);
        const Result r = Run(args);
        EXPECT_EQ(r.status, 2) << c.said;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("Loading firmware"), std::string::npos);
    }
    // An empty text is a label too: the port is named, its text is empty.
    const Result r = Run({"download", "--model", "RVK40", "--port", device, "--no", "--json", "--label",
                          device + "=", kMot});
    EXPECT_EQ(r.status, 0) << r.err;
}

// A package block sent again after a garbled answer may sit twice in the drive: the
// count per file and per download, and a warning.
TEST_F(CliAuditTest, BlocksSentAgainAfterAGarbledAnswerAreCountedAndWarned)
{
    const std::string device = StartDrive("a", {"--model", "RVK200", "--fault", "bad-crc/0x42@3"});
    const std::string record = m_root + "/record.jsonl";
    const Result r =
        Run({"download", "--model", "RVK200", "--port", device, "--yes", "--json", "--record", record, kPackage});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("1 blocks were sent again after a garbled answer; the drive may hold a block twice\n"),
              std::string::npos)
        << r.err;
    const std::vector<jsontest::Value> lines = Records(record);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].Num("transfer.resent_after_garbled_answer"), 1);
    const jsontest::Value* files = lines[0].Find("firmware.files");
    ASSERT_TRUE(files && files->items.size() == 3u);
    // The third block of the first file.
    EXPECT_EQ(files->items[0].Num("resent_after_garbled_answer"), 1);
    EXPECT_EQ(files->items[1].Num("resent_after_garbled_answer"), 0);
    EXPECT_EQ(files->items[2].Num("resent_after_garbled_answer"), 0);
    EXPECT_EQ(PortOf(Json(r.out), 0).Num("transfer.resent_after_garbled_answer"), 1);
}
}  // namespace
