// The drive model at PDU level, as the simulated USB driver uses it: answers, state,
// fault counting, and the fault syntax of the command line.

#include "sim/CDriveModel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {
using Bytes = std::vector<std::uint8_t>;

// Returns only the bytes of the reply, empty when the drive stays silent. A test that also needs
// to know whether the firmware started calls HandleRequest instead.
Bytes Ask(CDriveModel& drive, const Bytes& pdu)
{
    return drive.HandlePdu(pdu.data(), pdu.size());
}

TEST(DriveModelTest, AnswersIdentificationRegisterAndUnknownFunctions)
{
    DriveOptions options;
    options.object1 = "RVK40";
    // The length is given because the value ends in a zero byte: built from the literal alone, the
    // string would stop there and hold one byte instead of two.
    options.object160 = std::string("\x04\x00", 2);
    options.register24 = 2100;
    CDriveModel drive(options);
    EXPECT_EQ(Ask(drive, {0x2B, 0x0E, 0x04, 0x01}),
              (Bytes{0x2B, 0x0E, 0x04, 0x81, 0x00, 0x00, 0x01, 0x01, 0x05, 'R', 'V', 'K', '4', '0'}));
    EXPECT_EQ(Ask(drive, {0x2B, 0x0E, 0x01, 0xA0}), (Bytes{0x2B, 0x0E, 0x01, 0x81, 0x00, 0x00, 0x01, 0xA0, 0x02, 0x04, 0x00}));
    // A refusal is the function code with 0x80 added, then the reason: 0x2B becomes 0xAB. For this
    // function one more zero byte follows, which the refusals of 0x03, 0x10 and 0x42 below don't
    // have.
    EXPECT_EQ(Ask(drive, {0x2B, 0x0E, 0x01, 0xA1}), (Bytes{0xAB, 0x02, 0x00})) << "object 161 not configured";
    EXPECT_EQ(Ask(drive, {0x2B, 0x0E, 0x05, 0x01}), (Bytes{0xAB, 0x03, 0x00})) << "read code 5";
    // 2100 is 0x0834, sent high byte first after the byte count 2.
    EXPECT_EQ(Ask(drive, {0x03, 0x00, 0x18, 0x00, 0x01}), (Bytes{0x03, 0x02, 0x08, 0x34}));
    EXPECT_EQ(Ask(drive, {0x03, 0x00, 0x19, 0x00, 0x01}), (Bytes{0x83, 0x02}));
    EXPECT_EQ(Ask(drive, {0x10, 0x00}), (Bytes{0x90, 0x01}));
    EXPECT_EQ(Ask(drive, {0x42, 0x00, 0x05, 1, 2}), (Bytes{0x42 | 0x80, 0x03})) << "length byte disagrees";
}

TEST(DriveModelTest, PackageFilesAndRunMode)
{
    CDriveModel drive;
    // Two kinds of no: a block without an announced page gets a normal reply with status 1, while
    // in application mode the same block gets an exception, 0xC2. Neither stores the 0x55.
    EXPECT_EQ(Ask(drive, {0x42, 0x00, 0x01, 0x55}), (Bytes{0x42, 0x01})) << "no page announced";
    // Announces file 125 (0x7D) with 3 bytes, which the next block delivers. The 0x0B marks a
    // package file, so the data ends up in Files() and Memory() stays empty.
    EXPECT_EQ(Ask(drive, {0x47, 0x00, 0x01, 0x0B, 0x7D, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03}), (Bytes{0x47, 0x00}));
    EXPECT_EQ(Ask(drive, {0x42, 0x00, 0x03, 7, 8, 9}), (Bytes{0x42, 0x00}));
    EXPECT_EQ(Ask(drive, {0x43}), (Bytes{0x43, 0x00}));
    EXPECT_EQ(drive.Mode(), DriveMode::Application);
    EXPECT_EQ(Ask(drive, {0x42, 0x00, 0x01, 0x55}), (Bytes{0xC2, 0x01})) << "the application takes no blocks";
    EXPECT_EQ(drive.Files(), (std::map<int, Bytes>{{125, {7, 8, 9}}}));
    EXPECT_TRUE(drive.Memory().empty());
    EXPECT_EQ(drive.RunModeCount(), 1u);
}

// Object 2 as a read of it answers: the text, or empty when refused or unanswered.
std::string Version(CDriveModel& drive)
{
    const Bytes reply = Ask(drive, {0x2B, 0x0E, 0x04, 0x02});
    // The text starts after nine bytes of header, the last of which is its length. The size is
    // tested first, so neither reply[0] nor begin() + 9 can reach past a silent or refused reply;
    // a refusal starts with 0xAB and is only three bytes long.
    if (reply.size() < 9 || reply[0] != 0x2B)
        return "";
    return std::string(reply.begin() + 9, reply.end());
}

TEST(DriveModelTest, VersionOnceTheNewFirmwareStarts)
{
    const Bytes fileAt3 = {0x47, 0x00, 0x01, 0x0B, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01};
    const Bytes imagePage = {0x47, 0x00, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01};
    const Bytes closingPage = {0x47, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    const Bytes block = {0x42, 0x00, 0x01, 0x55};
    const Bytes run = {0x43};
    struct Case
    {
        const char* what;
        std::vector<Bytes> before;  // requests before the last one
        Bytes last;
        bool bStarts;  // whether the last one starts the new firmware
    };
    // What starts the firmware depends on what was loaded. After an image, or with nothing
    // announced, run mode does it. After a package file run mode only ends that file, as more may
    // follow, and the closing prepare does it. That same prepare after an image, with no run mode
    // before it, starts nothing.
    for (const Case& c : std::vector<Case>{
             {"run mode after an image", {imagePage, block}, run, true},
             {"run mode with no page announced", {}, run, true},
             {"run mode after a package file", {fileAt3, block}, run, false},
             {"the closing prepare after a package file", {fileAt3, block, run}, closingPage, true},
             {"a closing prepare after an image", {imagePage, block}, closingPage, false},
         }) {
        DriveOptions options;
        options.object2 = "V2.10";
        options.object2AfterRun = "V3.00";
        CDriveModel drive(options);
        for (const Bytes& request : c.before)
            Ask(drive, request);
        // Checked before the last request too, so that a start caused by an earlier one can't be
        // credited to the last.
        EXPECT_EQ(Version(drive), "V2.10") << c.what;
        const DriveReply reply = drive.HandleRequest(c.last.data(), c.last.size());
        // The reply is the same success whether or not the firmware starts, so only
        // firmwareStarted and the version tell the cases apart.
        EXPECT_EQ(reply.pdu, (Bytes{c.last[0], 0x00})) << c.what;
        EXPECT_EQ(reply.firmwareStarted, c.bStarts) << c.what;
        EXPECT_EQ(Version(drive), c.bStarts ? "V3.00" : "V2.10") << c.what;
    }
}

TEST(DriveModelTest, SilentWhileTheNewFirmwareStarts)
{
    DriveOptions options;
    options.object2 = "V2.10";
    options.runRestartMs = 300;
    CDriveModel drive(options);
    Ask(drive, {0x43});
    // Both requests must fall within the 300 ms of the restart. The sleep afterwards exceeds it by
    // 50 ms, and a slow machine only makes it longer.
    EXPECT_EQ(Version(drive), "") << "answered during the restart";
    EXPECT_TRUE(Ask(drive, {0x43}).empty()) << "run mode again during the restart";
    std::this_thread::sleep_for(std::chrono::milliseconds(350));
    EXPECT_EQ(Version(drive), "V2.10") << "the version without --version-after-run stays";
}

TEST(DriveModelTest, FaultsCountTheirOwnRequests)
{
    DriveOptions options;
    options.register24 = 1;
    // Each rule has its own counter: refuse-block counts blocks and hits the 2nd and 3rd,
    // no-answer/0x03 counts register reads and hits the 2nd, and partial counts every request and
    // hits the 7th. A request added to the sequence below therefore shifts the partial reply.
    options.faults = {*ParseDriveFault("refuse-block@2:2"), *ParseDriveFault("no-answer/0x03@2"),
                      *ParseDriveFault("partial@7")};
    CDriveModel drive(options);
    const Bytes block = {0x42, 0x00, 0x01, 0xAA};
    const Bytes read = {0x03, 0x00, 0x18, 0x00, 0x01};
    // Without an announced page every block would be answered with status 1 anyway, and the
    // refusals could not be told from the injected ones.
    ASSERT_EQ(Ask(drive, {0x47, 0x00, 0x01, 0x01, 0, 0, 0, 0, 0, 0, 0, 8}), (Bytes{0x47, 0x00}));  // request 1
    EXPECT_EQ(Ask(drive, read), (Bytes{0x03, 0x02, 0x00, 0x01}));                                // 2, read 1
    EXPECT_EQ(Ask(drive, block), (Bytes{0x42, 0x00}));                                           // 3, block 1
    EXPECT_EQ(Ask(drive, block), (Bytes{0x42, 0x01}));                                           // 4, block 2
    EXPECT_EQ(Ask(drive, block), (Bytes{0x42, 0x01}));                                           // 5, block 3
    EXPECT_EQ(Ask(drive, read), Bytes{});                                                        // 6, read 2
    EXPECT_EQ(Ask(drive, block), (Bytes{0x42})) << "partial: half the reply";                   // 7, block 4
    // Blocks 1 and 4 were written. The partial fault cuts the two-byte reply to one byte but
    // leaves the write done, so the sender can't tell from the reply that the block was stored.
    EXPECT_EQ(drive.Memory(), (Bytes{0xAA, 0xAA})) << "refused blocks are not written";
}

TEST(DriveModelTest, FaultSyntax)
{
    // A rule without a function has -1, and one without a count has 1. The function may be decimal
    // or hexadecimal, 43 and 0x2B being the same, and 300 is refused as it does not fit a byte.
    // Requests count from 1, so @0 is refused. The last four fields of a refused text are not
    // compared.
    const struct { const char* text; bool ok; DriveFault kind; int function; unsigned first, count; } cases[] = {
        {"no-answer@1", true, DriveFault::NoAnswer, -1, 1, 1},
        {"bad-crc/43@3:0", true, DriveFault::BadCrc, 43, 3, 0},
        {"exception/0x2B@2:5", true, DriveFault::Exception, 0x2B, 2, 5},
        {"refuse-page@1", true, DriveFault::RefusePage, -1, 1, 1},
        {"no-answer", false, {}, 0, 0, 0},     {"no-answer@0", false, {}, 0, 0, 0},
        {"no-answer@-1", false, {}, 0, 0, 0},  {"bogus@1", false, {}, 0, 0, 0},
        {"partial/300@1", false, {}, 0, 0, 0}, {"partial@1:x", false, {}, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto rule = ParseDriveFault(c.text);
        // Must stop the test on a mismatch, since the lines below dereference the rule.
        ASSERT_EQ(rule.has_value(), c.ok);
        if (!c.ok)
            continue;
        EXPECT_EQ(rule->kind, c.kind);
        EXPECT_EQ(rule->function, c.function);
        EXPECT_EQ(rule->first, c.first);
        EXPECT_EQ(rule->count, c.count);
    }
}

}  // namespace
