// The three cipher generations: key set-up, known answers, round trips, the key feedback,
// the channel steps, and saving and restoring the state around fixed-key work.
//
// The known answers come from a separate implementation of the three ciphers, written apart
// from this code; the short ones are worked out by hand in the comments.
#include "services/crypt.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

using Block = std::array<uint8_t, 16>;

CipherState keyed(const char* password)
{
    CipherState cs;
    SetPasswordKeys(cs, password);
    return cs;
}

} // namespace

// Password "A" (0x41), by hand:
//   CRC-32 register of "A" from 0xFFFFFFFF, not inverted: 0x2C266174 (CRC-32 "A" = 0xD3D99E8B),
//   so StreamKey15[0] = 0x6174, [1] = 0x2C26. CRCTab[0x41] = 0x01DB7106:
//   StreamKey15[2] = 0x41 ^ 0x7106 = 0x7147, StreamKey15[3] = 0x41 + 0x01DB = 0x021C.
//   1.3: S = 0x41, X = 0x41, R = rol8(0x41, 1) = 0x82.
TEST(Crypt, KeySetUpForOneCharacter)
{
    CipherState cs = keyed("A");
    EXPECT_EQ(cs.StreamKey15, (std::array<uint16_t, 4>{0x6174, 0x2C26, 0x7147, 0x021C}));
    EXPECT_EQ(cs.R, 0x82);
    EXPECT_EQ(cs.X, 0x41);
    EXPECT_EQ(cs.S, 0x41);
    // The single byte pairs with the terminating zero when the box is stirred, and the one
    // 16-byte block of the password is enciphered once.
    EXPECT_EQ(cs.BlockKey, (std::array<uint32_t, 4>{0x180E81E2, 0x80098E4D, 0x5705A286, 0x0B9E9F70}));
    EXPECT_EQ(std::vector<uint8_t>(cs.SubstBox.begin(), cs.SubstBox.begin() + 8),
              (std::vector<uint8_t>{146, 204, 16, 176, 90, 53, 120, 3}));
    EXPECT_EQ(cs.CipherMode, 0);
}

// 1.3 cipher with password "A", enciphering zero bytes, by hand:
//   byte 1: X = 0x41 + 0x82 = 0xC3, S = 0x41 + 0xC3 = 0x04 -> 0x04
//   byte 2: X = 0xC3 + 0x82 = 0x45, S = 0x04 + 0x45 = 0x49 -> 0x49
//   byte 3: X = 0x45 + 0x82 = 0xC7, S = 0x49 + 0xC7 = 0x10 -> 0x10
TEST(Crypt, OldCiphersKnownAnswers)
{
    struct Case {
        const char* password;
        std::vector<uint8_t> c13; // 8 zero bytes enciphered with the 1.3 cipher
        std::vector<uint8_t> c15; // 8 zero bytes through the 1.5 cipher
    };
    const Case cases[] = {
        {"A", {0x04, 0x49, 0x10, 0x59, 0x24, 0x71, 0x40, 0x91}, {0x00, 0x50, 0x41, 0x49, 0xD4, 0xE1, 0x9E, 0x5D}},
        {"ab", {0x0E, 0xA1, 0x7C, 0x9F, 0x0A, 0xBD, 0xB8, 0xFB}, {0x6B, 0x8D, 0x50, 0x92, 0x1D, 0x67, 0xA1, 0x35}},
        {"secret", {0x41, 0xA1, 0xA6, 0x50, 0x9F, 0x93, 0x2C, 0x6A}, {0xA0, 0x18, 0x4C, 0x35, 0xCC, 0x21, 0xEC, 0x78}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.password);
        CipherState a = keyed(c.password);
        std::vector<uint8_t> z(8);
        OldCipher(a, z.data(), z.size(), 1);
        EXPECT_EQ(z, c.c13);
        CipherState b = keyed(c.password);
        std::vector<uint8_t> y(8);
        OldCipher(b, y.data(), y.size(), 2);
        EXPECT_EQ(y, c.c15);
    }
}

TEST(Crypt, BlockCipherKnownAnswers)
{
    struct Case {
        const char* password;
        std::array<uint32_t, 4> key;
        Block first, second; // two zero blocks in a row
    };
    const Case cases[] = {
        {"A",
         {0x180E81E2, 0x80098E4D, 0x5705A286, 0x0B9E9F70},
         {0x52, 0x42, 0xA1, 0xE7, 0x20, 0x6E, 0xA4, 0x61, 0x86, 0x90, 0x68, 0x5A, 0x89, 0xD9, 0x10, 0x72},
         {0x9D, 0x8A, 0x1F, 0x4F, 0x85, 0xA9, 0x04, 0xE7, 0x61, 0x9E, 0x23, 0xB2, 0xB7, 0xF6, 0x63, 0x80}},
        {"ab",
         {0x0C0FDDAD, 0xCE0D0D19, 0x226F011A, 0xCE24A4CE},
         {0xE7, 0x39, 0x06, 0x43, 0x42, 0x84, 0x32, 0x14, 0xF1, 0x40, 0x75, 0x6F, 0x16, 0x31, 0x26, 0x3A},
         {0xD8, 0x42, 0x63, 0xD8, 0xEB, 0xD2, 0xD7, 0xA3, 0xC5, 0x64, 0xAF, 0x9D, 0x4D, 0x1E, 0x19, 0x6C}},
        {"VEX password 2.0 for a longer key!", // three 16-byte blocks of password
         {0xEF6CD6BF, 0xE162719E, 0x42DF8FCF, 0x59F67D46},
         {0x91, 0xB6, 0x3A, 0x4F, 0x3C, 0x62, 0x1B, 0xC9, 0xD8, 0x39, 0x47, 0x5F, 0x16, 0x10, 0xFC, 0xEF},
         {0x58, 0xF6, 0x56, 0xAA, 0xA6, 0x16, 0x46, 0xBC, 0xB5, 0xAC, 0x80, 0x52, 0xC4, 0xB8, 0xFE, 0x57}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.password);
        CipherState cs = keyed(c.password);
        EXPECT_EQ(cs.BlockKey, c.key);
        Block a{}, b{};
        EncryptBlock16(cs, a.data());
        EncryptBlock16(cs, b.data());
        // Identical plaintext blocks encipher differently: the key changed after the first.
        EXPECT_EQ(a, c.first);
        EXPECT_EQ(b, c.second);
        // And back, with a fresh set-up.
        CipherState d = keyed(c.password);
        DecryptBlock16(d, a.data());
        DecryptBlock16(d, b.data());
        EXPECT_EQ(a, Block{});
        EXPECT_EQ(b, Block{});
    }
}

TEST(Crypt, RoundTripsOnRandomData)
{
    std::mt19937 rng(61);
    for (int round = 0; round < 20; round++) {
        std::string password;
        size_t len = 1 + rng() % 300; // longer than 255: cut
        for (size_t i = 0; i < len; i++) password += char(1 + rng() % 255);
        std::vector<uint8_t> plain(16 * (1 + rng() % 40));
        for (auto& b : plain) b = uint8_t(rng());

        CipherState enc = keyed(password.c_str());
        std::vector<uint8_t> data = plain;
        for (size_t i = 0; i < data.size(); i += 16) EncryptBlock16(enc, &data[i]);
        EXPECT_NE(data, plain);
        CipherState dec = keyed(password.c_str());
        for (size_t i = 0; i < data.size(); i += 16) DecryptBlock16(dec, &data[i]);
        EXPECT_EQ(data, plain);
        // Both directions advance the key words alike.
        EXPECT_EQ(enc.BlockKey, dec.BlockKey);

        CipherState a = keyed(password.c_str()), b = keyed(password.c_str());
        data = plain;
        OldCipher(a, data.data(), data.size(), 1);
        OldCipher(b, data.data(), data.size(), 0);
        EXPECT_EQ(data, plain);
        CipherState c = keyed(password.c_str()), d = keyed(password.c_str());
        OldCipher(c, data.data(), data.size(), 2);
        EXPECT_NE(data, plain);
        OldCipher(d, data.data(), data.size(), 7); // any mode but 0 and 1: the 1.5 cipher
        EXPECT_EQ(data, plain);
    }
    // Only the first 255 bytes of a password count.
    std::string p255(255, 'x');
    EXPECT_EQ(keyed(p255.c_str()).BlockKey, keyed((p255 + "yz").c_str()).BlockKey);
}

// The channels: the write side pads the data with zeros to whole blocks (17 bytes become 32)
// and enciphers; the read side deciphers whatever it is handed, in pieces of whole blocks.
TEST(Crypt, ChannelSteps)
{
    std::vector<uint8_t> data(17 + 15, 0xEE);
    for (size_t i = 0; i < 17; i++) data[i] = uint8_t(i * 3);
    CipherState w = keyed("pw");
    w.CipherMode = 20;
    size_t n = encipher_packed(w, data.data(), 17);
    EXPECT_EQ(n, 32u);
    CipherState r = keyed("pw");
    r.CipherMode = 20;
    decipher_packed(r, data.data(), 16);
    decipher_packed(r, data.data() + 16, 1); // a block starting below the count: whole
    for (size_t i = 0; i < 17; i++) EXPECT_EQ(data[i], uint8_t(i * 3));
    for (size_t i = 17; i < 32; i++) EXPECT_EQ(data[i], 0);

    for (uint16_t mode : {uint16_t(13), uint16_t(15)}) {
        SCOPED_TRACE(mode);
        std::vector<uint8_t> bytes(100);
        for (size_t i = 0; i < bytes.size(); i++) bytes[i] = uint8_t(i);
        CipherState a = keyed("pw");
        OldCipher(a, bytes.data(), bytes.size(), mode == 13 ? 1 : 2);
        CipherState b = keyed("pw");
        b.CipherMode = mode;
        decipher_packed(b, bytes.data(), 37); // pieces of any size
        decipher_packed(b, bytes.data() + 37, 63);
        for (size_t i = 0; i < bytes.size(); i++) EXPECT_EQ(bytes[i], uint8_t(i));
    }
    // Without a mode nothing changes, and the write side writes what it was given.
    CipherState none = keyed("pw");
    std::vector<uint8_t> same(5, 9);
    decipher_packed(none, same.data(), 5);
    EXPECT_EQ(encipher_packed(none, same.data(), 5), 5u);
    EXPECT_EQ(same, std::vector<uint8_t>(5, 9));
}

// Fixed-key work in the middle of a file: save, use another key, set the password again and
// restore; the file's stream then goes on as if nothing had happened.
TEST(Crypt, SaveAndRestoreAroundFixedKeyWork)
{
    Block blocks[4];
    for (int i = 0; i < 4; i++) blocks[i].fill(uint8_t(i + 1));
    std::vector<uint8_t> stream15(20, 0x55);

    CipherState straight = keyed("archive password");
    straight.CipherMode = 20;
    Block expect[4] = {blocks[0], blocks[1], blocks[2], blocks[3]};
    for (auto& b : expect) EncryptBlock16(straight, b.data());
    std::vector<uint8_t> expect15 = stream15;
    OldCipher(straight, expect15.data(), 10, 2);
    OldCipher(straight, expect15.data() + 10, 10, 2);

    CipherState cs = keyed("archive password");
    cs.CipherMode = 20;
    Block got[4] = {blocks[0], blocks[1], blocks[2], blocks[3]};
    EncryptBlock16(cs, got[0].data());
    EncryptBlock16(cs, got[1].data());
    std::vector<uint8_t> got15 = stream15;
    OldCipher(cs, got15.data(), 10, 2);
    SaveCipherState(cs);
    SetPasswordKeys(cs, "a fixed key of the format");
    cs.CipherMode = 15;
    Block scratch{};
    EncryptBlock16(cs, scratch.data());
    OldCipher(cs, scratch.data(), 16, 2);
    SetPasswordKeys(cs, "archive password");
    RestoreCipherState(cs);
    EXPECT_EQ(cs.CipherMode, 20);
    EncryptBlock16(cs, got[2].data());
    EncryptBlock16(cs, got[3].data());
    OldCipher(cs, got15.data() + 10, 10, 2);
    for (int i = 0; i < 4; i++) EXPECT_EQ(got[i], expect[i]) << i;
    EXPECT_EQ(got15, expect15);
}
