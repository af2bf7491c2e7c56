#include "services/crypt.h"
#include "host/bytes.h"

#include <cstring>

namespace {

// CRC-32 table (reflected polynomial 0xEDB88320), the mixing table of all three ciphers.
constexpr std::array<uint32_t, 256> make_crc_table()
{
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t c = i;
        for (int k = 0; k < 8; k++)
            c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        t[i] = c;
    }
    return t;
}
constexpr std::array<uint32_t, 256> CRCTab = make_crc_table();

// ---------------------------------------------------------------------------------------
// Constants of the ciphers' own. They are part of the archive format: every reader and
// writer of enciphered archives must use exactly these values. Never change them.
//
// InitialSubstBox: 0..255 shuffled by Fisher-Yates (i from 255 down to 1, swap entries i
// and x % (i + 1)) with x from the xorshift32 generator (x ^= x << 13; x ^= x >> 17;
// x ^= x << 5) seeded with 0x56455821 ("VEX!" read as a big-endian word).
constexpr std::array<uint8_t, 256> InitialSubstBox = {
     23, 143,  28, 131, 123,  85, 162, 110,  15, 250, 191, 244, 195,  21, 220,  59,
     65, 173, 165,  25,  77, 177,  11, 118, 147, 188, 106, 236,   6, 241,  43,  35,
     32,  90, 185,  19, 202, 187, 232,  60, 229, 157, 179, 122,  87,  17, 174, 208,
     40, 124, 119,  71, 141, 214, 145, 135,  89, 182,  81, 200,  14, 142,  46,  62,
      8,  79, 155, 183,  56, 249, 254, 108,   3,  36, 121, 186, 102, 211,  10, 133,
    238, 153, 207, 109, 243,  80,   5,  73,  48, 114, 100, 148, 253, 210,  63, 194,
    223, 181,  61,  50,  27, 190,  39, 227, 169,  37, 201, 215,  66, 213, 246,  70,
     57,  82, 136,  92, 231, 219, 209, 203, 226,  55,  30,  47,  74,  42,  53, 196,
    180, 129,  34,  12, 178, 156,  45,  76, 205, 204, 255, 167, 239,  95, 127,   0,
    198,  31,  75,  91, 222,  49, 233,  38, 105, 163,  44, 224, 252, 237, 151, 221,
    217,  22, 193, 111,  20, 230, 130, 146, 144, 160,  98, 168, 189,  68, 247, 197,
     93,  72, 248, 149, 199, 138,  67,  58,   9, 150, 206, 134,  13,  83, 170,  99,
     24,   1,  52, 120,  69, 117, 172, 240, 184,  18, 212,  54,  33, 112,  96, 158,
     29, 103, 126, 152,  26, 234,  88, 137, 192,  41, 154,   2, 242,   7,  78, 171,
    113, 216,  64, 166, 132, 235, 128, 101, 116, 228, 115, 175,  97, 159,   4, 125,
     51,  94, 225, 107,  16, 251, 164, 245,  86,  84, 104, 139, 218, 140, 176, 161,
};
// InitialBlockKey: the first 32 bits of the fractional parts of the square roots of 2, 3,
// 5 and 7.
constexpr std::array<uint32_t, 4> InitialBlockKey = {0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A};
// StreamAddend15: the top 16 bits of 2^32 divided by the golden ratio (0x9E3779B9).
constexpr uint16_t StreamAddend15 = 0x9E37;
// ---------------------------------------------------------------------------------------

constexpr bool is_permutation(const std::array<uint8_t, 256>& p)
{
    std::array<bool, 256> seen{};
    for (uint8_t v : p) {
        if (seen[v]) return false;
        seen[v] = true;
    }
    return true;
}
static_assert(is_permutation(InitialSubstBox));

inline uint32_t rol32(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }
inline uint16_t ror16(uint16_t v) { return uint16_t((v >> 1) | (v << 15)); }

inline uint32_t substitute(const CipherState& cs, uint32_t v)
{
    return uint32_t(cs.SubstBox[v & 0xFF]) | uint32_t(cs.SubstBox[(v >> 8) & 0xFF]) << 8 |
           uint32_t(cs.SubstBox[(v >> 16) & 0xFF]) << 16 | uint32_t(cs.SubstBox[v >> 24]) << 24;
}

// 32 rounds of the Feistel-like body, in the given direction, on A B C D.
void rounds(const CipherState& cs, uint32_t (&w)[4], bool forward)
{
    uint32_t a = w[0], b = w[1], c = w[2], d = w[3];
    for (int i = 0; i < 32; i++) {
        uint32_t k = cs.BlockKey[size_t(forward ? i : 31 - i) & 3];
        uint32_t t = (c + rol32(d, 11)) ^ k;
        uint32_t a2 = a ^ substitute(cs, t);
        t = (d ^ rol32(c, 17)) + k;
        uint32_t b2 = b ^ substitute(cs, t);
        a = c;
        b = d;
        c = a2;
        d = b2;
    }
    w[0] = a;
    w[1] = b;
    w[2] = c;
    w[3] = d;
}

// Whitening in, the rounds, and whitening out with the halves exchanged.
void crypt_block(const CipherState& cs, uint8_t* block, bool forward)
{
    uint32_t w[4];
    for (int i = 0; i < 4; i++) w[i] = load_le32(block + 4 * i) ^ cs.BlockKey[size_t(i)];
    rounds(cs, w, forward);
    store_le32(block, w[2] ^ cs.BlockKey[0]);
    store_le32(block + 4, w[3] ^ cs.BlockKey[1]);
    store_le32(block + 8, w[0] ^ cs.BlockKey[2]);
    store_le32(block + 12, w[1] ^ cs.BlockKey[3]);
}

void key_feedback(CipherState& cs, const uint8_t* b)
{
    for (int g = 0; g < 4; g++)
        for (int q = 0; q < 4; q++) cs.BlockKey[size_t(q)] ^= CRCTab[b[4 * g + q]];
}

} // namespace

void SetPasswordKeys(CipherState& cs, const char* password)
{
    size_t len = std::strlen(password);
    if (len > 255) len = 255;
    const uint8_t* pw = reinterpret_cast<const uint8_t*>(password);

    // 1.5 keys: the CRC-32 register after the password, not inverted.
    uint32_t c = 0xFFFFFFFF;
    for (size_t i = 0; i < len; i++) c = CRCTab[(c ^ pw[i]) & 0xFF] ^ (c >> 8);
    cs.StreamKey15 = {uint16_t(c), uint16_t(c >> 16), 0, 0};

    // 1.3 keys, and the rest of the 1.5 keys.
    cs.R = cs.X = cs.S = 0;
    for (size_t i = 0; i < len; i++) {
        uint8_t p = pw[i];
        cs.S = uint8_t(cs.S + p);
        cs.X = uint8_t(cs.X ^ p);
        cs.R = uint8_t(cs.R + p);
        cs.R = uint8_t((cs.R << 1) | (cs.R >> 7));
        cs.StreamKey15[2] = uint16_t(cs.StreamKey15[2] ^ p ^ uint16_t(CRCTab[p]));
        cs.StreamKey15[3] = uint16_t(cs.StreamKey15[3] + p + uint16_t(CRCTab[p] >> 16));
    }

    // 2.0 keys: the substitution box is stirred by pairs of password bytes (an odd last byte
    // pairs with the terminating zero), then every 16 bytes of the password are enciphered
    // once to advance the key words; the enciphered copy is thrown away.
    cs.BlockKey = InitialBlockKey;
    uint8_t buf[256] = {};
    std::memcpy(buf, pw, len);
    cs.SubstBox = InitialSubstBox;
    for (uint32_t j = 0; j < 256; j++) {
        for (size_t i = 0; i < len; i += 2) {
            uint8_t m2 = uint8_t(CRCTab[(buf[i + 1] + j) & 0xFF]);
            uint8_t m1 = uint8_t(CRCTab[(buf[i] - j) & 0xFF]);
            for (uint32_t k = 1; m1 != m2; m1++, k++)
                std::swap(cs.SubstBox[m1], cs.SubstBox[(m1 + i + k) & 0xFF]);
        }
    }
    for (size_t i = 0; i < len; i += 16)
        EncryptBlock16(cs, buf + i);
    std::memset(buf, 0, sizeof buf);
}

void EncryptBlock16(CipherState& cs, uint8_t* block)
{
    crypt_block(cs, block, true);
    key_feedback(cs, block);
}

void DecryptBlock16(CipherState& cs, uint8_t* block)
{
    uint8_t ciphertext[16];
    std::memcpy(ciphertext, block, 16);
    crypt_block(cs, block, false);
    key_feedback(cs, ciphertext);
}

const std::array<uint8_t, 3> OldCommentKey13 = {0x5A, 0xC3, 0x17};

const char AuthenticityPassword[5] = "VXAV";
const std::array<uint16_t, 4> AuthenticityStreamKey15 = {0x510E, 0x9B05, 0x1F83, 0x5BE0};

void SetOldCommentKeys(CipherState& cs)
{
    cs.R = OldCommentKey13[0];
    cs.X = OldCommentKey13[1];
    cs.S = OldCommentKey13[2];
    cs.CipherMode = 13;
}

void OldCipher(CipherState& cs, uint8_t* buffer, size_t count, int mode)
{
    if (mode == 0 || mode == 1) {
        for (size_t i = 0; i < count; i++) {
            cs.X = uint8_t(cs.X + cs.R);
            cs.S = uint8_t(cs.S + cs.X);
            buffer[i] = uint8_t(mode == 0 ? buffer[i] - cs.S : buffer[i] + cs.S);
        }
        return;
    }
    std::array<uint16_t, 4>& k = cs.StreamKey15;
    for (size_t i = 0; i < count; i++) {
        k[0] = uint16_t(k[0] + StreamAddend15);
        uint32_t e = CRCTab[(k[0] & 0x1FE) >> 1];
        k[1] = uint16_t(k[1] ^ uint16_t(e));
        k[2] = uint16_t(k[2] - uint16_t(e >> 16));
        k[0] = uint16_t(k[0] ^ k[2]);
        k[3] = uint16_t(ror16(k[3]) ^ k[1]);
        k[3] = ror16(k[3]);
        k[0] = uint16_t(k[0] ^ k[3]);
        buffer[i] = uint8_t(buffer[i] ^ (k[0] >> 8));
    }
}

void SaveCipherState(CipherState& cs)
{
    cs.saved.BlockKey = cs.BlockKey;
    cs.saved.StreamKey15 = cs.StreamKey15;
    cs.saved.CipherMode = cs.CipherMode;
}

void RestoreCipherState(CipherState& cs)
{
    cs.BlockKey = cs.saved.BlockKey;
    cs.StreamKey15 = cs.saved.StreamKey15;
    cs.CipherMode = cs.saved.CipherMode;
}

void decipher_packed(CipherState& cs, uint8_t* buffer, size_t n)
{
    if (cs.CipherMode > 19) {
        for (size_t i = 0; i < n; i += 16) DecryptBlock16(cs, buffer + i);
    } else if (cs.CipherMode == 15) {
        OldCipher(cs, buffer, n, 2);
    } else if (cs.CipherMode != 0) {
        OldCipher(cs, buffer, n, 0);
    }
}

size_t encipher_packed(CipherState& cs, uint8_t* buffer, size_t n)
{
    if (cs.CipherMode != 20) return n;
    size_t padded = (n + 15) & ~size_t(15);
    std::memset(buffer + n, 0, padded - n);
    for (size_t i = 0; i < padded; i += 16) EncryptBlock16(cs, buffer + i);
    return padded;
}
