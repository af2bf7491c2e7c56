// The authenticity block reader on hand-built blocks: both cipher generations, the fixed
// keys, and fields that must not be trusted.
#include "archive/archive.h"
#include "host/host.h"
#include "services/authenticity.h"
#include "services/crypt.h"
#include "reference/unpack15_writer.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace testing_support;

namespace {

// The marker and a main header that points at a block at offset 20.
std::vector<uint8_t> head(uint32_t av_pos = 20)
{
    MainHeader m;
    m.head_flags = MAIN_AUTHENTICITY;
    m.av_pos = av_pos;
    // Computed last, because the checksum depends on the flags and the block position set above.
    m.head_crc = main_header_crc(m);
    auto b = encode_main_header(m);
    // The marker's 7 bytes and the encoded header together fill 20 bytes, so whatever is appended
    // next starts at the default av_pos.
    std::vector<uint8_t> out(MARKER_BYTES, MARKER_BYTES + 7);
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

AvData sample_data()
{
    // A packed DOS date and time: year 46 + 1980 = 2026, month 12, day 25, 9 hours, 5 minutes, and
    // 3 units of two seconds = 6. The read-back test expects this as "09:05:06  25 Dec 2026".
    return make_authenticity_data((46u << 25) | (12u << 21) | (25u << 16) | (9u << 11) | (5u << 5) | 3u, true,
                                  "ARC.VEX", "creator");
}

// A stored block of the given version over data, behind head().
std::vector<uint8_t> stored_block(const AvData& data, uint8_t version, const char* password = AuthenticityPassword)
{
    // Enciphering works in place on this copy; the plain data is still needed for the checksum
    // below.
    std::vector<uint8_t> body(data.begin(), data.end());
    CipherState cs;
    SetPasswordKeys(cs, password);
    if (version == 0) {
        // With the proper password the stream key words come from the format's constant, not from
        // the password. Any other password keeps its derived words, which gives a block under a
        // wrong key.
        if (strcmp(password, AuthenticityPassword) == 0)
            cs.StreamKey15 = AuthenticityStreamKey15;
        OldCipher(cs, body.data(), body.size(), 2);
    } else {
        // Only whole blocks are enciphered: of 305 bytes, 19 blocks cover 304 and the last byte
        // stays plain.
        for (size_t i = 0; i + 16 <= body.size(); i += 16)
            EncryptBlock16(cs, body.data() + i);
    }
    AvHeader h;
    h.unp_ver = version == 0 ? 15 : 20;
    h.version = version;
    h.method = AV_METHOD_STORED;
    // The size counts header and body together, here 14 + 305 = 319.
    h.head_size = uint16_t(AV_HEADER_SIZE + body.size());
    // Taken over the plain data, so deciphering with a wrong key shows up as a mismatch.
    h.data_crc = av_data_crc(data);
    auto hb = encode_av_header(h);
    std::vector<uint8_t> out = head();
    out.insert(out.end(), hb.begin(), hb.end());
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// Writes the bytes to a file, has the block read through a host handle and checks that the reader
// puts the file position back. Each call overwrites the same A.VEX.
AvReading read_file(ScratchDir& dir, const std::vector<uint8_t>& bytes, uint32_t start = 0, uint32_t av_pos = 20)
{
    write_bytes(dir / "A.VEX", bytes);
    int h = host_open(dir / "A.VEX", OPEN_READ);
    // EXPECT rather than ASSERT, since ASSERT returns without a value and cannot be used in a
    // function that returns one.
    EXPECT_GT(h, 0);
    // An offset that is neither the file start nor the block, so a position that was not restored
    // is noticed.
    host_seek(h, 5, SEEK_SET);
    AvReading r = read_authenticity_block(h, start, av_pos);
    EXPECT_EQ(host_seek(h, 0, SEEK_CUR), 5);  // the position stays
    host_close(h);
    return r;
}

} // namespace

TEST(AuthenticityBlock, BothGenerationsReadBack)
{
    ScratchDir dir;
    for (uint8_t version : {0, 20}) {
        AvReading r = read_file(dir, stored_block(sample_data(), version));
        EXPECT_EQ(r.result, AvResult::Valid) << int(version);
        EXPECT_EQ(r.data, sample_data()) << int(version);
        EXPECT_EQ(av_text_field(r.data, AV_TIME_TEXT, AV_TIME_TEXT_SIZE), "09:05:06  25 Dec 2026");
        EXPECT_EQ(av_text_field(r.data, AV_NAME, AV_NAME_SIZE), "ARC.VEX");
        EXPECT_EQ(av_text_field(r.data, AV_CREATOR, AV_CREATOR_SIZE), "creator");
        // Another key is damage.
        EXPECT_EQ(read_file(dir, stored_block(sample_data(), version, "VXAW")).result, AvResult::Corrupt) << int(version);
    }
}

// A packed block of version 0: a 1.5 stream under the 1.5 cipher with the fixed key words.
TEST(AuthenticityBlock, PackedOldBlockReadsBack)
{
    ScratchDir dir;
    const AvData data = sample_data();
    unpack15_testing::Unpack15Writer w;
    w.begin_file(false);
    w.pack(data.data(), data.size());
    std::vector<uint8_t> body = w.end_file();
    // The second pass keeps the words derived from the password and must fail, which proves that
    // the reader uses the fixed words.
    for (bool right_key : {true, false}) {
        // A fresh copy for each pass, since the cipher overwrites its input and the packed body is
        // needed twice.
        std::vector<uint8_t> enciphered = body;
        CipherState cs;
        SetPasswordKeys(cs, AuthenticityPassword);
        if (right_key)
            cs.StreamKey15 = AuthenticityStreamKey15;
        OldCipher(cs, enciphered.data(), enciphered.size(), 2);
        AvHeader h;
        h.unp_ver = 15;
        h.version = 0;
        h.method = AV_METHOD_PACKED;
        h.head_size = uint16_t(AV_HEADER_SIZE + enciphered.size());
        h.data_crc = av_data_crc(data);
        auto hb = encode_av_header(h);
        std::vector<uint8_t> file = head();
        file.insert(file.end(), hb.begin(), hb.end());
        file.insert(file.end(), enciphered.begin(), enciphered.end());
        AvReading r = read_file(dir, file);
        EXPECT_EQ(r.result, right_key ? AvResult::Valid : AvResult::Corrupt);
        if (right_key) {
            EXPECT_EQ(r.data, data);
        }
    }
}

// The stored form of version 20 keeps the last byte plain; the fixed key gives these bytes
// (they are part of the format and never change).
TEST(AuthenticityBlock, StoredFormOfTheFixedKey)
{
    AvData zero{};
    // Index 304 is the one byte behind the 19 whole blocks, so a nonzero value there shows whether
    // it is left plain.
    zero[304] = 0xA5;
    auto body = encipher_stored_data(zero);
    ASSERT_EQ(body.size(), AV_DATA_SIZE);
    EXPECT_EQ(body[304], 0xA5);
    CipherState cs;
    // The password is spelled out instead of taken from the constant, so a changed constant cannot
    // alter both sides of the comparison.
    SetPasswordKeys(cs, "VXAV");
    std::vector<uint8_t> expected(zero.begin(), zero.end());
    for (size_t i = 0; i + 16 <= 304; i += 16)
        EncryptBlock16(cs, expected.data() + i);
    EXPECT_EQ(body, expected);
    EXPECT_STREQ(AuthenticityPassword, "VXAV");
    EXPECT_EQ(AuthenticityStreamKey15, (std::array<uint16_t, 4>{0x510E, 0x9B05, 0x1F83, 0x5BE0}));
}

TEST(AuthenticityBlock, HostileFieldsAreCorrupt)
{
    ScratchDir dir;
    const auto good = stored_block(sample_data(), 20);
    ASSERT_EQ(read_file(dir, good).result, AvResult::Valid);
    // Changes one byte of the good file and by default encodes the header again, which renews its
    // CRC. Without that, each case would stop at the header checksum and never reach the field it
    // is about; the header CRC case passes false for that reason.
    auto with = [&](size_t at, uint8_t v, bool reseal = true) {
        auto b = good;
        b[at] = v;
        if (reseal) {
            AvHeader h = decode_av_header(b.data() + 20);
            auto hb = encode_av_header(h);
            std::copy(hb.begin(), hb.end(), b.begin() + 20);
        }
        return b;
    };
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        uint32_t start, av_pos;
        AvResult result;
    };
    // One byte short, so the size in the header reaches past the end of the file.
    std::vector<uint8_t> cut(good.begin(), good.end() - 1);
    std::vector<uint8_t> short_data = good;
    // The size is stored low byte first: 214 fits in the low byte, so the high byte, 1 in the good
    // block's 319, has to be cleared as well.
    short_data[25] = 14 + 200;   // block size: 200 stored bytes
    short_data[26] = 0;
    {
        AvHeader h = decode_av_header(short_data.data() + 20);
        auto hb = encode_av_header(h);
        std::copy(hb.begin(), hb.end(), short_data.begin() + 20);
    }
    // Offsets into the file are the block's start, 20, plus the field's place. A position 13 bytes
    // before the end leaves less than the 14-byte header, and 0xFFFFFFF0 plus a block of 319 bytes
    // would wrap in 32 bits. Versions the reader does not know give UnknownFormat, which is kept
    // apart from damage.
    const Case cases[] = {
        {"good", good, 0, 20, AvResult::Valid},
        {"before the archive's main header end", good, 0, 19, AvResult::Corrupt},
        {"inside a module", good, 1, 20, AvResult::Corrupt},
        {"past the end", good, 0, uint32_t(good.size() - 13), AvResult::Corrupt},
        {"far past the end", good, 0, 0xFFFFFFF0u, AvResult::Corrupt},
        {"cut", cut, 0, 20, AvResult::Corrupt},
        {"type", with(22, 0x75), 0, 20, AvResult::Corrupt},
        {"header CRC", with(20, good[20] ^ 1, false), 0, 20, AvResult::Corrupt},
        {"size 13", with(25, 13), 0, 20, AvResult::Corrupt},
        {"fewer than 305 stored bytes", short_data, 0, 20, AvResult::Corrupt},
        {"data CRC", with(30, good[30] ^ 1), 0, 20, AvResult::Corrupt},
        {"version 21", with(29, 21), 0, 20, AvResult::UnknownFormat},
        {"unpack version 14", with(27, 14), 0, 20, AvResult::UnknownFormat},
        {"unpack version 21", with(27, 21), 0, 20, AvResult::UnknownFormat},
        {"packed, not a stream", with(28, AV_METHOD_PACKED), 0, 20, AvResult::Corrupt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(read_file(dir, c.bytes, c.start, c.av_pos).result, c.result) << c.what;
}
