// brisel-cli through the real ser2net on loopback, relaying to simulated drives on
// ptys, as a cabinet behind a device server is reached: raw TCP and RFC 2217 alike
// identify the drive and deliver an image and a package byte for byte; two relayed
// drives take downloads at once; RFC 2217 sets the far line (the pty's own settings
// show it) where raw TCP leaves it; a ser2net stopped in the middle of a download
// is a vanished port.

#include "common/CliProcessTest.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <termios.h>
#include <thread>

namespace fs = std::filesystem;

namespace {
using clitest::Result;
using clitest::Slurp;

// The paths are joined by the compiler, so BRISEL_SOURCE_DIR has to be defined as a string
// literal.
const std::string kSample = BRISEL_SOURCE_DIR "/samples/RVK40-demo.mot";
const std::string kPackage = BRISEL_SOURCE_DIR "/samples/RVK200-demo.fw";

// Gives the first of the usual places that holds an executable ser2net, or an empty string, on
// which the fixture skips its tests.
std::string FindSer2net()
{
    for (const char* path : {"/usr/sbin/ser2net", "/usr/bin/ser2net", "/usr/local/sbin/ser2net"})
        if (::access(path, X_OK) == 0)
            return path;
    return {};
}

// A port of 127.0.0.1 that nothing held a moment ago.
unsigned FreeLoopbackPort()
{
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    // Stays 0 when no port could be had. The socket is closed again before the return, so the
    // number is only likely to be free, which is why StartSer2net tries more than once.
    unsigned port = 0;
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &length) == 0)
        port = ntohs(a.sin_port);
    ::close(s);
    return port;
}

// Whether something listens on 127.0.0.1:port, read from the kernel's table
// rather than by connecting (a connection would make ser2net open the device).
bool IsListening(unsigned port)
{
    std::ifstream in("/proc/net/tcp");
    std::string line;
    // The first line of the table holds the column headings.
    std::getline(in, line);
    char wanted[32];
    std::snprintf(wanted, sizeof wanted, "0100007F:%04X", port);
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        // State 0A is a listening socket. Connections that use the same local port have other
        // states and must not count.
        if (local == wanted && state == "0A")
            return true;
    }
    return false;
}

// One way through ser2net to a device. StartSer2net fills in the port, so Url() is of use only
// after that.
struct Relay
{
    std::string device;
    bool telnet = false;
    unsigned port = 0;
    std::string Url() const { return (telnet ? "rfc2217://127.0.0.1:" : "tcp://127.0.0.1:") + std::to_string(port); }
};

class Ser2netTest : public clitest::CCliProcessTest
{
protected:
    void SetUp() override
    {
        CCliProcessTest::SetUp();
        m_ser2net = FindSer2net();
        // A skip in SetUp keeps the test body from running, but TearDown still runs; StopSer2net
        // then finds no process and returns.
        if (m_ser2net.empty())
            GTEST_SKIP() << "ser2net is not installed (scripts/install-deps installs it)";
    }
    void TearDown() override
    {
        // ser2net goes before the drives, the reverse of the order in which the tests start them,
        // as it is the one holding the drives' ptys.
        StopSer2net();
        StopDrives();
        CCliProcessTest::TearDown();
    }

    // ser2net relaying each device, in its own config in the test's folder, on ports
    // free at the time; a few tries should another program take a port meanwhile.
    void StartSer2net(std::vector<Relay>& relays)
    {
        // Each try picks new ports for all relays and writes the config anew, so a port lost to
        // another program is not asked for again.
        for (int attempt = 0; attempt < 3; ++attempt) {
            std::string config = "%YAML 1.1\n---\n";
            for (std::size_t i = 0; i < relays.size(); ++i) {
                Relay& r = relays[i];
                r.port = FreeLoopbackPort();
                // One connection for each relay, with its index in the name to keep the names
                // apart. The telnet layer with rfc2217 lets a client change the line; 9600n81 is
                // what the device gets when no client does.
                config += "connection: &relay" + std::to_string(i) + "\n  accepter: " +
                          (r.telnet ? "telnet(rfc2217),tcp,127.0.0.1," : "tcp,127.0.0.1,") + std::to_string(r.port) +
                          "\n  connector: serialdev," + r.device + ",9600n81,local\n";
            }
            const std::string path = m_root + "/ser2net.yaml";
            // The unnamed stream is destroyed at the end of this statement, so the file is written
            // and closed before ser2net starts to read it.
            std::ofstream(path) << config;
            m_s2n = clitest::Spawn({m_ser2net, "-n", "-d", "-c", path}, {.out = m_root + "/ser2net.log"});
            ASSERT_GT(m_s2n, 0);
            bool all = false;
            // Up to 300 rounds of 10 ms, about 3 seconds, until every relay listens; one missing
            // port is enough to go round again.
            for (int i = 0; i < 300 && !all; ++i) {
                all = true;
                for (const Relay& r : relays)
                    all = all && IsListening(r.port);
                if (!all)
                    ::usleep(10000);
            }
            if (all)
                return;
            // Ends the process that did not get all its ports, so the next try does not leave two
            // of them running.
            StopSer2net();
        }
        FAIL() << "ser2net did not listen: " << Slurp(m_root + "/ser2net.log");
    }
    void StopSer2net()
    {
        // Tests stop ser2net themselves and TearDown calls this again, so a second call has to do
        // nothing. The check also keeps -1 away from kill, which would take it as every process it
        // may signal. That is why m_s2n goes back to -1 on both ways out.
        if (m_s2n <= 0)
            return;
        ::kill(m_s2n, SIGTERM);
        // One that hangs on its way out is not left behind.
        for (int i = 0; i < 200; ++i) {
            if (::waitpid(m_s2n, nullptr, WNOHANG) == m_s2n) {
                m_s2n = -1;
                return;
            }
            ::usleep(10000);
        }
        ::kill(m_s2n, SIGKILL);
        ::waitpid(m_s2n, nullptr, 0);
        m_s2n = -1;
    }

    // The image the program itself makes of a file, written through its open command. It is the
    // yardstick for what a drive's memory must hold after a download.
    std::string Image(const std::string& model, const std::string& file)
    {
        const std::string path = m_root + "/image.bin";
        const Result r = Run({"open", "--model", model, "--image", path, file});
        EXPECT_EQ(r.status, 0) << r.err;
        return Slurp(path);
    }

    // File names with their contents, so that one comparison of two maps finds a missing file, an
    // extra one and a changed byte alike.
    std::map<std::string, std::string> Files(const std::string& folder)
    {
        std::map<std::string, std::string> files;
        for (const auto& entry : fs::directory_iterator(folder))
            files[entry.path().filename().string()] = Slurp(entry.path().string());
        return files;
    }

    std::string m_ser2net;
    pid_t m_s2n = -1;
};

struct Mode
{
    const char* name;
    bool telnet;
};
const Mode kModes[] = {{"raw TCP", false}, {"RFC 2217", true}};
}

TEST_F(Ser2netTest, BothModesIdentifyTheDrive)
{
    for (const Mode& mode : kModes) {
        SCOPED_TRACE(mode.name);
        // The drive has to come first, because the path of its pty goes into ser2net's config.
        std::vector<Relay> relays = {{StartDrive(mode.name, {"--model", "RVK40"}), mode.telnet}};
        StartSer2net(relays);
        const Result r = Run({"identify", "--port", relays[0].Url()});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_NE(r.out.find("object 1 (identification): RVK40\n"), std::string::npos) << r.out;
        // The port was given as a URL, with no COM name, and is reported as COM1 with the URL
        // behind it.
        EXPECT_EQ(clitest::LastLine(r.out), "Drive answered on COM1 (" + relays[0].Url() + ")");
        EXPECT_EQ(r.err.find("WARNING"), std::string::npos) << r.err;
        // Stopped within the loop, since m_s2n holds a single process and the next pass starts
        // another.
        StopSer2net();
        StopDrives();
    }
}

TEST_F(Ser2netTest, BothModesDeliverAnImageAndAPackageByteForByte)
{
    const std::string image = Image("RVK40", kSample);
    ASSERT_FALSE(image.empty());
    // What a package delivers straight into a drive on its pty is what it must deliver through ser2net.
    const std::string direct = m_root + "/direct";
    fs::create_directories(direct);
    const std::string device = StartDrive("direct", {"--model", "RVK200", "--files-out", direct});
    ASSERT_EQ(Run({"download", "--model", "RVK200", "--port", device, "--yes", kPackage}).status, 0);
    // Stopped before the folder is read, because a drive writes out what it received when it is
    // stopped.
    StopDrives();
    const std::map<std::string, std::string> expected = Files(direct);
    ASSERT_FALSE(expected.empty());

    for (const Mode& mode : kModes) {
        SCOPED_TRACE(mode.name);
        const std::string memory = m_root + "/memory.bin", files = m_root + "/files";
        // Emptied for each mode; files left by the first pass could otherwise make the second look
        // complete.
        fs::remove_all(files);
        fs::create_directories(files);
        std::vector<Relay> relays = {
            {StartDrive("image", {"--model", "RVK40", "--memory-out", memory}), mode.telnet},
            {StartDrive("package", {"--model", "RVK200", "--files-out", files}), mode.telnet}};
        StartSer2net(relays);
        const Result r = Run({"download", "--model", "RVK40", "--port", relays[0].Url(), "--yes", kSample});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(clitest::LastLine(r.out), "Success on download!");
        const Result p = Run({"download", "--model", "RVK200", "--port", relays[1].Url(), "--yes", kPackage});
        EXPECT_EQ(p.status, 0) << p.out << p.err;
        StopSer2net();
        StopDrives();  // the drives write what they received
        // Comparing inside EXPECT_TRUE keeps a failure from printing the binary contents.
        EXPECT_TRUE(Slurp(memory) == image) << "the image, byte for byte";
        EXPECT_TRUE(Files(files) == expected) << "the package files, byte for byte";
    }
}

TEST_F(Ser2netTest, TwoRelayedDrivesTakeDownloadsAtOnce)
{
    const std::string image = Image("RVK40", kSample);
    // One relay is raw TCP and the other RFC 2217, so both kinds are at work in the same run. The
    // pace makes each download take a while instead of finishing at once.
    std::vector<Relay> relays = {
        {StartDrive("a", {"--model", "RVK40", "--pace", "115200", "--memory-out", m_root + "/a.bin"}), false},
        {StartDrive("b", {"--model", "RVK40", "--pace", "115200", "--memory-out", m_root + "/b.bin"}), true}};
    StartSer2net(relays);
    // A single command with two ports, unlike the separate runs of the test before. Its output
    // must name both URLs and contain no failure.
    const Result r = Run({"download", "--model", "RVK40", "--yes", "--port", relays[0].Url(), "--port",
                          relays[1].Url(), kSample});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    for (const Relay& relay : relays)
        EXPECT_NE(r.out.find(relay.Url()), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Fail"), std::string::npos) << r.out;
    StopSer2net();
    StopDrives();
    EXPECT_TRUE(Slurp(m_root + "/a.bin") == image);
    EXPECT_TRUE(Slurp(m_root + "/b.bin") == image);
}

// The test holds the pty itself: once the first request reaches it, the line has
// been set, and its settings are read while ser2net still has it open.
TEST_F(Ser2netTest, Rfc2217SetsTheFarLineAndRawTcpLeavesIt)
{
    struct Case
    {
        const char* name;
        bool telnet;
        speed_t speed;
        bool twoStopBits;
    };
    // The command line asks for 19200 baud and two stop bits in both cases. Only RFC 2217 can
    // carry that to the pty; with raw TCP the line must still show what ser2net's config gave it.
    const Case cases[] = {
        {"RFC 2217", true, B19200, true},
        {"raw TCP: ser2net's own 9600 8N1", false, B9600, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // No simulated drive here: the test keeps the master side and never answers, so the
        // program gets no further than its first request.
        const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master, 0);
        ASSERT_EQ(::grantpt(master), 0);
        ASSERT_EQ(::unlockpt(master), 0);
        std::vector<Relay> relays = {{::ptsname(master), c.telnet}};
        StartSer2net(relays);
        const pid_t cli = clitest::Spawn({clitest::kCli, "download", "--model", "RVK40", "--yes", "--port",
                                          relays[0].Url(), "--baud", "19200", "--stop-bits", "2", kSample},
                                         {.out = m_root + "/cli.out", .err = m_root + "/cli.err"}, true);
        ASSERT_GT(cli, 0);
        std::string first;
        // Gathers the 7 bytes of the request, which may come in pieces, for up to 1000 waits of 10
        // ms.
        for (int i = 0; i < 1000 && first.size() < 7; ++i) {
            pollfd p{master, POLLIN, 0};
            // poll also returns 1 for a hang-up, which brings no data, so POLLIN is checked before
            // the read.
            if (::poll(&p, 1, 10) == 1 && (p.revents & POLLIN)) {
                char buf[64];
                const ssize_t n = ::read(master, buf, sizeof buf);
                if (n > 0)
                    first.append(buf, static_cast<std::size_t>(n));
            }
        }
        termios line{};
        // On Linux the settings read through the master are those of the slave side, the one
        // ser2net has set. They are read before the program and ser2net are stopped.
        ASSERT_EQ(::tcgetattr(master, &line), 0);
        ::kill(cli, SIGTERM);
        clitest::WaitExit(cli);
        StopSer2net();
        ::close(master);
        // The identification request, and nothing of telnet on the drive's side.
        EXPECT_EQ(first, std::string("\x01\x2B\x0E\x04\x01\xB2\xE7", 7));
        EXPECT_EQ(cfgetospeed(&line), c.speed);
        EXPECT_EQ((line.c_cflag & CSTOPB) != 0, c.twoStopBits);
    }
}

TEST_F(Ser2netTest, Ser2netStoppedInTheMiddleOfADownloadIsAVanishedPort)
{
    for (const Mode& mode : kModes) {
        SCOPED_TRACE(mode.name);
        // Paced at 9600 baud, the sample takes seconds: long enough to be cut.
        std::vector<Relay> relays = {{StartDrive(mode.name, {"--model", "RVK40", "--pace", "9600"}), mode.telnet}};
        StartSer2net(relays);
        const pid_t cli = clitest::Spawn({clitest::kCli, "download", "--model", "RVK40", "--yes", "--port",
                                          relays[0].Url(), kSample},
                                         {.out = m_root + "/cli.out", .err = m_root + "/cli.err"}, true);
        ASSERT_GT(cli, 0);
        // The program's error output goes to a file, which is read again every 10 ms until the
        // download is announced. The pause after that lets some data pass, so the cut falls inside
        // the transfer.
        for (int i = 0; i < 1000 && Slurp(m_root + "/cli.err").find("Downloading firmware") == std::string::npos; ++i)
            ::usleep(10000);
        ::usleep(300000);
        StopSer2net();
        const int status = clitest::WaitExit(cli);
        const std::string out = Slurp(m_root + "/cli.out"), err = Slurp(m_root + "/cli.err");
        EXPECT_EQ(status, 1);
        EXPECT_EQ(clitest::LastLine(out), "Fail on download!") << out;
        // Each box starts with this text, and searching on from at + 1 finds the next one. The
        // count matters because every later request fails too and could bring a box of its own.
        std::size_t boxes = 0;
        for (std::size_t at = err.find("WARNING:  "); at != std::string::npos; at = err.find("WARNING:  ", at + 1))
            ++boxes;
        EXPECT_EQ(boxes, 1u) << "one box for the lost connection: " << err;
        EXPECT_NE(err.find("WARNING:  ReadFile() Failed with the following error: \n"), std::string::npos) << err;
        EXPECT_NE(err.find(relays[0].Url() + ": the far end closed the connection\n"), std::string::npos) << err;
        EXPECT_NE(err.find("The drive stays in its bootloader"), std::string::npos) << err;
        StopDrives();
    }
}

// A relayed port whose device is missing: ser2net takes the connection and closes
// it again, which the port test tells from a working port.
TEST_F(Ser2netTest, ProbeTellsARelayWhoseDeviceIsMissing)
{
    // The path does not exist, yet ser2net still listens, since it opens the device only when a
    // client connects. StartSer2net therefore succeeds, and the fault shows on the connection.
    std::vector<Relay> relays = {{m_root + "/no-such-tty", true}};
    StartSer2net(relays);
    const Result r = Run({"probe", "--port", relays[0].Url()});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE((r.out + r.err).find("closed it at once"), std::string::npos) << r.out << r.err;
}

namespace {
// Built on the plain command line fixture and not on Ser2netTest, so these checks run where
// ser2net is not installed.
class NetworkPortNamesCliTest : public clitest::CCliProcessTest
{
};
}

TEST_F(NetworkPortNamesCliTest, MalformedNetworkPortsAreUsageErrorsAndGoodOnesAreKept)
{
    struct Case
    {
        std::vector<std::string> args;
        const char* said;
    };
    // Each case has one fault: no port number, one above 65535, a space in the host, an extra
    // time-out that is not accepted, and a setting without a port. An IPv6 host stands in brackets
    // because it has colons of its own.
    const Case cases[] = {
        {{"identify", "--port", "tcp://127.0.0.1"}, "needs HOST:PORT"},
        {{"probe", "--port", "rfc2217://[::1]:99999"}, "port number from 1 to 65535"},
        {{"download", "--model", "RVK40", "--yes", "--port", "tcp://a b:1", kSample}, "needs HOST:PORT"},
        {{"identify", "--port", "tcp://127.0.0.1:4001", "--extra-timeout", "60001"}, "no extra time-out"},
        {{"config", "port", "COM2", "tcp://gateway"}, "needs HOST:PORT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[c.args.size() - 1]);
        const Result r = Run(c.args);
        // Usage errors end with status 2, apart from the 1 of a probe or download that was tried
        // and failed.
        EXPECT_EQ(r.status, 2) << r.out << r.err;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    }
    // Checked after all cases, as the last of them is a config command that would have written the
    // file had it been accepted.
    EXPECT_FALSE(fs::exists(m_root + "/brisel/Brisel.INI")) << "nothing written";

    const Result set = Run({"config", "port", "COM2", "rfc2217://[::1]:4001"});
    EXPECT_EQ(set.status, 0) << set.err;
    EXPECT_EQ(clitest::LastLine(set.out), "COM2 -> rfc2217://[::1]:4001");
    // A network port is no path in the file system, so keeping one must not bring the warning
    // about a missing device.
    EXPECT_EQ(set.err.find("does not exist"), std::string::npos) << set.err;
    EXPECT_NE(Slurp(m_root + "/brisel/Brisel.INI").find("COM2=rfc2217://[::1]:4001"), std::string::npos);
}
