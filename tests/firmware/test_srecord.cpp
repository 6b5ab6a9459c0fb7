/*
 * Checks how S-record text is read, line by line and as a whole list, and how a loaded list
 * becomes one flat firmware image. Text goes through string streams into CSRecord or CSRecordList,
 * and the list then goes to the functions that measure, walk and lay out the image, whose answers
 * must agree. The layout empties the list, so measuring and walking have to come first. Where a
 * table of cases is not enough, two readers are run on the same text and compared: Load with
 * ReadRecord, and ParseLine with a plain reference parser.
 */
#include "FirmwareFiles.h"
#include "firmware/CSRecordList.h"
#include "firmware/ImageLayout.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

using Bytes = std::vector<std::uint8_t>;

// The value moves up four bits before a character is judged, so "A?" gives 0xA0: A is taken,
// shifted for the question mark, and reading stops there. The end of the text causes no shift, so
// "7" stays 7.
TEST(SRecord, ParseHexShiftsBeforeEachCharacterAndStopsAtTheFirstOther)
{
    struct Case { const char* text; int value; };
    const Case cases[] = {{"", 0}, {"7", 7}, {"ff", 255}, {"A?", 0xA0}, {"?A", 0}, {"1G", 0x10}, {"S1", 0}};
    for (const Case& c : cases)
        EXPECT_EQ(CSRecord::ParseHex(c.text), c.value) << c.text;
}

TEST(SRecord, ReadRecordResultsForEachKindOfLine)
{
    struct Case { std::string line; int result; char type; std::uint32_t address; Bytes data; };
    // The count, address, data and checksum bytes must add up to a low byte of 0xFF. In the first
    // row 07+00+10+AA+BB+CC+DD is 0x325, and DA brings it to 0x3FF.
    const Case cases[] = {
        {"S1070010AABBCCDDDA", kRecordOk, '1', 0x0010, {0xAA, 0xBB, 0xCC, 0xDD}},
        {"S1070010aabbccddda", kRecordOk, '1', 0x0010, {0xAA, 0xBB, 0xCC, 0xDD}},
        {"S9030000FC", kRecordOk, '9', 0, {}},
        {"S1070010AABBCCDDDA   trailing", kRecordOk, '1', 0x0010, {0xAA, 0xBB, 0xCC, 0xDD}},
        {"S1030010EC", kRecordOk, '1', 0x0010, {}},                       // K = 3: no data
        {MakeRecord('2', 0x123456, {1, 2}), kRecordOk, '2', 0x123456, {1, 2}},
        {MakeRecord('3', 0xFFFFFF00, {9}), kRecordOk, '3', 0xFFFFFF00, {9}},
        {MakeRecord('5', 0x0003, {}), kRecordOk, '5', 3, {}},
        // A digit then another character reads as 16 times the digit; the line
        // passes when the checksum still fits: "D?" is 0xD0.
        {"S1070010AABBCCD?E7", kRecordOk, '1', 0x0010, {0xAA, 0xBB, 0xCC, 0xD0}},
        // K below W + 1: the fields past the end read as 0.
        {"S101FE", kRecordOk, '1', 0xFE00, {}},
        {"s1070010AABBCCDDDA", kRecordNoS, 0, 0, {}},
        {"", kRecordNoS, 0, 0, {}},
        {" S9030000FC", kRecordNoS, 0, 0, {}},
        {"S4030000FC", kRecordBadType, 0, 0, {}},
        {"SX030000FC", kRecordBadType, 0, 0, {}},
        {"S", kRecordBadType, 0, 0, {}},
        {"S1070010AABBCCDD", kRecordTooShort, 0, 0, {}},
        {"S1", kRecordTooShort, 0, 0, {}},
        {"S1070010AABBCCDDDB", kRecordBadChecksum, 0, 0, {}},
        {"S10100", kRecordBadChecksum, 0, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        std::istringstream in(c.line + "\r\n");
        CSRecord record;
        ASSERT_EQ(record.ReadRecord(in), c.result);
        // Fields are compared for accepted lines only; the zeros in the refused rows say nothing
        // about what the reader leaves in the record.
        if (c.result == kRecordOk) {
            EXPECT_EQ(record.m_Type, c.type);
            EXPECT_EQ(record.m_Address, c.address);
            EXPECT_EQ(record.m_Data, c.data);
            // The second read finds the end of the file, so the first one took the line together
            // with its CR LF and left no empty line behind.
            EXPECT_EQ(record.ReadRecord(in), kRecordEndOfFile);
        }
    }
}

TEST(SRecordList, FileIsTakenWholeOrNotAtAll)
{
    const std::string s0 = MakeHeader("RVK40");
    const std::string s1 = MakeRecord('1', 0x10, {1, 2, 3});
    const std::string s5 = MakeRecord('5', 1, {});
    const std::string s9 = "S9030000FC";
    // An expected count of 0 stands for a refused file as well as for an empty one: a single bad
    // line drops the good records before it too.
    struct Case { const char* what; std::string text; int records; };
    // CR LF counts as one line break and a bare CR as one too. So two CRs enclose an empty line,
    // and so does CR CR LF, and an empty line refuses the file.
    const Case cases[] = {
        {"every kept type, in order", s0 + "\n" + s1 + "\n" + s5 + "\n" + s9 + "\n", 4},
        {"CR LF line ends", s0 + "\r\n" + s1 + "\r\n" + s9 + "\r\n", 3},
        {"bare CR line ends", s0 + "\r" + s1 + "\r" + s5 + "\r" + s9 + "\r", 4},
        {"bare CR line ends without a header", s1 + "\r" + s1 + "\r" + s9, 3},
        {"LF, CR LF and bare CR mixed", s0 + "\r" + s1 + "\n" + s5 + "\r\n" + s9, 4},
        {"an empty line between two CRs", s0 + "\r\r" + s9 + "\r", 0},
        {"an empty line before CR LF", s0 + "\r\r\n" + s9 + "\r", 0},
        {"last line without a line break", s0 + "\n" + s9, 2},
        {"empty file", "", 0},
        {"an empty line at the end", s0 + "\n" + s9 + "\n\n", 0},
        {"an empty line in between", s0 + "\n\n" + s9 + "\n", 0},
        {"an S4 line", s0 + "\nS4030000FC\n" + s9 + "\n", 0},
        {"one wrong checksum at the end", s0 + "\n" + s1 + "\nS9030000FD\n", 0},
        {"lower-case s", s0 + "\ns9030000FC\n", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::istringstream in(c.text);
        CSRecordList list;
        list.Load(in);
        ASSERT_EQ(list.GetSize(), c.records);
    }
    std::istringstream in(s0 + "\n" + s1 + "\n" + s5 + "\n" + s9 + "\n");
    CSRecordList list;
    // A complete load reports the end of the file, not kRecordOk.
    EXPECT_EQ(list.Load(in), kRecordEndOfFile);
    // The empty string in front makes this join characters; without it their codes would be added
    // as numbers.
    EXPECT_EQ(std::string() + list[0].m_Type + list[1].m_Type + list[2].m_Type + list[3].m_Type, "0159");
    EXPECT_EQ(Bytes(list[1].m_Data.begin(), list[1].m_Data.end()), (Bytes{1, 2, 3}));
    EXPECT_EQ(std::string(list[0].m_Data.begin(), list[0].m_Data.end()), "RVK40");
}

TEST(SRecordList, LoadAgreesWithReadRecordAcrossBufferBoundaries)
{
    // Lines of every length so that some are cut by each of the reader's buffers.
    std::string text;
    std::uint32_t address = 0;
    for (int i = 0; i < 12000; ++i) {
        // The data runs from 0 to 39 bytes, so line lengths keep changing and line starts drift
        // against any fixed buffer size.
        Bytes data(static_cast<std::size_t>(i % 40), static_cast<std::uint8_t>(i));
        static const char* const kEnds[] = {"\n", "\r\n", "\r"};
        // The address is cut to 16 bits because an S1 line holds no more. The index i % 5 % 3 runs
        // 0, 1, 2, 0, 1: record 7 ends in a bare CR and record 8 in LF.
        text += MakeRecord(i % 3 == 0 ? '3' : '1', address & 0xFFFF, data) + kEnds[i % 5 % 3];
        address += static_cast<std::uint32_t>(data.size());
    }
    // Each reader needs its own stream, since reading moves the position.
    std::istringstream a(text), b(text);
    CSRecordList list;
    ASSERT_EQ(list.Load(a), kRecordEndOfFile);
    ASSERT_EQ(list.GetSize(), 12000);
    CSRecord record;
    for (int i = 0; i < list.GetSize(); ++i) {
        ASSERT_EQ(record.ReadRecord(b), kRecordOk);
        ASSERT_EQ(list[i].m_Type, record.m_Type) << i;
        ASSERT_EQ(list[i].m_Address, record.m_Address) << i;
        ASSERT_EQ(Bytes(list[i].m_Data.begin(), list[i].m_Data.end()), record.m_Data) << i;
    }
    EXPECT_EQ(record.ReadRecord(b), kRecordEndOfFile);
}

TEST(SRecordList, DrainVisitsEveryRecordOnceAndEmptiesTheList)
{
    std::string text;
    // Each record can be told from its position: number 299 has address 9568 and is filled with
    // 43, which is 299 less 256.
    for (int i = 0; i < 70000; ++i)  // several data blocks
        text += MakeRecord('3', static_cast<std::uint32_t>(i) * 32, Bytes(32, static_cast<std::uint8_t>(i))) + "\n";
    std::istringstream in(text);
    CSRecordList list;
    list.Load(in);
    int seen = 0;
    // The running count serves as the expected record number, so a skipped, repeated or reordered
    // record fails the address check. The callback returns true each time, and the drain must then
    // go through to the end.
    list.Drain([&](const CSRecordView& r) {
        EXPECT_EQ(r.m_Address, static_cast<std::uint32_t>(seen) * 32);
        // The last of the 32 bytes, so a view cut short or shifted at a block's edge would show.
        EXPECT_EQ(r.m_Data[31], static_cast<std::uint8_t>(seen));
        ++seen;
        return true;
    });
    EXPECT_EQ(seen, 70000);
    EXPECT_TRUE(list.IsEmpty());
}

namespace {
// Builds the image by layout and checks it against the measured size and the walked bytes, so each
// caller tests all three at once. The lines must form a file that loads and an image within the
// size bound.
Bytes Image(const std::vector<std::string>& lines, std::uint32_t base)
{
    std::string text;
    for (const std::string& l : lines)
        text += l + "\n";
    std::istringstream in(text);
    CSRecordList list;
    list.Load(in);
    // Measured and walked before the layout uses the list up.
    const std::uint64_t measured = MeasureImage(list, base);
    Bytes walked;
    WalkImage(list, base, [&](const std::uint8_t* bytes, std::size_t size) {
        // The walk must not hand out empty pieces.
        EXPECT_GT(size, 0u);
        walked.insert(walked.end(), bytes, bytes + size);
    });
    // This also fails if the lines were refused on loading, as the list would then be empty
    // although lines were given.
    EXPECT_EQ(list.IsEmpty(), lines.empty()) << "the walk leaves the list as it is";
    Bytes image;
    EXPECT_TRUE(LayOutImage(list, base, image));
    EXPECT_EQ(measured, image.size());
    EXPECT_EQ(walked, image) << "the walk gives the bytes the layout builds";
    EXPECT_TRUE(list.IsEmpty());
    return image;
}
}

// A cursor starts at the base; a record above it is preceded by 0xFF up to its address. In the
// first case records at 2 and 5 each get two fill bytes, 7 bytes in all. In the wrapping case four
// bytes from 0xFFFFFFFE leave the cursor at 2, so the record at 4 gets two fill bytes and the
// image has 9.
TEST(ImageLayout, GapsFillWithFFAndRecordsKeepTheirListOrder)
{
    using B = Bytes;
    // Fill from the base up to the first record, and between records.
    EXPECT_EQ(Image({MakeRecord('1', 2, {1}), MakeRecord('1', 5, {2, 3})}, 0), (B{0xFF, 0xFF, 1, 0xFF, 0xFF, 2, 3}));
    // A record below the cursor follows directly, nothing is merged or sorted.
    EXPECT_EQ(Image({MakeRecord('1', 4, {1, 2}), MakeRecord('1', 0, {3})}, 4), (B{1, 2, 3}));
    // Headers, counts and start addresses add nothing; a record without data still fills.
    EXPECT_EQ(Image({MakeHeader("X"), MakeRecord('1', 0, {7}), MakeRecord('5', 9, {}), MakeRecord('1', 3, {}),
                     MakeRecord('2', 3, {8}), "S9030000FC"},
                    0),
              (B{7, 0xFF, 0xFF, 8}));
    // The cursor is 32 bits wide: past the top of the address space it starts again at 0.
    EXPECT_EQ(Image({MakeRecord('3', 0xFFFFFFFE, {1, 2, 3, 4}), MakeRecord('3', 4, {5})}, 0xFFFFFFFC),
              (B{0xFF, 0xFF, 1, 2, 3, 4, 0xFF, 0xFF, 5}));
    // Fill longer than one piece of the walk.
    EXPECT_EQ(Image({MakeRecord('3', 0x30000, {9})}, 0).size(), 0x30001u);
    // The package models' base: a file starting at 0x1000 starts its image there.
    EXPECT_EQ(Image({MakeRecord('3', 0x1000, {5, 6})}, 0x1000), (B{5, 6}));
    // The same record with base 0 gets 0x1000 bytes of fill before its two data bytes, hence
    // 0x1002.
    const Bytes fromZero = Image({MakeRecord('3', 0x1000, {5, 6})}, 0);
    // This has to stop the test on a shorter image, because the next lines reach up to index
    // 0x1000.
    ASSERT_EQ(fromZero.size(), 0x1002u);
    EXPECT_EQ(std::count(fromZero.begin(), fromZero.begin() + 0x1000, 0xFF), 0x1000);
    EXPECT_EQ(fromZero[0x1000], 5);
}

// An end record is an S7, S8 or S9 anywhere in the file; a file without one still
// loads (it is only said), a file that is refused holds none.
TEST(SRecordList, EndRecordIsToldAndLeavesWithTheRecords)
{
    const std::string data = MakeRecord('1', 0, {1, 2});
    struct Case
    {
        const char* what;
        std::string text;
        bool hasEnd;
    };
    // In the refused file the S9 is read before the bad S4 line, so refusing must also take back
    // what was noted about the end record.
    const Case cases[] = {
        {"S9 last", data + "\nS9030000FC\n", true},
        {"S8", data + "\n" + MakeRecord('8', 0, {}) + "\n", true},
        {"S7", data + "\n" + MakeRecord('7', 0, {}) + "\n", true},
        {"S9 before more data", "S9030000FC\n" + data + "\n", true},
        {"none", MakeHeader("X") + "\n" + data + "\n", false},
        {"a count record is no end", data + "\n" + MakeRecord('5', 1, {}) + "\n", false},
        {"refused file", data + "\nS9030000FC\nS4\n", false},
        {"empty", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::istringstream in(c.text);
        CSRecordList list;
        list.Load(in);
        EXPECT_EQ(list.HasEndRecord(), c.hasEnd);
        // The mark belongs to the records: a list that is emptied and used again must not report
        // the end record of the file before.
        list.RemoveAll();
        EXPECT_FALSE(list.HasEndRecord());
    }
}

TEST(ImageLayout, ImagesBeyondSixteenMebibytesAreRefusedBeforeAnyMemoryIsTaken)
{
    struct Case { std::vector<std::string> lines; bool fits; };
    // The bound is 0x1000000 bytes. A byte at 0x00FFFFFF has 0xFFFFFF bytes of fill before it and
    // just fits; a second byte is one too many. Fill counts like data, so two single bytes far
    // apart are refused as well.
    const Case cases[] = {
        {{MakeRecord('3', 0xFFFFFF00, {1})}, false},
        {{MakeRecord('3', 0x00FFFFFF, {1})}, true},  // ends exactly at the bound
        {{MakeRecord('3', 0x00FFFFFF, {1, 2})}, false},
        {{MakeRecord('3', 0, {1}), MakeRecord('3', 0xFFFFFFF0, {1})}, false},
    };
    for (const Case& c : cases) {
        std::string text;
        for (const std::string& l : c.lines)
            text += l + "\n";
        std::istringstream in(text);
        CSRecordList list;
        list.Load(in);
        // Measured before the layout, which would leave nothing to measure.
        EXPECT_EQ(MeasureImage(list, 0) <= kMaxFirmwareImageSize, c.fits);
        Bytes image;
        EXPECT_EQ(LayOutImage(list, 0, image), c.fits) << c.lines.back();
        EXPECT_EQ(image.empty(), !c.fits);
        // An empty vector alone could still have reserved memory; a capacity of 0 shows that none
        // was ever taken.
        EXPECT_EQ(image.capacity() == 0, !c.fits) << "no memory taken for an image over the bound";
    }
}

namespace {
// The reading rule as stated, field by field on substrings, without any shortcut.
int ReferenceParse(const std::string& line, char& type, std::uint32_t& address, Bytes& data)
{
    // A field is two characters, and one that starts past the end of the line reads as 0.
    const auto field = [&](std::size_t pos) {
        return pos >= line.size() ? 0 : CSRecord::ParseHex(std::string_view(line).substr(pos, 2));
    };
    data.clear();
    if (line.empty() || line[0] != 'S')
        return kRecordNoS;
    // A lone S has no type character; the zero used for it falls through to the bad type result.
    type = line.size() > 1 ? line[1] : '\0';
    int width;
    switch (type) {
    case '0': case '1': case '5': case '9': width = 2; break;
    case '2': case '6': case '8': width = 3; break;
    case '3': case '7': width = 4; break;
    default: return kRecordBadType;
    }
    const int count = field(2) & 0xFF;
    // S, the type and two count digits make 4 characters, then each counted byte takes two: a
    // count of 7 needs 18. Characters beyond that are ignored, fewer refuse the line.
    if (line.size() < static_cast<std::size_t>(2 * count + 4))
        return kRecordTooShort;
    std::size_t pos = 4;
    unsigned sum = static_cast<unsigned>(count);
    address = 0;
    for (int i = 0; i < width; ++i, pos += 2) {
        address = (address << 8) | static_cast<std::uint32_t>(field(pos));
        sum += static_cast<unsigned>(field(pos));
    }
    // The count covers address, data and checksum, so a count of 3 with a two-byte address leaves
    // no data. With a count of 1 the bound is negative, the loop does not run, and the checksum is
    // read from behind the address, as 0 if the line ends there.
    for (int i = 0; i < count - width - 1; ++i, pos += 2) {
        data.push_back(static_cast<std::uint8_t>(field(pos)));
        sum += static_cast<unsigned>(field(pos));
    }
    // On a wrong checksum the address and data are already filled in, so the caller may use them
    // only after kRecordOk.
    return ((sum + static_cast<unsigned>(field(pos))) & 0xFF) == 0xFF ? kRecordOk : kRecordBadChecksum;
}
}

TEST(SRecord, ParseLineAgreesWithTheRuleOnDamagedLines)
{
    // Valid lines of every type and length, then damaged one character at a time
    // with digits, letters of both cases and characters that are no digit at all.
    // Every neighbour of a digit range is in the alphabet: / : @ G ` g.
    const std::string alphabet = "0123456789abcdefABCDEF/:@G`gSs?-\x80\xff ";
    // The fixed seed repeats the same lines in every run of a build, so a failing line can be met
    // again.
    std::uint32_t seed = 12345;
    const auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        // The lowest bits of such a generator repeat after a few steps, and the small remainders
        // taken below would show it; dropping eight bits avoids that.
        return seed >> 8;
    };
    const char types[] = "0123456789";
    int accepted = 0;
    for (int i = 0; i < 20000; ++i) {
        Bytes bytes(next() % 40);
        for (auto& b : bytes)
            b = static_cast<std::uint8_t>(next());
        std::string line = MakeRecord(types[next() % 10], next(), bytes);
        // Up to three characters are replaced. This comes before the shortening below, because the
        // remainder needs a line that is not empty.
        for (unsigned k = next() % 4; k > 0; --k)
            line[next() % line.size()] = alphabet[next() % alphabet.size()];
        // About one line in five is cut to a random length, from nothing up to its full size.
        if (next() % 5 == 0)
            line.resize(next() % (line.size() + 1));
        char type = 0, refType = 0;
        std::uint32_t address = 0, refAddress = 0;
        // Room for any line: the count is one byte, and at least two address bytes and the
        // checksum come off it, leaving at most 252 data bytes.
        BYTE data[255];
        int nData = 0;
        Bytes refData;
        const int result = CSRecord::ParseLine(line, type, address, data, nData);
        // The result code must agree for refused lines too; the fields are compared only when both
        // readers accept.
        ASSERT_EQ(result, ReferenceParse(line, refType, refAddress, refData)) << line;
        if (result == kRecordOk) {
            ++accepted;
            ASSERT_EQ(type, refType) << line;
            ASSERT_EQ(address, refAddress) << line;
            ASSERT_EQ(Bytes(data, data + nData), refData) << line;
        }
    }
    EXPECT_GT(accepted, 1000);  // the comparison covered accepted lines, not only refusals
}

TEST(SRecordList, CharactersAfterTheChecksumMayRunOnAcrossBuffers)
{
    const std::string first = MakeRecord('1', 0, {1, 2});
    // The reader has to skip 300000 characters to the line break without keeping them as data or
    // taking a part of them for a new line.
    const std::string text = first + std::string(300000, 'x') + "\n" + MakeRecord('1', 2, {3}) + "\n";
    std::istringstream in(text);
    CSRecordList list;
    ASSERT_EQ(list.Load(in), kRecordEndOfFile);
    ASSERT_EQ(list.GetSize(), 2);
    // The second record's own address shows that reading resumed exactly at the start of its line.
    EXPECT_EQ(list[1].m_Address, 2u);
}

TEST(SRecordList, MoreDataThanAnyImageHoldsIsRefusedWhileReading)
{
    // 250-byte records just past 16 MiB of data, at ascending addresses.
    std::string text;
    const Bytes data(250, 0x42);
    // 16 MiB is 16777216 bytes, which holds 67108 records of 250 bytes with 216 bytes to spare.
    // One more record makes 16777250, just over the bound.
    const std::uint32_t records = static_cast<std::uint32_t>(kMaxFirmwareImageSize / 250) + 1;
    for (std::uint32_t i = 0; i < records; ++i)
        text += MakeRecord('3', i * 250, data) + "\n";
    std::istringstream in(text);
    CSRecordList list;
    EXPECT_EQ(list.Load(in), kRecordTooLarge);
    // The records read before the bound was passed are dropped as well.
    EXPECT_TRUE(list.IsEmpty());
    // One record fewer fits.
    text.resize(text.size() - (MakeRecord('3', 0, data).size() + 1));
    // All these lines are equally long whatever their address, so the cut above took off exactly
    // the last record and its line break.
    std::istringstream fits(text);
    EXPECT_EQ(list.Load(fits), kRecordEndOfFile);
    EXPECT_EQ(list.GetSize(), static_cast<int>(records - 1));
}
