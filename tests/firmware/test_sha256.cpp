// SHA-256 against the published test vectors, fed whole and in awkward pieces.

#include "firmware/Sha256.h"

#include <gtest/gtest.h>

#include <random>

#include <cstdio>
#include <filesystem>
#include <string>

namespace {
// The digest is compared as text, so it must be 64 lower-case hex digits.
struct Vector
{
    std::string message;
    const char* digest;
};

const Vector kVectors[] = {
    {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
     "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
    {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    // 55 bytes: the padding's length field just fits the block (checked with sha256sum).
    {std::string(55, 'x'), "d5e285683cd4efc02d021a5c62014694958901005d6f71e89e0989fac77e4072"},
};

TEST(Sha256, PublishedVectorsWholeAndInPieces)
{
    for (const Vector& v : kVectors) {
        // The trace is cut to 20 characters, or a failure in the last but one entry would print a
        // million of them.
        SCOPED_TRACE(v.message.substr(0, 20));
        EXPECT_EQ(Sha256Hex(v.message.data(), v.message.size()), v.digest);
        // The sizes 63, 64 and 65 leave a 64-byte block one byte short, fill it exactly, and run
        // one byte over.
        for (const std::size_t piece : {1u, 3u, 63u, 64u, 65u}) {
            CSha256 digest;
            // The last piece may be shorter: 56 bytes in threes end with a piece of 2. For the
            // empty message the loop doesn't run, so FinishHex must work without a single Add.
            for (std::size_t at = 0; at < v.message.size(); at += piece)
                digest.Add(v.message.data() + at, std::min(piece, v.message.size() - at));
            EXPECT_EQ(digest.FinishHex(), v.digest) << piece;
        }
    }
}

TEST(Sha256, PaddingBoundariesAgreeWithPieceByPiece)
{
    // Padding needs one marker byte and eight length bytes: 55 + 9 = 64 still fits one block, 56
    // needs a second. 119 and 120 are the same edge one block later.
    for (const std::size_t size : {55u, 56u, 57u, 63u, 64u, 65u, 119u, 120u}) {
        const std::string m(size, 'q');
        CSha256 bytewise;
        for (const char c : m)
            bytewise.Add(&c, 1);
        EXPECT_EQ(Sha256Hex(m.data(), m.size()), bytewise.FinishHex()) << size;
    }
}

TEST(Sha256, FileDigestEqualsTheBytesDigestAndAMissingFileHasNone)
{
    // A name of this process's own: other runs of the suite may be at the same step.
    const auto path = std::filesystem::temp_directory_path() /
                      ("brisel-sha256-test-" + std::to_string(std::random_device{}()) + ".bin");
    const std::string bytes(200000, '\x5a');
    std::FILE* f = std::fopen(path.string().c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    EXPECT_EQ(Sha256HexOfFile(path.string()), Sha256Hex(bytes.data(), bytes.size()));
    std::filesystem::remove(path);
    EXPECT_EQ(Sha256HexOfFile(path.string()), "");
}

// The processor's SHA instructions, where they run, and the portable rounds give
// one digest: for the published vectors and for odd sizes fed in odd pieces.
TEST(Sha256, BothEnginesGiveTheSameDigest)
{
    for (const Vector& v : kVectors) {
        CSha256 portable(Sha256Engine::Portable);
        portable.Add(v.message.data(), v.message.size());
        EXPECT_EQ(portable.FinishHex(), v.digest);
    }
    std::mt19937 random(7);
    std::string bytes(70000, '\0');
    for (char& c : bytes)
        c = static_cast<char>(random());
    for (const std::size_t size : {0u, 1u, 64u, 127u, 128u, 4097u, 70000u}) {
        for (const std::size_t piece : {1u, 63u, 192u, 70000u}) {
            CSha256 best, portable(Sha256Engine::Portable);
            for (std::size_t at = 0; at < size; at += piece) {
                best.Add(bytes.data() + at, std::min(piece, size - at));
                portable.Add(bytes.data() + at, std::min(piece, size - at));
            }
            EXPECT_EQ(best.FinishHex(), portable.FinishHex()) << size << " in pieces of " << piece;
        }
    }
}
}
