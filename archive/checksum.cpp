#include "archive/checksum.h"

#include <array>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define VEX_CRC_CLMUL 1
// The C library has already asked the processor for its features at start-up; its answer
// is read from there. The compiler's own query would ask again, each question a costly trap
// on a virtual machine, and in the start-up of every run.
#if __has_include(<sys/platform/x86.h>)
// A C header: its _Bool is C++'s bool.
#define _Bool bool
#include <sys/platform/x86.h>
#undef _Bool
#define VEX_LIBC_CPU_FEATURES 1
#else
#include <cpuid.h>
#endif
#endif

namespace {

// Slicing-by-16 tables: table[0] is the classic byte table; table[k][i] is the CRC of byte i
// followed by k zero bytes, so sixteen input bytes are folded in one step.
constexpr std::array<std::array<uint32_t, 256>, 16> make_tables()
{
    std::array<std::array<uint32_t, 256>, 16> t{};
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t c = i;
        for (int k = 0; k < 8; k++)
            c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        t[0][i] = c;
    }
    for (uint32_t i = 0; i < 256; i++)
        for (size_t k = 1; k < 16; k++)
            t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
    return t;
}

constexpr auto crc_tables = make_tables();

uint32_t crc32_tables(uint32_t c, const uint8_t* p, size_t n)
{
    const auto& t = crc_tables;
    while (n >= 16) {
        uint32_t a = c ^ (uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
        c = t[15][a & 0xFF] ^ t[14][(a >> 8) & 0xFF] ^ t[13][(a >> 16) & 0xFF] ^ t[12][a >> 24] ^
            t[11][p[4]] ^ t[10][p[5]] ^ t[9][p[6]] ^ t[8][p[7]] ^ t[7][p[8]] ^ t[6][p[9]] ^
            t[5][p[10]] ^ t[4][p[11]] ^ t[3][p[12]] ^ t[2][p[13]] ^ t[1][p[14]] ^ t[0][p[15]];
        p += 16;
        n -= 16;
    }
    while (n--)
        c = t[0][(c ^ *p++) & 0xFF] ^ (c >> 8);
    return c;
}

#ifdef VEX_CRC_CLMUL
// CRC-32 by carry-less multiplication (the folding method for bit-reflected CRCs): four
// 128-bit lanes of the input are folded forward 512 bits at a time, x^(512 + 64) and
// x^512 mod P being the multipliers, then into one lane, then to 64 and 32 bits, the last
// step a Barrett reduction. All constants are bit-reflected and shifted left by one, as the
// reflected product needs. `n` is at least 64 and a multiple of 16.
#define VEX_CLMUL_TARGET __attribute__((target("pclmul,sse4.1")))

VEX_CLMUL_TARGET inline __m128i load_lane(const uint8_t* q) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q)); }

// a * k (the low halves) ^ a * k (the high halves) ^ b: lane a moved forward onto lane b.
VEX_CLMUL_TARGET inline __m128i fold(__m128i a, __m128i k, __m128i b)
{
    return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(a, k, 0x00), _mm_clmulepi64_si128(a, k, 0x11)), b);
}

VEX_CLMUL_TARGET uint32_t crc32_clmul(uint32_t c, const uint8_t* p, size_t n)
{
    const __m128i fold4 = _mm_set_epi64x(0x01c6e41596, 0x0154442bd4); // 512 bits ahead
    const __m128i fold1 = _mm_set_epi64x(0x00ccaa009e, 0x01751997d0); // 128 bits ahead
    const __m128i fold64 = _mm_set_epi64x(0, 0x0163cd6124);
    const __m128i barrett = _mm_set_epi64x(0x01f7011641, 0x01db710641); // mu, P
    const __m128i low32 = _mm_setr_epi32(-1, 0, -1, 0);

    __m128i x0 = _mm_xor_si128(load_lane(p), _mm_cvtsi32_si128(int(c)));
    __m128i x1 = load_lane(p + 16), x2 = load_lane(p + 32), x3 = load_lane(p + 48);
    p += 64;
    n -= 64;
    while (n >= 64) {
        x0 = fold(x0, fold4, load_lane(p));
        x1 = fold(x1, fold4, load_lane(p + 16));
        x2 = fold(x2, fold4, load_lane(p + 32));
        x3 = fold(x3, fold4, load_lane(p + 48));
        p += 64;
        n -= 64;
    }
    x0 = fold(x0, fold1, x1);
    x0 = fold(x0, fold1, x2);
    x0 = fold(x0, fold1, x3);
    while (n >= 16) {
        x0 = fold(x0, fold1, load_lane(p));
        p += 16;
        n -= 16;
    }

    // 128 bits to 64: the low half moved forward by 64 bits onto the high half.
    __m128i x = _mm_xor_si128(_mm_srli_si128(x0, 8), _mm_clmulepi64_si128(x0, fold1, 0x10));
    // 96 bits to 64.
    x = _mm_xor_si128(_mm_srli_si128(x, 4), _mm_clmulepi64_si128(_mm_and_si128(x, low32), fold64, 0x00));
    // Barrett reduction to 32 bits.
    __m128i q = _mm_clmulepi64_si128(_mm_and_si128(x, low32), barrett, 0x10);
    q = _mm_clmulepi64_si128(_mm_and_si128(q, low32), barrett, 0x00);
    return uint32_t(_mm_extract_epi32(_mm_xor_si128(x, q), 1));
}

bool processor_has_clmul()
{
#ifdef VEX_LIBC_CPU_FEATURES
    return CPU_FEATURE_ACTIVE(PCLMULQDQ) && CPU_FEATURE_ACTIVE(SSE4_1);
#else
    unsigned a = 0, b = 0, c = 0, d = 0;
    return __get_cpuid(1, &a, &b, &c, &d) && (c & bit_PCLMUL) && (c & bit_SSE4_1);
#endif
}

const bool crc_clmul = processor_has_clmul();
#endif

uint32_t crc32_update(uint32_t c, const uint8_t* p, size_t n)
{
#ifdef VEX_CRC_CLMUL
    // Below a few lanes the tables are as fast.
    if (n >= 128 && crc_clmul) {
        size_t m = n & ~size_t(15);
        c = crc32_clmul(c, p, m);
        p += m;
        n -= m;
    }
#endif
    return crc32_tables(c, p, n);
}

} // namespace

// The tables are built at compile time; the start-up step remains for the order of start-up.
void build_crc_table() {}

uint32_t checksum(uint32_t start, const void* buffer, size_t length, int kind)
{
    const uint8_t* p = static_cast<const uint8_t*>(buffer);
    if (kind == CHECKSUM_OLD) {
        uint16_t s = uint16_t(start);
        for (size_t i = 0; i < length; i++) {
            s = uint16_t(s + p[i]);
            s = uint16_t((s << 1) | (s >> 15));
        }
        return s;
    }
    return crc32_update(start, p, length);
}

uint32_t crc32_of(const void* buffer, size_t length)
{
    return ~checksum(0xFFFFFFFFu, buffer, length, CHECKSUM_CRC32);
}

// Every host processor has 32-bit arithmetic.
int processor_class() { return 3; }
