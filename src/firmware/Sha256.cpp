/*
 * Computes SHA-256 over bytes that arrive in pieces of any size. Add gathers them into 64-byte
 * blocks and hands these to Blocks, which runs either the processor's SHA instructions or the
 * portable Block; both update the same eight state words. Finish sends the padding and the message
 * length through Add as well, then reads the digest out of the state. The object therefore serves
 * one message: all Add calls first, then one Finish or FinishHex. The free functions wrap this
 * sequence for a memory range and for a file.
 */
#include "firmware/Sha256.h"

#include "platform/PathText.h"

#include <cstdio>
#include <cstring>
#include <vector>

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
// The accelerated path relies on cpuid.h and the target attribute of GCC and Clang; in other
// builds Block does all the work.
#define BRISEL_SHA_NI 1
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace {
// One constant per round, in round order; ShaNiBlocks loads them four at a time, so group g takes
// entries 4g to 4g+3.
constexpr std::uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// n must lie between 1 and 31, since a shift by 32 is undefined; the calls here use 2 to 25.
constexpr std::uint32_t Rotr(std::uint32_t x, int n)
{
    return (x >> n) | (x << (32 - n));
}

#ifdef BRISEL_SHA_NI
// ShaNiBlocks needs all three features: SSSE3 for the byte shuffle and alignr, SSE4.1 for the
// blend, and SHA itself. A processor without CPUID leaf 7 counts as having none.
bool HasShaInstructions()
{
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d))
        return false;
    const bool ssse3 = (c & (1u << 9)) != 0;
    const bool sse41 = (c & (1u << 19)) != 0;
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d))
        return false;
    return ssse3 && sse41 && (b & (1u << 29)) != 0;
}

// The x86 SHA extensions keep the state as the lanes ABEF and CDGH; each
// sha256rnds2 makes two rounds, and msg1/msg2 extend the message schedule four
// words at a time: W[t] = s1(W[t-2]) + W[t-7] + s0(W[t-15]) + W[t-16].
__attribute__((target("sha,sse4.1,ssse3"))) void ShaNiBlocks(std::uint32_t state[8], const std::uint8_t* data,
                                                              std::size_t nBlocks)
{
    // Message words are big-endian: the bytes 00 01 02 03 must become the word 0x00010203, so the
    // bytes of each lane are reversed.
    const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
    __m128i tmp = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[0])), 0xB1);
    __m128i state1 = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[4])), 0x1B);
    // Lane names run from the highest lane to the lowest. This line needs state1 as loaded, so it
    // must come before the blend that overwrites it.
    __m128i state0 = _mm_alignr_epi8(tmp, state1, 8);  // ABEF
    state1 = _mm_blend_epi16(state1, tmp, 0xF0);       // CDGH
    for (; nBlocks > 0; --nBlocks, data += 64) {
        const __m128i abef = state0, cdgh = state1;
        __m128i w[4];
#pragma GCC unroll 16
        for (int g = 0; g < 16; ++g) {
            // w is a ring of the last four groups. For g = 4, cur still holds W[0..3], msg1 adds
            // s0 of W[1..4], alignr supplies W[9..12], and msg2 adds s1 of W[14..17], which gives
            // W[16..19].
            __m128i& cur = w[g % 4];
            if (g < 4) {
                cur = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * g)), byteSwap);
            } else {
                const __m128i& prev = w[(g + 3) % 4];
                const __m128i partial = _mm_add_epi32(_mm_sha256msg1_epu32(cur, w[(g + 1) % 4]),
                                                      _mm_alignr_epi8(prev, w[(g + 2) % 4], 4));
                cur = _mm_sha256msg2_epu32(partial, prev);
            }
            __m128i msg = _mm_add_epi32(cur, _mm_loadu_si128(reinterpret_cast<const __m128i*>(&kRound[4 * g])));
            // Two rounds turn the old ABEF into the new CDGH, so only the new ABEF is computed and
            // the two variables swap roles. The second call, fed the upper two words, swaps them
            // back.
            state1 = _mm_sha256rnds2_epu32(state1, state0, msg);
            msg = _mm_shuffle_epi32(msg, 0x0E);
            state0 = _mm_sha256rnds2_epu32(state0, state1, msg);
        }
        state0 = _mm_add_epi32(state0, abef);
        state1 = _mm_add_epi32(state1, cdgh);
    }
    tmp = _mm_shuffle_epi32(state0, 0x1B);        // FEBA
    state1 = _mm_shuffle_epi32(state1, 0xB1);     // DCHG
    state0 = _mm_blend_epi16(tmp, state1, 0xF0);  // DCBA
    state1 = _mm_alignr_epi8(state1, tmp, 8);     // HGFE
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[0]), state0);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[4]), state1);
}
#endif
}

CSha256::CSha256(Sha256Engine engine)
    : m_state{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19}
{
#ifdef BRISEL_SHA_NI
    // The processor is asked once per process; Best falls back to the portable code where the
    // instructions are missing.
    static const bool bHasSha = HasShaInstructions();
    m_bAccelerated = engine == Sha256Engine::Best && bHasSha;
#else
    (void)engine;
#endif
}

// data must hold nBlocks times 64 bytes and may have any alignment; zero blocks leave the state
// unchanged.
void CSha256::Blocks(const std::uint8_t* data, std::size_t nBlocks)
{
#ifdef BRISEL_SHA_NI
    if (m_bAccelerated) {
        ShaNiBlocks(m_state.data(), data, nBlocks);
        return;
    }
#endif
    for (; nBlocks > 0; --nBlocks, data += 64)
        Block(data);
}

void CSha256::Block(const std::uint8_t* block)
{
    std::uint32_t w[64];
    for (int i = 0; i < 16; ++i)
        w[i] = std::uint32_t{block[4 * i]} << 24 | std::uint32_t{block[4 * i + 1]} << 16 |
               std::uint32_t{block[4 * i + 2]} << 8 | block[4 * i + 3];
    for (int i = 16; i < 64; ++i) {
        const std::uint32_t s0 = Rotr(w[i - 15], 7) ^ Rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
        const std::uint32_t s1 = Rotr(w[i - 2], 17) ^ Rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
        // Sums wrap modulo 2^32, as the algorithm requires, which unsigned arithmetic guarantees.
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    std::uint32_t a = m_state[0], b = m_state[1], c = m_state[2], d = m_state[3];
    std::uint32_t e = m_state[4], f = m_state[5], g = m_state[6], h = m_state[7];
    for (int i = 0; i < 64; ++i) {
        const std::uint32_t t1 = h + (Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25)) + ((e & f) ^ (~e & g)) + kRound[i] + w[i];
        const std::uint32_t t2 = (Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        // Shifted from h upwards, so each value is copied before it is overwritten.
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    m_state[0] += a;
    m_state[1] += b;
    m_state[2] += c;
    m_state[3] += d;
    m_state[4] += e;
    m_state[5] += f;
    m_state[6] += g;
    m_state[7] += h;
}

// On return m_nBuffered is between 0 and 63, never a full block. With 10 bytes buffered, adding
// 100 uses 54 to complete a block and keeps the other 46.
void CSha256::Add(const void* data, std::size_t size)
{
    const auto* p = static_cast<const std::uint8_t*>(data);
    m_nTotal += size;
    if (m_nBuffered) {
        const std::size_t n = std::min(size, m_buffer.size() - m_nBuffered);
        std::memcpy(m_buffer.data() + m_nBuffered, p, n);
        m_nBuffered += n;
        p += n;
        size -= n;
        if (m_nBuffered < m_buffer.size())
            return;
        Blocks(m_buffer.data(), 1);
        m_nBuffered = 0;
    }
    // Whole blocks are hashed straight from the caller's memory, without passing through m_buffer.
    Blocks(p, size / 64);
    p += size / 64 * 64;
    size %= 64;
    if (size)
        std::memcpy(m_buffer.data(), p, size);
    m_nBuffered = size;
}

std::array<std::uint8_t, 32> CSha256::Finish()
{
    // Taken before the padding, because Add counts padding bytes into m_nTotal too.
    const std::uint64_t bits = m_nTotal * 8;
    const std::uint8_t one = 0x80;
    Add(&one, 1);
    const std::uint8_t zero = 0;
    // Leaves exactly 8 bytes for the length. After "abc" and the 0x80 byte, 52 zeros follow; with
    // 60 bytes buffered, 3 zeros complete that block and 56 more start another.
    while (m_nBuffered != 56)
        Add(&zero, 1);
    std::uint8_t length[8];
    for (int i = 0; i < 8; ++i)
        length[i] = static_cast<std::uint8_t>(bits >> (56 - 8 * i));
    Add(length, sizeof length);
    std::array<std::uint8_t, 32> digest{};
    // State words go out with the highest byte first, whatever the byte order of the machine.
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 4; ++j)
            digest[4 * i + j] = static_cast<std::uint8_t>(m_state[i] >> (24 - 8 * j));
    return digest;
}

// Gives 64 characters; a byte such as 0x0a keeps its leading zero.
std::string CSha256::FinishHex()
{
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    for (const std::uint8_t b : Finish()) {
        text += kHex[b >> 4];
        text += kHex[b & 15];
    }
    return text;
}

std::string Sha256Hex(const void* data, std::size_t size)
{
    CSha256 digest;
    digest.Add(data, size);
    return digest.FinishHex();
}

std::string Sha256HexOfFile(const std::string& path)
{
    std::FILE* file = OpenFileUtf8(path, "rb");
    if (!file)
        return {};
    CSha256 digest;
    // On the heap: mingw's gcc 12 fails on a frame this large (its SEH unwind data).
    std::vector<char> buffer(1 << 16);
    std::size_t n;
    // fread returns 0 both at the end and on an error; ferror tells them apart and must be asked
    // before fclose. An empty file still gives a digest, so an empty text means failure.
    while ((n = std::fread(buffer.data(), 1, buffer.size(), file)) > 0)
        digest.Add(buffer.data(), n);
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    return failed ? std::string() : digest.FinishHex();
}
