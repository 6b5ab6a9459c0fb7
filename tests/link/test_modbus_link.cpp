// CModbusLink over a real pseudo-terminal: against the simulated drive for the
// requests and commands, and against hand-made answers where the bytes themselves
// are the point (CRC, exceptions, lengths that lie).

#include "../serial/PtyLine.h"

#include "link/CModbusLink.h"
#include "link/ILinkTrace.h"
#include "platform/CProgressDlg.h"
#include "platform/CTransferDlg.h"
#include "platform/Text.h"
#include "platform/TickCount.h"
#include "sim/CDriveModel.h"
#include "sim/CRtuSlave.h"
#include "support/CHeadlessDesktop.h"

#include <gtest/gtest.h>

namespace {

class CTestLink : public CModbusLink
{
public:
    using CModbusLink::CModbusLink;
    using CModbusLink::m_frame;
    using CModbusLink::m_nRxLen;
    using CModbusLink::m_pRxBuf;
    using CSerialPort::m_lineErrors;
    using CSerialPort::m_nResponseTimeout;
    // Returns a copy cut at the received length, so it can be compared with a whole expected frame
    // and bytes beyond the response do not count.
    Bytes Response() const { return Bytes(m_pRxBuf.get(), m_pRxBuf.get() + m_nRxLen); }
};

// Answers end a wait at once, so a long limit costs nothing and keeps a loaded machine
// from failing them; waits meant to time out take the short one.
constexpr unsigned kTimeout = 2000;
constexpr unsigned kShortTimeout = 60;

// The link against the simulated drive on COM2.
class LinkOnDriveTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SetDesktop(&m_desktop);
        DriveOptions options;
        options.object1 = "RVK40";
        options.object2 = "V2.10";
        options.register24 = 0x1234;
        Start(options);
    }
    // Builds drive, slave and link anew. SetUp calls it with default answers, and a test may call
    // it again with its own options, which replaces all three and puts the response timeout back
    // to kTimeout.
    void Start(const DriveOptions& options)
    {
        // The slave works on a reference to the model, so it has to go before the model is
        // replaced.
        m_slave.reset();
        m_model = std::make_unique<CDriveModel>(options);
        m_slave = std::make_unique<CRtuSlave>(*m_model, RtuOptions{});
        ASSERT_TRUE(m_slave->OpenPty(m_path));
        // The port number must point at the new pseudo-terminal before the link opens port 2
        // further down.
        SetPortDevice(2, m_path);
        m_slave->Start();
        m_link = std::make_unique<CTestLink>(1);
        ASSERT_TRUE(m_link->Open(2, nullptr, 512, 512));
        ASSERT_TRUE(m_link->Configure(38400, 8, 0, 2, kTimeout));
    }
    void TearDown() override
    {
        // The link lets go of the port before the slave at its other end disappears, and the
        // desktop is withdrawn last because the link may still put up boxes on it.
        m_link.reset();
        m_slave.reset();
        SetPortDevice(2, "");
        SetDesktop(nullptr);
    }

    CHeadlessDesktop m_desktop;
    // The model is declared before the slave that refers to it and the slave before the link, so
    // destruction runs link, slave, model even without TearDown.
    std::unique_ptr<CDriveModel> m_model;
    std::unique_ptr<CRtuSlave> m_slave;
    std::unique_ptr<CTestLink> m_link;
    std::string m_path;
};

TEST_F(LinkOnDriveTest, ReadsRegister24AndIdentificationObjects)
{
    BYTE count = 0;
    BYTE data[8] = {};
    // Register 24 holds 0x1234. The wire carries the high byte first, but ReadData hands registers
    // out low byte first, so the caller sees 0x34, 0x12 and a count in bytes, not registers.
    ASSERT_TRUE(m_link->ReadData(3, 24, 1, count, data, sizeof data));
    EXPECT_EQ(count, 2);
    EXPECT_EQ(data[0], 0x34);
    EXPECT_EQ(data[1], 0x12);
    // The model's trace holds requests without address and CRC: function 3, register 0x0018,
    // quantity 0x0001.
    EXPECT_EQ(m_model->Trace().back(), "03 00 18 00 01");

    int objects = 0;
    std::string text;
    // The arguments are the read code and the object id, and they go out in that order behind 2B
    // 0E. Code 4 fetches the one object named.
    ASSERT_TRUE(m_link->ReadDeviceIdText(4, 1, objects, text));
    EXPECT_EQ(objects, 1);
    EXPECT_EQ(text, "RVK40");
    EXPECT_EQ(m_model->Trace().back(), "2B 0E 04 01");
    ASSERT_TRUE(m_link->ReadDeviceIdText(1, 2, objects, text));
    EXPECT_EQ(text, "V2.10");

    // An object the drive does not have: exception, code handed back.
    BYTE conformity, more, next, n;
    BYTE buf[248];
    EXPECT_FALSE(m_link->ReadDeviceId(1, 160, conformity, more, next, n, buf, sizeof buf));
    EXPECT_EQ(m_link->GetError(), kLinkExceptionResponse);
    // 0xAB is function 0x2B with the exception bit 0x80 set, followed by exception code 2. The
    // caller's buffer carries these although the call itself fails.
    EXPECT_EQ(Bytes(buf, buf + 3), (Bytes{0xAB, 0x02, 0x00}));
    EXPECT_FALSE(m_link->ReadDeviceIdText(1, 160, objects, text));
    EXPECT_EQ(objects, 0);
    EXPECT_EQ(text, "");

    // Coils are not served: exception -200 with function and code in the buffer.
    EXPECT_FALSE(m_link->ReadData(1, 0, 2000, count, data, sizeof data));
    EXPECT_EQ(m_link->GetError(), kLinkExceptionResponse);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(data[0], 0x81);
    EXPECT_EQ(data[1], 0x01);
}

TEST_F(LinkOnDriveTest, RefusedArgumentsSendNothing)
{
    BYTE count, data[4];
    // The two cases that leave the code alone must stand first: they expect 0, and any later case
    // would have left its own code behind. The others sit just outside the limits, 1 to 2000 for
    // functions 1 and 2, 1 to 125 for 3 and 4.
    const struct { BYTE function; WORD quantity; int error; } cases[] = {
        {5, 1, 0}, {0, 1, 0},  // not a read function: the code is left as it was
        {1, 2001, kLinkArgumentOutOfRange}, {2, 0, kLinkArgumentOutOfRange},
        {3, 126, kLinkArgumentOutOfRange},  {4, 0, kLinkArgumentOutOfRange},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.function));
        EXPECT_FALSE(m_link->ReadData(c.function, 0, c.quantity, count, data, sizeof data));
        EXPECT_EQ(m_link->GetError(), c.error);
    }
    BYTE a, b, d, e, objects[8];
    // Read codes run from 1 to 4, so 0 and 5 are the nearest values on either side.
    EXPECT_FALSE(m_link->ReadDeviceId(0, 1, a, b, d, e, objects, sizeof objects));
    EXPECT_EQ(m_link->GetError(), kLinkArgumentOutOfRange);
    EXPECT_FALSE(m_link->ReadDeviceId(5, 1, a, b, d, e, objects, sizeof objects));

    // Address 0 is the broadcast address. No slave answers a broadcast, so a read is refused
    // before sending instead of running into the timeout.
    ASSERT_TRUE(m_link->SetAddress(0));
    EXPECT_FALSE(m_link->ReadData(3, 24, 1, count, data, sizeof data));
    EXPECT_EQ(m_link->GetError(), kLinkBroadcastNotAllowed);
    int n;
    std::string text;
    EXPECT_FALSE(m_link->ReadDeviceIdText(4, 1, n, text));
    EXPECT_EQ(m_link->GetError(), kLinkBroadcastNotAllowed);
    // The drive runs on its own, so the pause gives a wrongly sent request time to arrive; without
    // it a count of 0 would prove little.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(m_model->RequestCount(), 0u);
}

TEST_F(LinkOnDriveTest, AddressRules)
{
    // An address above 247 makes the constructor fall back to 1, while SetAddress refuses it and
    // keeps the old one. The address lives in the first byte of the request frame, so a change
    // shows there at once.
    CTestLink fallback(248);
    EXPECT_EQ(fallback.GetAddress(), 1);
    EXPECT_TRUE(fallback.SetAddress(247));
    EXPECT_EQ(fallback.m_frame[0], 247);
    EXPECT_FALSE(fallback.SetAddress(248));
    EXPECT_EQ(fallback.GetAddress(), 247);
}

TEST_F(LinkOnDriveTest, PagesAndBlocksLandWhereTheyWereAnnounced)
{
    BYTE status = 0xEE;
    // The last eight bytes of the request are the page start and its length, 32 bits each with the
    // high byte first; 0x1000 becomes 00 00 10 00.
    ASSERT_TRUE(m_link->PreparePage(5, 1, 0x1000, 0x1000, status));
    EXPECT_EQ(status, 0);
    EXPECT_EQ(m_model->Trace().back(), "47 00 01 01 00 00 10 00 00 00 10 00") << "a flag of 5 goes out as 1";

    // One full page and ten bytes of the next. The pattern repeats only every 256 bytes, so two
    // neighbouring 32-byte blocks differ and a swapped or lost block shows up in the comparison.
    Bytes image(4096 + 10);
    for (std::size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<std::uint8_t>(i * 7 + 1);
    // WriteData cuts its input into blocks of at most 32 bytes: 70 becomes 32 + 32 + 6. The bytes
    // after 0x42 are the block length, 00 20 for 32 and 00 06 for 6; trace entry 0 is the prepare
    // request.
    ASSERT_TRUE(m_link->WriteData(0x42, image.data(), 70));
    std::vector<std::string> trace = m_model->Trace();
    ASSERT_EQ(trace.size(), 4u);
    EXPECT_EQ(trace[1].substr(0, 8), "42 00 20");
    EXPECT_EQ(trace[2].substr(0, 8), "42 00 20");
    EXPECT_EQ(trace[3].substr(0, 8), "42 00 06");
    // The remaining 4026 bytes fill the page exactly. They continue where the previous call
    // stopped, since a block request carries no address of its own.
    ASSERT_TRUE(m_link->WriteData(0x42, image.data() + 70, 4096 - 70));
    // The short last page has no prepare of its own: it follows the previous page.
    ASSERT_TRUE(m_link->WriteData(0x42, image.data() + 4096, 10));
    const std::size_t before = m_model->Trace().size();
    ASSERT_TRUE(m_link->WriteData(0x42, image.data(), 0));
    EXPECT_EQ(m_model->Trace().size(), before) << "nothing to write, nothing sent";

    const Bytes memory = m_model->Memory();
    // Memory starts at address 0, so the 0x1000 bytes below the first prepared page are there as
    // well and read as 0xFF.
    ASSERT_EQ(memory.size(), 0x1000 + image.size());
    EXPECT_EQ(Bytes(memory.begin(), memory.begin() + 0x1000), Bytes(0x1000, 0xFF));
    EXPECT_EQ(Bytes(memory.begin() + 0x1000, memory.end()), image);
}

// A package block is sent again after any failed attempt; only an answer that came
// garbled leaves the drive holding the block perhaps twice, and only that is counted
// apart.
TEST_F(LinkOnDriveTest, BlocksSentAgainAfterAGarbledAnswerAreCountedApart)
{
    const struct
    {
        const char* fault;
        int retries;
        int resentAfterGarbled;
        std::size_t held;  // bytes the drive holds of the 100 sent (blocks of 58 and 42)
    } cases[] = {
        {"bad-crc/0x42@2", 1, 1, 142},
        {"partial/0x42@2", 1, 1, 142},
        {"refuse-block@2", 1, 0, 100},
        {"exception/0x42@2", 1, 0, 100},
        {"no-answer/0x42@2", 1, 0, 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        DriveOptions options;
        options.faults.push_back(*ParseDriveFault(c.fault));
        Start(options);
        m_link->SetTimeout(kShortTimeout);
        BYTE status = 0;
        ASSERT_TRUE(m_link->PreparePage(TRUE, 11, 7u << 24, 100, status));
        const Bytes file(100, 0x33);
        CTransferDlg window(nullptr, nullptr);
        ASSERT_TRUE(m_link->WriteFileData(0x42, file.data(), 100, window));
        EXPECT_EQ(m_link->GetTransferCounts().nRetries, c.retries);
        EXPECT_EQ(m_link->GetTransferCounts().nResentAfterGarbledAnswer, c.resentAfterGarbled);
        ASSERT_TRUE(m_link->SendRunMode());
        EXPECT_EQ(m_model->Files().at(7).size(), c.held);
    }
}

TEST_F(LinkOnDriveTest, FaultsEndWithTheTransportsCodes)
{
    DriveOptions options;
    options.register24 = 7;
    // The third value picks the request that is hit, counted separately for reads, pages and
    // blocks: the first four reads fail in turn, then the first page and the second block.
    options.faults = {
        {DriveFault::NoAnswer, -1, 1, 1},  {DriveFault::Partial, -1, 2, 1},  {DriveFault::BadCrc, -1, 3, 1},
        {DriveFault::Exception, -1, 4, 1}, {DriveFault::RefusePage, -1, 1, 1}, {DriveFault::RefuseBlock, -1, 2, 1},
    };
    Start(options);
    // This has to follow Start, which creates a new link with the long limit.
    m_link->SetTimeout(kShortTimeout);
    BYTE count, data[4];
    EXPECT_FALSE(m_link->ReadData(3, 24, 1, count, data, sizeof data));
    EXPECT_EQ(m_link->GetError(), kSerialNoResponse);
    EXPECT_EQ(m_link->GetResponseLength(), 0);
    EXPECT_FALSE(m_link->ReadData(3, 24, 1, count, data, sizeof data));
    EXPECT_EQ(m_link->GetError(), kSerialResponseIncomplete);
    // The answer broke off after address, function and byte count; those three bytes stay readable
    // although the call failed.
    EXPECT_EQ(m_link->Response(), (Bytes{0x01, 0x03, 0x02})) << "what arrived is kept";
    EXPECT_FALSE(m_link->ReadData(3, 24, 1, count, data, sizeof data));
    EXPECT_EQ(m_link->GetError(), kLinkCrcError);
    EXPECT_FALSE(m_link->ReadData(3, 24, 1, count, data, sizeof data));
    EXPECT_EQ(m_link->GetError(), kLinkExceptionResponse);
    // The fifth read has no fault set for it, and it shows that the failures before it leave the
    // link usable. The value 7 sits in data[0] because the low byte comes first.
    ASSERT_TRUE(m_link->ReadData(3, 24, 1, count, data, sizeof data));
    EXPECT_EQ(data[0], 7);

    BYTE status = 0;
    // A refusal by the drive makes the call fail, yet the status byte is still handed out so the
    // caller can tell the reason.
    EXPECT_FALSE(m_link->PreparePage(TRUE, 1, 0, 64, status));
    EXPECT_EQ(status, 1);
    ASSERT_TRUE(m_link->PreparePage(TRUE, 1, 0, 64, status));
    const Bytes block(64, 0xA5);
    // The 64 bytes go out as two blocks of 32. Writing stops at the refused one and nothing is
    // rolled back, which is why memory ends at 32 bytes.
    EXPECT_FALSE(m_link->WriteData(0x42, block.data(), 64)) << "the second block is refused";
    EXPECT_EQ(m_model->Memory(), Bytes(32, 0xA5)) << "the first stays written";
}

TEST_F(LinkOnDriveTest, BroadcastNeverWaits)
{
    // The limit is far above the time allowed below, so even one wait for an answer would push the
    // total past 2500 ms.
    m_link->SetTimeout(5000);
    ASSERT_TRUE(m_link->SetAddress(0));
    BYTE status = 0xEE;
    const std::uint32_t start = GetTickCount();
    EXPECT_TRUE(m_link->PreparePage(TRUE, 1, 0, 32, status));
    const Bytes block(32, 0x3C);
    EXPECT_TRUE(m_link->WriteBlock(0x42, block.data(), 32));
    EXPECT_TRUE(m_link->WriteData(0x42, block.data(), 32));
    // Unsigned subtraction keeps the difference right even when the tick counter wraps between the
    // two readings.
    EXPECT_LT(GetTickCount() - start, 2500u);
    // With no answer to take a status from, a broadcast reports 0, overwriting the 0xEE put there
    // beforehand.
    EXPECT_EQ(status, 0);
    EXPECT_EQ(m_link->GetResponseLength(), 0);
    // The drive carried them out all the same.
    for (int i = 0; i < 200 && m_model->Memory().size() < 64; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // WriteBlock and WriteData sent 32 bytes each, and the second block lands behind the first. No
    // answer tells when the drive is done, so the loop polls for up to about a second before
    // comparing.
    EXPECT_EQ(m_model->Memory(), Bytes(64, 0x3C));
}

TEST_F(LinkOnDriveTest, OpenCloseRules)
{
    // The refused second Open must leave the working port and its settings untouched, which the
    // read after it confirms.
    EXPECT_FALSE(m_link->Open(2, nullptr, 512, 512)) << "already open";
    BYTE count, data[4];
    EXPECT_TRUE(m_link->ReadData(3, 24, 1, count, data, sizeof data)) << "the open port keeps working";

    m_link->Close();
    // Closing a link that is already closed has to do nothing.
    m_link->Close();
    EXPECT_FALSE(m_link->ReadData(3, 24, 1, count, data, sizeof data));
    EXPECT_EQ(m_link->GetError(), kSerialPortUnavailable);
    // Exactly one box is expected: writing to the closed port reports itself, while the refused
    // Open earlier stayed silent.
    EXPECT_EQ(m_desktop.BoxTexts(), std::vector<std::string>{"INVALID PORT --> CSerialPort::WritePort"});

    SetPortDevice(3, "/dev/brisel-no-such-port");
    CTestLink missing(1);
    EXPECT_FALSE(missing.Open(3, nullptr, 512, 512));
    EXPECT_EQ(missing.GetError(), kSerialPortUnavailable);
    // Close must also be possible after an Open that failed.
    missing.Close();
    SetPortDevice(3, "");
    EXPECT_FALSE(missing.Open(kLinkUsbPortNumber, nullptr, 512, 512)) << "no USB transport in this link";

    // Reopening is followed by Configure, as in Start, before the first request goes out.
    ASSERT_TRUE(m_link->Open(2, nullptr, 512, 512)) << "a closed link opens again";
    ASSERT_TRUE(m_link->Configure(38400, 8, 0, 2, kTimeout));
    EXPECT_TRUE(m_link->ReadData(3, 24, 1, count, data, sizeof data));
}

TEST_F(LinkOnDriveTest, RequestLongerThanTheWriteBufferIsRefusedWithItsBox)
{
    m_link.reset();
    m_link = std::make_unique<CTestLink>(1);
    // The third argument is the write buffer size. A 32-byte block makes a frame of 38 bytes with
    // address, function, length and CRC, which does not fit into 16.
    ASSERT_TRUE(m_link->Open(2, nullptr, 16, 512));
    ASSERT_TRUE(m_link->Configure(38400, 8, 0, 2, kTimeout));
    const Bytes block(32, 1);
    EXPECT_FALSE(m_link->WriteBlock(0x42, block.data(), 32));
    EXPECT_EQ(m_link->GetError(), kSerialRequestTooLong);
    EXPECT_EQ(m_desktop.BoxTexts(),
              std::vector<std::string>{"data buffer is bigger than buffer size --> CSerialPort::WritePort"});
    // This one fails while the frame is being built, before the port is involved, hence the link's
    // argument code and not the port's.
    EXPECT_FALSE(m_link->WriteBlock(0x42, Bytes(251, 0).data(), 251)) << "beyond the frame buffer";
    EXPECT_EQ(m_link->GetError(), kLinkArgumentOutOfRange);
}

// Hand-made answers on COM1.
class LinkOnLineTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SetDesktop(&m_desktop);
        ASSERT_TRUE(m_link.Open(1, nullptr, 512, 512));
        ASSERT_TRUE(m_link.Configure(38400, 8, 0, 2, kTimeout));
    }
    void TearDown() override
    {
        // The answering side stops before the link closes, and the desktop goes last as in the
        // other fixture.
        m_line.Stop();
        m_link.Close();
        SetDesktop(nullptr);
    }
    // Gives the same reply to whatever request arrives, until the next call replaces it. The
    // lambda captures the bytes by value because it runs after this function has returned.
    void AnswerWith(const Bytes& reply)
    {
        m_line.Answer([reply](const Bytes&) { return reply; });
    }
    CHeadlessDesktop m_desktop;
    CPtyLine m_line{1};
    CTestLink m_link{1};
};

TEST_F(LinkOnLineTest, BootloaderStatusDecidesTheOutcome)
{
    BYTE status = 0;
    AnswerWith(WithCrc({0x01, 0x47, 0x20}));
    // Status 0x20 arrives in a complete frame with a good CRC, so the exchange worked; any outcome
    // other than status 0 still makes the call fail, and the caller receives 32.
    EXPECT_FALSE(m_link.PreparePage(TRUE, 1, 0x1000, 0x1000, status));
    EXPECT_EQ(status, 32);
    AnswerWith(WithCrc({0x01, 0x47, 0x00}));
    EXPECT_TRUE(m_link.PreparePage(TRUE, 1, 0x1000, 0x1000, status));
    EXPECT_EQ(status, 0);
    // The line is stopped before its record of requests is read; the next AnswerWith puts it back
    // to work.
    m_line.Stop();
    ASSERT_FALSE(m_line.Requests().empty());
    EXPECT_EQ(m_line.Requests().back(), WithCrc({0x01, 0x47, 0x00, 0x01, 0x01, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x10, 0x00}));

    // An exception counts as refused; a wrong CRC fails without a code.
    AnswerWith(WithCrc({0x01, 0xC2, 0x04}));
    EXPECT_FALSE(m_link.WriteBlock(0x42, Bytes(4, 9).data(), 4));
    Bytes bad = WithCrc({0x01, 0x42, 0x00});
    // Flipping one bit in the last CRC byte leaves the length right, so the frame counts as
    // complete and only the CRC check can reject it.
    bad[4] ^= 1;
    AnswerWith(bad);
    EXPECT_FALSE(m_link.WriteBlock(0x42, Bytes(4, 9).data(), 4));
    // Unlike ReadData, which sets kLinkCrcError, the block write leaves the code at 0 here.
    EXPECT_EQ(m_link.GetError(), 0);
    // An empty reply means the line stays silent, and the short limit keeps that wait brief.
    AnswerWith({});
    m_link.SetTimeout(kShortTimeout);
    EXPECT_FALSE(m_link.WriteBlock(0x42, Bytes(4, 9).data(), 4));
    EXPECT_EQ(m_link.GetError(), kSerialNoResponse);
}

TEST_F(LinkOnLineTest, ResponsesAreReadOnlyAsFarAsTheyGo)
{
    BYTE count = 0, data[4] = {};
    // Byte count 3 to function 3: one register, the odd byte dropped.
    AnswerWith(WithCrc({0x01, 0x03, 0x03, 0x12, 0x34, 0x56}));
    ASSERT_TRUE(m_link.ReadData(3, 24, 2, count, data, sizeof data));
    EXPECT_EQ(count, 3);
    EXPECT_EQ(Bytes(data, data + 3), (Bytes{0x34, 0x12, 0x00}));

    // A complete, CRC-correct answer of another function is no answer to this one,
    // however it would read: the wait runs out as if nothing had come.
    AnswerWith(WithCrc({0x01, 0x42, 0xFF}));
    m_link.SetTimeout(kShortTimeout);
    EXPECT_FALSE(m_link.ReadData(3, 24, 1, count, data, sizeof data));
    EXPECT_EQ(m_link.GetError(), kSerialNoResponse);
    EXPECT_EQ(count, 0);
    m_link.SetTimeout(kTimeout);

    // More than the caller's buffer holds is cut at the buffer.
    Bytes regs = {0x01, 0x03, 0x08};
    for (int i = 0; i < 8; ++i)
        regs.push_back(static_cast<std::uint8_t>(0x10 + i));
    AnswerWith(WithCrc(regs));
    BYTE small[4] = {};
    ASSERT_TRUE(m_link.ReadData(3, 0, 4, count, small, sizeof small));
    EXPECT_EQ(count, 4);
    EXPECT_EQ(Bytes(small, small + 4), (Bytes{0x11, 0x10, 0x13, 0x12}));

    // An object list whose lengths wrap the completion rule: one object of 255 bytes
    // announced in an 11-byte frame. Nothing is read past the frame. The length byte is
    // the CRC's low byte (0xFF), so the wrapped length is the whole frame, CRC included:
    // a rule that fires before the CRC has arrived would make the outcome a race.
    const Bytes wrapped = WithCrc({0x01, 0x2B, 0x0E, 0x01, 0x81, 0x80, 0x00, 0x01, 0x07});
    ASSERT_EQ(wrapped[9], 0xFF);
    AnswerWith(wrapped);
    int objects = -1;
    std::string text = "x";
    ASSERT_TRUE(m_link.ReadDeviceIdText(1, 1, objects, text));
    EXPECT_EQ(objects, 0);
    EXPECT_EQ(text, "");

    // Two objects "01" and an empty one; a zero byte cuts a value in the text only.
    AnswerWith(WithCrc({0x01, 0x2B, 0x0E, 0x01, 0x81, 0x00, 0x00, 0x03, 0xA1, 0x02, '0', '1', 0x02, 0x00, 0x03,
                        0x03, 'A', 0x00, 'B'}));
    ASSERT_TRUE(m_link.ReadDeviceIdText(1, 161, objects, text));
    EXPECT_EQ(objects, 3);
    EXPECT_EQ(text, std::string("01\r\r\n\r\r\nA"));
    BYTE conformity, more, next, n, buf[248];
    ASSERT_TRUE(m_link.ReadDeviceId(1, 161, conformity, more, next, n, buf, sizeof buf));
    EXPECT_EQ(conformity, 0x81);
    EXPECT_EQ(n, 3);
    EXPECT_EQ(Bytes(buf, buf + 11), (Bytes{0xA1, 0x02, '0', '1', 0x02, 0x00, 0x03, 0x03, 'A', 0x00, 'B'}));
}

TEST_F(LinkOnLineTest, RunModeShowsItsWindowAndFailsOnRefusalOrException)
{
    const struct { Bytes reply; bool ok; } cases[] = {
        {WithCrc({0x01, 0x43, 0x00}), true},
        {WithCrc({0x01, 0x43, 0x01}), false},
        {WithCrc({0x01, 0xC3, 0x04}), false},
    };
    for (const auto& c : cases) {
        // Clears what the previous round logged, so each comparison covers one call.
        m_desktop.ClearEvents();
        AnswerWith(c.reply);
        EXPECT_EQ(m_link.SendRunMode() != FALSE, c.ok);
        // The window runs through the same steps for all three replies: the bar reaches 100 and
        // the window closes even when the drive refuses. The result is told by the return value
        // alone.
        EXPECT_EQ(m_desktop.Log(), (std::vector<std::string>{
                                       "create|130",
                                       "bar|1007|0|0|100",
                                       "bar|1007|0|0|100",
                                       "text|1008|Sending run mode...",
                                       "bar|1007|100|0|100",
                                       "destroy|130",
                                   }));
    }
    m_line.Stop();
    // The run mode request is address and function with the CRC, without any data.
    EXPECT_EQ(m_line.Requests().back(), WithCrc({0x01, 0x43}));
}

TEST_F(LinkOnLineTest, ProgressCountsTheAcceptedBytes)
{
    AnswerWith(WithCrc({0x01, 0x42, 0x00}));
    const Bytes data(70, 0x11);
    {
        // The inner block ends the window's life before the log is compared, which is why destroy
        // is its last entry. The caller sets the range; WriteDataWithProgress just moves the bar.
        CProgressDlg window(nullptr);
        window.m_progress.SendMessage(PBM_SETRANGE32, 0, 70);
        m_desktop.ClearEvents();
        ASSERT_TRUE(m_link.WriteDataWithProgress(0x42, data.data(), 70, window));
    }
    // The position is the running total after each accepted block, 32, 64 and 70, not the size of
    // the block.
    EXPECT_EQ(m_desktop.Log(), (std::vector<std::string>{
                                   "bar|1007|32|0|70",
                                   "text|1008|32 of 70 bytes transferred",
                                   "bar|1007|64|0|70",
                                   "text|1008|64 of 70 bytes transferred",
                                   "bar|1007|70|0|70",
                                   "text|1008|70 of 70 bytes transferred",
                                   "destroy|130",
                               }));
    m_line.Stop();
    ASSERT_EQ(m_line.Requests().size(), 3u);
    // Six data bytes plus six around them: address, function, two for the length and two for the
    // CRC.
    EXPECT_EQ(m_line.Requests()[2].size(), 6u + 6u);
}

// A drive that goes on talking after its reply (noise on the line, a second slave):
// each reply is followed at once, in the same burst, by bytes of no exchange. The
// response is the reply alone, whatever the monitor thread appends while it is taken.
TEST_F(LinkOnLineTest, ReplyFollowedByMoreBytesIsTakenWholeAndAlone)
{
    const Bytes reply = WithCrc({0x01, 0x03, 0x02, 0x12, 0x34});
    m_line.Answer([reply](const Bytes&) {
        Bytes burst = reply;
        // The 300 extra bytes far exceed the seven of the reply, and what is left of them must not
        // turn up at the start of the next response.
        burst.insert(burst.end(), 300, 0x5A);
        return burst;
    });
    int failures = 0;
    // Whether the extra bytes arrive during or after the taking of the reply depends on thread
    // timing, so a single pass would show little; the loop repeats the exchange and counts the
    // misses.
    for (int i = 0; i < 100; ++i) {
        BYTE count = 0, data[2] = {};
        if (!m_link.ReadData(3, 24, 1, count, data, sizeof data) || count != 2 || data[0] != 0x34 || data[1] != 0x12 ||
            m_link.Response() != reply)
            ++failures;
    }
    EXPECT_EQ(failures, 0) << "last error " << m_link.GetError();
}

}  // namespace

namespace {
// What a trace was told, copied: the link's buffers change with the next request.
struct TracedFrame
{
    // Tells which of the two structures below was filled; the other keeps its defaults. Their data
    // pointers still refer to the link's buffers, so later checks must use the copied bytes
    // instead.
    bool bReply = false;
    Bytes bytes;
    LinkTraceSend send;
    LinkTraceReply reply;
};

class CRecordingTrace final : public ILinkTrace
{
public:
    void OnSend(const LinkTraceSend& frame) override
    {
        m_frames.push_back({false, Bytes(frame.data, frame.data + frame.length), frame, {}});
    }
    void OnReceive(const LinkTraceReply& reply) override
    {
        m_frames.push_back({true, Bytes(reply.data, reply.data + reply.length), {}, reply});
        m_lines.push_back(FormatLinkTrace(reply).substr(0, 2));
    }
    void OnLineErrors(const LineErrorCounts& errors) override { m_lines.push_back(FormatLinkTrace(errors)); }
    std::vector<TracedFrame> m_frames;
    std::vector<std::string> m_lines;  // "RX" per reply, the line-error lines in full
};
}

// Line errors the port counted reach the trace at its next frame, each once: only
// what is new since the trace was last told. Here they are counted before a request.
TEST_F(LinkOnDriveTest, LineErrorsReachTheTraceOnceEach)
{
    CRecordingTrace trace;
    m_link->SetTrace(&trace);
    BYTE count, data[4];
    const LineErrorCounts added[] = {{0, 0, 0}, {1, 0, 2}, {0, 0, 0}, {0, 3, 0}};
    for (const LineErrorCounts& errors : added) {
        m_link->m_lineErrors.Add(errors);
        ASSERT_TRUE(m_link->ReadData(3, 24, 1, count, data, sizeof data));
    }
    EXPECT_EQ(trace.m_lines, (std::vector<std::string>{"RX", "line errors: framing 1, parity 0, overrun 2", "RX", "RX",
                                                       "line errors: framing 0, parity 3, overrun 0", "RX"}));
}

TEST_F(LinkOnDriveTest, TraceSeesEveryFrameAsOnTheWireWithItsVerdict)
{
    DriveOptions options;
    options.register24 = 7;
    options.faults = {{DriveFault::NoAnswer, -1, 1, 1}, {DriveFault::Partial, -1, 2, 1}, {DriveFault::BadCrc, -1, 3, 1}};
    Start(options);
    CRecordingTrace trace;
    m_link->SetTrace(&trace);
    m_link->SetTimeout(kShortTimeout);
    BYTE count, data[4];
    // Three reads run into the faults and the fourth succeeds. The results are ignored here
    // because the trace is what counts.
    for (int i = 0; i < 4; ++i)
        m_link->ReadData(3, 24, 1, count, data, sizeof data);
    ASSERT_EQ(data[0], 7);

    const Bytes request{0x01, 0x03, 0x00, 0x18, 0x00, 0x01, 0x04, 0x0D};
    struct Expected
    {
        std::size_t length;
        int expectedLength;  // by the completion rule
        LinkIntegrity integrity;
        int error;
    };
    // With nothing received there is no predicted length, shown as -1. Three bytes are enough to
    // predict 3 + 2 + 2 = 7. The damaged third reply was complete, so its error stays 0 and only
    // the integrity value shows the bad CRC.
    const Expected replies[] = {
        {0, -1, LinkIntegrity::Nothing, kSerialNoResponse},
        {3, 7, LinkIntegrity::CrcBad, kSerialResponseIncomplete},
        {7, 7, LinkIntegrity::CrcBad, 0},
        {7, 7, LinkIntegrity::CrcOk, 0},
    };
    ASSERT_EQ(trace.m_frames.size(), 8u);
    // Each read leaves two entries, the request at 2i and its reply at 2i + 1. A request that got
    // no answer still has a reply entry, with no bytes in it.
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const TracedFrame& sent = trace.m_frames[2 * i];
        const TracedFrame& got = trace.m_frames[2 * i + 1];
        ASSERT_FALSE(sent.bReply);
        EXPECT_EQ(sent.bytes, request);
        EXPECT_FALSE(sent.send.bUsb);
        EXPECT_TRUE(sent.send.bSent);
        ASSERT_TRUE(got.bReply);
        EXPECT_EQ(got.bytes.size(), replies[i].length);
        EXPECT_EQ(got.reply.expectedLength, replies[i].expectedLength);
        EXPECT_FALSE(got.reply.bByCount);
        EXPECT_EQ(got.reply.integrity, replies[i].integrity);
        EXPECT_EQ(got.reply.error, replies[i].error);
    }
    // The wait that ran out took its time; the answers did not wait for it.
    EXPECT_GE(trace.m_frames[1].reply.elapsedMs, kShortTimeout);
    // The trace shows wire order, 00 07, although ReadData handed the same register out as 07 00.
    EXPECT_EQ(trace.m_frames[7].bytes, (Bytes{0x01, 0x03, 0x02, 0x00, 0x07, 0xF9, 0x86}));

    // Without a trace nothing more is told.
    m_link->SetTrace(nullptr);
    ASSERT_TRUE(m_link->ReadData(3, 24, 1, count, data, sizeof data));
    EXPECT_EQ(trace.m_frames.size(), 8u);
}

TEST(LinkTraceText, OneLinePerFrame)
{
    const BYTE bytes[] = {0x01, 0x03, 0x02, 0x00, 0x07, 0xF9, 0x86};
    struct Case
    {
        LinkTraceReply reply;
        const char* text;
    };
    // A predicted length of -1 prints as a question mark, and a USB frame shows neither expected
    // length nor CRC verdict. Without bytes the colon and the hex part are dropped. 0.25 prints as
    // 0.2 because an exact tie rounds to the even digit.
    const Case cases[] = {
        {{bytes, 7, 12.34, 7, false, LinkIntegrity::CrcOk, 0},
         "RX 7 bytes after 12.3 ms, expected 7, CRC ok: 01 03 02 00 07 F9 86"},
        {{bytes, 3, 60.0, 7, false, LinkIntegrity::CrcBad, kSerialResponseIncomplete},
         "RX 3 bytes after 60.0 ms, expected 7, CRC bad (incomplete): 01 03 02"},
        {{nullptr, 0, 101.0, -1, false, LinkIntegrity::Nothing, kSerialNoResponse},
         "RX 0 bytes after 101.0 ms, expected ?, nothing (no answer)"},
        {{bytes, 2, 5.0, 5, true, LinkIntegrity::CrcBad, 0}, "RX 2 bytes after 5.0 ms, expected 5 (count), CRC bad: 01 03"},
        {{bytes + 1, 4, 0.25, -1, false, LinkIntegrity::Usb, 0}, "RX 4 bytes after 0.2 ms, usb: 03 02 00 07"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FormatLinkTrace(c.reply), c.text);
    // The last two values of a send are the USB flag and whether the frame was really sent.
    EXPECT_EQ(FormatLinkTrace(LinkTraceSend{bytes, 3, false, true}), "TX 3 bytes: 01 03 02");
    EXPECT_EQ(FormatLinkTrace(LinkTraceSend{bytes + 1, 2, true, false}), "TX 2 bytes (not sent), usb: 03 02");
}

namespace {
// The dropped lines a trace was told, as their text.
std::vector<std::string> DroppedLines(const CRecordingTrace& trace)
{
    std::vector<std::string> lines;
    for (const TracedFrame& f : trace.m_frames)
        if (f.bReply && f.reply.drop != LinkTraceDrop::None)
            lines.push_back(FormatLinkTrace(f.reply));
    return lines;
}

std::string HexOf(const Bytes& bytes)
{
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); ++i)
        text += Format(i ? " %02X" : "%02X", bytes[i]);
    return text;
}
}

// A drive that answers a request only after the master gave up on it (a run stopped
// in the middle of an exchange) puts that answer on the line ahead of the next one.
// It is not taken as the next request's answer, whatever its kind.
TEST_F(LinkOnLineTest, AFrameThatIsNotTheAnswerIsDroppedAndTheWaitGoesOn)
{
    const Bytes answer = WithCrc({0x01, 0x03, 0x02, 0x12, 0x34});
    const struct
    {
        const char* name;
        Bytes stale;
    } cases[] = {
        {"a data block's answer", WithCrc({0x01, 0x42, 0x00})},
        {"the same function from another slave", WithCrc({0x02, 0x03, 0x02, 0x56, 0x78})},
        {"another function's exception", WithCrc({0x01, 0xC2, 0x04})},
        {"an identification exception", WithCrc({0x01, 0xAB, 0x02, 0x00})},
        {"a length the completion rule cannot tell", WithCrc({0x01, 0x47, 0x00})},
        {"two of them", [] {
             Bytes two = WithCrc({0x01, 0x43, 0x00});
             const Bytes more = WithCrc({0x05, 0x03, 0x02, 0x00, 0x00});
             two.insert(two.end(), more.begin(), more.end());
             return two;
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_line.Answer([stale = c.stale, answer](const Bytes&) {
            Bytes burst = stale;
            burst.insert(burst.end(), answer.begin(), answer.end());
            return burst;
        });
        CRecordingTrace trace;
        m_link.SetTrace(&trace);
        BYTE count = 0, data[2] = {};
        ASSERT_TRUE(m_link.ReadData(3, 24, 1, count, data, sizeof data)) << m_link.GetError();
        EXPECT_EQ(Bytes(data, data + 2), (Bytes{0x34, 0x12}));
        EXPECT_EQ(m_link.Response(), answer);
        m_line.Stop();
        m_link.SetTrace(nullptr);
        std::string dropped;
        for (const std::string& line : DroppedLines(trace))
            dropped += line.substr(line.find(": ") + 2) + " ";
        EXPECT_EQ(dropped, HexOf(c.stale) + " ");
        ASSERT_FALSE(DroppedLines(trace).empty());
        EXPECT_NE(DroppedLines(trace)[0].find("dropped, not the answer"), std::string::npos) << DroppedLines(trace)[0];
    }

    // With no answer of its own after the stale one, the request gets none at all.
    AnswerWith(WithCrc({0x01, 0x42, 0x00}));
    m_link.SetTimeout(kShortTimeout);
    BYTE count = 0, data[2] = {};
    EXPECT_FALSE(m_link.ReadData(3, 24, 1, count, data, sizeof data));
    EXPECT_EQ(m_link.GetError(), kSerialNoResponse);
    EXPECT_EQ(m_link.GetResponseLength(), 0);
}

// The exchange after a stop, as it went: the identification request is answered first
// by the late answer to the data block before it, then by the drive's own answer.
TEST_F(LinkOnLineTest, TheLateAnswerOfAGivenUpRequestIsNotTheNextOnesAnswer)
{
    const Bytes blockAnswer = WithCrc({0x01, 0x42, 0x00});
    const Bytes idAnswer = WithCrc({0x01, 0x2B, 0x0E, 0x04, 0x81, 0x00, 0x00, 0x01, 0x01, 0x05, 'R', 'V', 'K', '4', '0'});
    m_line.Answer([blockAnswer, idAnswer](const Bytes& request) {
        if (request.size() > 1 && request[1] == 0x42)
            return Bytes{};  // the block's answer is late
        Bytes burst = blockAnswer;
        burst.insert(burst.end(), idAnswer.begin(), idAnswer.end());
        return burst;
    });
    m_link.SetTimeout(kShortTimeout);
    EXPECT_FALSE(m_link.WriteBlock(0x42, Bytes(4, 9).data(), 4));
    m_link.SetTimeout(kTimeout);
    int objects = 0;
    std::string text;
    ASSERT_TRUE(m_link.ReadDeviceIdText(4, 1, objects, text)) << m_link.GetError();
    EXPECT_EQ(text, "RVK40");
}

// Whatever follows a complete answer is dropped as before, and now shown.
TEST_F(LinkOnLineTest, BytesAfterTheAnswerAreShownAsDropped)
{
    const Bytes reply = WithCrc({0x01, 0x03, 0x02, 0x12, 0x34});
    const Bytes echo = {0x01, 0x03, 0x00, 0x18};
    m_line.Answer([reply, echo](const Bytes&) {
        Bytes burst = reply;
        burst.insert(burst.end(), echo.begin(), echo.end());
        return burst;
    });
    CRecordingTrace trace;
    m_link.SetTrace(&trace);
    BYTE count = 0, data[2] = {};
    ASSERT_TRUE(m_link.ReadData(3, 24, 1, count, data, sizeof data));
    EXPECT_EQ(m_link.Response(), reply);
    m_line.Stop();
    // The tail is told at the latest when the line closes.
    m_link.Close();
    m_link.SetTrace(nullptr);
    const std::vector<std::string> dropped = DroppedLines(trace);
    ASSERT_EQ(dropped.size(), 1u);
    EXPECT_EQ(dropped[0], "RX 4 bytes dropped, after the answer: " + HexOf(echo));
}

// A drive still talking when the port opens (the tail of a stopped run) has finished
// before the first request goes out: the request is not buried in its bytes.
TEST_F(LinkOnLineTest, ConfigureLetsTheLineGoQuietFirst)
{
    m_link.Close();
    ASSERT_TRUE(m_link.Open(1, nullptr, 512, 512));
    CRecordingTrace trace;
    m_link.SetTrace(&trace);
    std::atomic<bool> talking{true};
    std::atomic<bool> started{false};
    std::thread chatter([&] {
        for (int i = 0; i < 40; ++i) {
            m_line.Write({0x5A});
            started = true;
            started.notify_all();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        talking = false;
    });
    started.wait(false);
    const BOOL configured = m_link.Configure(38400, 8, 0, 2, kTimeout);
    const bool stillTalking = talking.load();
    chatter.join();
    ASSERT_TRUE(configured);
    EXPECT_FALSE(stillTalking) << "the first request would have met the drive still talking";
    AnswerWith(WithCrc({0x01, 0x03, 0x02, 0x12, 0x34}));
    BYTE count = 0, data[2] = {};
    EXPECT_TRUE(m_link.ReadData(3, 24, 1, count, data, sizeof data)) << m_link.GetError();
    m_link.SetTrace(nullptr);
    const std::vector<std::string> dropped = DroppedLines(trace);
    ASSERT_FALSE(dropped.empty());
    EXPECT_EQ(dropped[0].rfind("RX ", 0), 0u);
    EXPECT_NE(dropped[0].find("dropped, outside an exchange: 5A 5A"), std::string::npos) << dropped[0];
}

TEST(LinkTraceText, DroppedBytesSayWhy)
{
    const BYTE bytes[] = {0x01, 0x42, 0x00, 0x10, 0xA0};
    LinkTraceReply reply;
    reply.data = bytes;
    reply.length = 5;
    const struct
    {
        LinkTraceDrop drop;
        LinkIntegrity integrity;
        const char* text;
    } cases[] = {
        {LinkTraceDrop::NotTheAnswer, LinkIntegrity::Nothing, "RX 5 bytes dropped, not the answer: 01 42 00 10 A0"},
        {LinkTraceDrop::AfterTheAnswer, LinkIntegrity::Nothing, "RX 5 bytes dropped, after the answer: 01 42 00 10 A0"},
        {LinkTraceDrop::OutsideExchange, LinkIntegrity::Nothing, "RX 5 bytes dropped, outside an exchange: 01 42 00 10 A0"},
        {LinkTraceDrop::NotTheAnswer, LinkIntegrity::Usb, "RX 5 bytes dropped, not the answer, usb: 01 42 00 10 A0"},
    };
    for (const auto& c : cases) {
        reply.drop = c.drop;
        reply.integrity = c.integrity;
        EXPECT_EQ(FormatLinkTrace(reply), c.text);
    }
    LinkTraceReply lost;
    lost.length = 700;
    lost.drop = LinkTraceDrop::Overflow;
    EXPECT_EQ(FormatLinkTrace(lost), "RX 700 more bytes dropped, too many to show");
}
