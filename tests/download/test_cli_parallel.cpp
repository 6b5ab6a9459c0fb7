// brisel-cli download into several simulated drives at once, as a production line
// runs it: one --port per drive, each drive receiving exactly the firmware, one that
// fails not disturbing the others, and one summary line per port.

#include "CPackageBuilder.h"
#include "common/CliProcessTest.h"
#include "common/SRecordText.h"

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {
using clitest::Result;
using clitest::Slurp;

// BRISEL_SOURCE_DIR must expand to a string literal, because the path is joined by literal
// concatenation at compile time.
const std::string kSample = BRISEL_SOURCE_DIR "/samples/RVK40-demo.mot";

// Line ends are dropped, and a final one adds no extra entry, while a blank line inside the text
// stays as an empty string: "a\n\nb\n" gives "a", "", "b". A stray carriage return would stay in
// its line.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The summary line of a port: its columns, blanks between them squeezed.
std::string Squeezed(const std::string& line)
{
    std::string out;
    // A blank is kept only when the last character kept was something else, so leading blanks
    // vanish and a trailing run leaves one blank: "  x   y  " becomes "x y ".
    for (const char c : line)
        if (c != ' ' || (!out.empty() && out.back() != ' '))
            out += c;
    return out;
}

class CliParallelTest : public clitest::CCliProcessTest
{
protected:
    // Has the program's own open command convert the firmware, so a download is compared with what
    // the same program makes of the file. The status is checked with EXPECT because a fatal ASSERT
    // cannot be used in a function that returns a value. Each call writes to the same image.bin,
    // so the bytes are read back before returning.
    std::string Image(const std::string& model, const std::string& file)
    {
        const std::string path = m_root + "/image.bin";
        const Result r = Run({"open", "--model", model, "--image", path, file});
        EXPECT_EQ(r.status, 0) << r.err;
        return Slurp(path);
    }
};

TEST_F(CliParallelTest, FourDrivesAtOnceEachGetTheImageAndOneFailingFailsTheRun)
{
    struct Drive
    {
        std::string name;
        std::vector<std::string> options;
        std::string summary;  // after the port: identification, status
        // Whether the drive's memory file must equal the whole image, or must differ from it.
        bool receives;
    };
    // The two failing drives sit between two good ones: b refuses a block during the transfer, and
    // c is a PGN300 while the run asks for RVK40. The order matters, as the summary is later
    // matched to this table by index.
    const std::vector<Drive> drives = {
        {"a", {"--model", "RVK40"}, "RVK40 Success on download!", true},
        {"b", {"--model", "RVK40", "--fault", "refuse-block@3"}, "RVK40 Fail on download!", false},
        {"c", {"--model", "PGN300"}, "PGN300 Invalid firmware", false},
        {"d", {"--model", "RVK40"}, "RVK40 Success on download!", true},
    };
    std::vector<std::string> args = {"download", "--model", "RVK40", "--yes"};
    std::vector<std::string> devices;
    for (const Drive& d : drives) {
        std::vector<std::string> options = d.options;
        // Each drive writes what it receives to a file named after it, so the four results can be
        // compared separately.
        for (const std::string& o : {std::string("--pace"), std::string("115200"), std::string("--memory-out"),
                                     m_root + "/" + d.name + ".bin"})
            options.push_back(o);
        // devices grows in step with drives, and the ports are passed in that same order. This is
        // what lets devices[i], drives[i] and summary[i] below speak of the same drive.
        devices.push_back(StartDrive(d.name, options));
        args.insert(args.end(), {"--port", devices.back()});
    }
    args.push_back(kSample);
    const Result r = Run(args);
    // The memory files are read further down, after the drives have been told to stop.
    StopDrives();

    // Two of the four downloads succeed, yet one failure is enough for the run to end with 1.
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    // The drives started with Yes say what they report now, each line naming its port;
    // the summary follows, one line a drive.
    std::vector<std::string> summary;
    std::size_t confirmations = 0;
    for (const std::string& line : Lines(r.out)) {
        // rfind with position 0 can match only at the start of the line, so this tests a prefix
        // without searching the rest.
        if (line.rfind("[", 0) == 0 && line.find("] Drive now reports: ") != std::string::npos)
            ++confirmations;
        else
            summary.push_back(line);
    }
    EXPECT_GE(confirmations, 1u) << r.out;
    // Fatal, because the loop below indexes summary by drive.
    ASSERT_EQ(summary.size(), drives.size()) << r.out;
    const std::string image = Image("RVK40", kSample);
    // A fixed size keeps the comparison meaningful: an empty or short image could otherwise equal
    // an equally empty memory file.
    ASSERT_EQ(image.size(), 6144u);
    for (std::size_t i = 0; i < drives.size(); ++i) {
        SCOPED_TRACE(drives[i].name);
        const std::string line = Squeezed(summary[i]);
        // The blank added at the end makes the status a complete column with another one after it.
        // For drive a the line must start with its device, then "RVK40 Success on download! ".
        EXPECT_EQ(line.rfind(devices[i] + " " + drives[i].summary + " ", 0), 0u) << summary[i];
        // Squeezed leaves one blank if the line had trailing ones, so this also demands that
        // nothing follows the unit.
        EXPECT_TRUE(line.ends_with(" s")) << summary[i];
        const std::string received = Slurp(m_root + "/" + drives[i].name + ".bin");
        // The good case compares inside EXPECT_TRUE and prints only a size, which keeps 6144
        // binary bytes out of a failure message. A failing drive may hold part of the image, so it
        // only has to differ.
        if (drives[i].receives)
            EXPECT_TRUE(received == image) << received.size() << " bytes";
        else
            EXPECT_NE(received, image);
    }
    // Not a terminal: once the firmware is open every line names its port, the
    // failing drive's box among them.
    const std::vector<std::string> err = Lines(r.err);
    // Lines before the first bracketed one are left out of the check; from there on no line may
    // lack its port.
    const auto first = std::find_if(err.begin(), err.end(), [](const std::string& l) { return l.starts_with("["); });
    ASSERT_NE(first, err.end()) << r.err;
    for (auto it = first; it != err.end(); ++it)
        EXPECT_EQ(it->front(), '[') << *it;
    // The question appears with its answer even though --yes settled it beforehand.
    EXPECT_NE(r.err.find("[" + devices[0] + "] Start Drive Operation? Yes\n"), std::string::npos) << r.err;
    // The spelling is the program's own output and has to match letter for letter.
    EXPECT_NE(r.err.find("[" + devices[2] + "] ATENTION: "), std::string::npos) << r.err;
    // A carriage return would mean a line being redrawn in place, which has no use in a captured
    // stream.
    EXPECT_EQ(r.err.find('\r'), std::string::npos);
}

TEST_F(CliParallelTest, APackageGoesWholeIntoTwoDrives)
{
    constexpr unsigned kRevision = 0x0204;
    std::string image(3000, '\0');
    // 13 is odd, so 256 neighbouring bytes all differ before the pattern repeats: index 0 gives 5,
    // and index 20 gives 265, stored as 9. Lost or swapped pieces therefore show up unless they
    // move by a multiple of 256.
    for (std::size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<char>(i * 13 + 5);
    // Written after the fill, which would overwrite it. The high byte comes first, so 0x0204 is
    // stored as 02 04, and the drives are given the same number in decimal, 516.
    image[2044] = static_cast<char>(kRevision >> 8);
    image[2045] = static_cast<char>(kRevision & 0xFF);
    std::string mot = srec::Line('0', 0, 2, "RVK200");
    // 3000 bytes make 94 records: 93 full ones and a last one of 24 bytes, which substr cuts short
    // by itself. The addresses run from 0x1000 to 0x1BA0 for that last record.
    for (std::size_t at = 0; at < image.size(); at += 32)
        mot += srec::Line('3', 0x1000 + static_cast<unsigned>(at), 4, image.substr(at, 32));
    mot += srec::Line('7', 0, 4, "");
    const std::string package = m_root + "/line.fw";
    {
        // The archive is closed and its builder gone before any command reads the package.
        CPackageBuilder zip(package);
        zip.AddFile("Firmware/RVK200.mot", mot).AddFile("Firmware/PARAM1.BIN", std::string(700, 'p'));
        zip.AddFile("Firmware/TABLE2.BIN", std::string(400, 't'));
        zip.Close();
    }
    // The drive names what it receives by file number. The image is expected as raw bytes under
    // 125, not as the S-record text that was packed.
    const std::map<std::string, std::string> expected = {
        {"1.bin", std::string(700, 'p')}, {"2.bin", std::string(400, 't')}, {"125.bin", image}};

    std::vector<std::string> args = {"download", "--model", "RVK200", "--no"};
    for (const char* name : {"a", "b"}) {
        const std::string folder = m_root + "/" + name;
        fs::create_directories(folder);
        // The folder exists before its drive starts, and each drive has its own, so neither can
        // hide a file the other missed.
        args.insert(args.end(), {"--port", StartDrive(name, {"--model", "RVK200", "--revision", std::to_string(kRevision),
                                                            "--pace", "115200", "--files-out", folder})});
    }
    args.push_back(package);
    const Result r = Run(args);
    StopDrives();
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    for (const std::string& line : Lines(r.out))
        EXPECT_NE(line.find("  Success on download!  "), std::string::npos) << line;
    for (const char* name : {"a", "b"}) {
        SCOPED_TRACE(name);
        std::map<std::string, std::string> received;
        for (const auto& entry : fs::directory_iterator(m_root + "/" + name))
            received[entry.path().filename().string()] = Slurp(entry.path().string());
        // Comparing whole maps checks names and contents together, so an extra file fails as
        // surely as a missing one.
        EXPECT_TRUE(received == expected) << received.size() << " files";
    }
    // is_empty throws on a path that does not exist, so the cache folder itself has to remain.
    EXPECT_TRUE(fs::is_empty(m_root + "/cache/brisel")) << "the one workspace is gone";
}

TEST_F(CliParallelTest, APortNamedTwiceOrNoPortAtAllIsAUsageError)
{
    const std::string device = StartDrive("a", {"--model", "RVK40"});
    struct Case
    {
        std::vector<std::string> ports;
        std::string said;
    };
    // The second pair differs only in letter case and still counts as one port. In the third, a
    // valid first port does not save a run whose second name is unknown.
    const Case cases[] = {
        {{device, device}, "--port " + device + " and --port " + device + " are the same port"},
        {{"usb", "USB"}, "--port usb and --port USB are the same port"},
        {{device, "COM9"}, "--port: \"COM9\" is none of COM1 ... COM8, USB, USB:SERIAL, USB@BUS-PORTS or a device path"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"download", "--model", "RVK40", "--yes"};
        for (const std::string& port : c.ports)
            args.insert(args.end(), {"--port", port});
        args.push_back(kSample);
        const Result r = Run(args);
        // Status 2 marks a usage error, as opposed to the 1 of a download that failed.
        EXPECT_EQ(r.status, 2) << c.said;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
}
// The drive's device under another name is still the same port: refused as a
// usage error before anything opens, whatever the order of the names.
TEST_F(CliParallelTest, TheSameDeviceUnderAnotherNameIsAUsageError)
{
    const std::string device = StartDrive("a", {"--model", "RVK40"});
    const std::string link = m_root + "/drive-link";
    fs::create_symlink(device, link);
    fs::create_directories(m_root + "/brisel");
    // The temporary stream is closed at the end of this statement, so the profile is complete
    // before the first run. Its folder has to be made first, since opening a file creates none.
    std::ofstream(m_root + "/brisel/Brisel.INI") << "[Ports]\nCOM2=" << link << "\n";
    // A path that resolves to the same device but differs as text: /dev/pts/7 becomes
    // /dev/pts/../pts/7.
    const std::string dotted = "/dev/pts/../pts/" + fs::path(device).filename().string();
    // fs::relative resolves symbolic links first, so this is a relative path to the device itself
    // and not to the link.
    const std::string relative = "./" + fs::relative(link).string();
    const std::vector<std::vector<std::string>> cases = {
        {device, link}, {link, device}, {dotted, device}, {relative, device},
        {"COM2", device}, {device, "COM2"}, {"COM1", device, link},
    };
    for (const std::vector<std::string>& ports : cases) {
        std::vector<std::string> args = {"download", "--model", "RVK40", "--yes"};
        for (const std::string& port : ports)
            args.insert(args.end(), {"--port", port});
        args.push_back(kSample);
        const Result r = Run(args);
        // With three ports the clash is between the last two: for COM1, device, link the message
        // must name device and link, in the order given.
        const std::string first = ports.size() == 2 ? ports[0] : ports[1];
        const std::string second = ports.back();
        EXPECT_EQ(r.status, 2) << first << " " << second << ": " << r.err;
        EXPECT_EQ(r.err, "brisel-cli: --port " + first + " and --port " + second +
                             " are the same port; give each drive's port once\n");
        EXPECT_EQ(r.out, "");
    }
}
}  // namespace
