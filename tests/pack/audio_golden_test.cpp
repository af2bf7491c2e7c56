// The audio analyser and coder against the golden packed data, and inside the packer.
//
//   - The golden raw streams of the sound files (and of files without sound): the plain
//     reader of audio_support.h records where each stream switches between LZ and audio
//     mode and which delta bytes it codes; the analyser must place its mode changes
//     there and the coder must produce those very delta bytes. (The streams as a whole
//     are compared byte for byte by golden_raw_test.cpp.)
//   - The solid archive MIXED-M2-SOLID.VEX (audio segments, then random bytes, an empty
//     file and a bitmap in one stream): the reader follows it file by file. (Its packed
//     data is compared byte for byte by golden_archive_test.cpp.)
//   - The packer on made-up files, alone and in solid streams, that switch between sound
//     in 1 to 4 channels and other data: what the reader decodes must be the input again,
//     with the modes and channels expected.
#include "pack/audio_coder.h"
#include "pack/pack_codec.h"

#include "host/bytes.h"
#include "reference/audio_support.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

using namespace audio_testing;
using testing_support::data_path;
using testing_support::read_bytes;

namespace {

// ---- The golden streams -------------------------------------------------------------

struct GoldenCase {
    const char* input;
    const char* packed;
    uint8_t multimedia;
};

const GoldenCase GOLDEN_CASES[] = {
    {"voice.wav", "voice.wav.m1", MULTIMEDIA_AUTO},     {"voice.wav", "voice.wav.m2", MULTIMEDIA_AUTO},
    {"voice.wav", "voice.wav.m3", MULTIMEDIA_AUTO},     {"voice.wav", "voice.wav.m4", MULTIMEDIA_AUTO},
    {"voice.wav", "voice.wav.m5", MULTIMEDIA_AUTO},     {"voice.wav", "voice.wav.m3.mmf", MULTIMEDIA_FORCED},
    {"stereo.wav", "stereo.wav.m1", MULTIMEDIA_AUTO},   {"stereo.wav", "stereo.wav.m3", MULTIMEDIA_AUTO},
    {"stereo.wav", "stereo.wav.m5", MULTIMEDIA_AUTO},   {"stereo.wav", "stereo.wav.m3.mmf", MULTIMEDIA_FORCED},
    {"sheet.xls", "sheet.xls.m3", MULTIMEDIA_AUTO},     {"sheet.xls", "sheet.xls.m3.mm-", MULTIMEDIA_OFF},
    {"play.txt", "play.txt.m3", MULTIMEDIA_AUTO},       {"random.bin", "random.bin.m3", MULTIMEDIA_AUTO},
    {"fax.bin", "fax.bin.m3", MULTIMEDIA_AUTO},         {"proto.bin", "proto.bin.m3", MULTIMEDIA_AUTO},
    {"page.html", "page.html.m3", MULTIMEDIA_AUTO},     {"runs.bin", "runs.bin.m3", MULTIMEDIA_AUTO},
};

void PrintTo(const GoldenCase& c, std::ostream* os) { *os << c.packed; }

class GoldenAudio : public testing::TestWithParam<GoldenCase> {};

TEST_P(GoldenAudio, ReaderReproducesInput)
{
    const GoldenCase& c = GetParam();
    auto input = read_bytes(data_path(std::string("golden/in/") + c.input));
    auto packed = read_bytes(data_path(std::string("golden/raw/") + c.packed));
    Decoded d = decode_stream(packed, input.size());
    ASSERT_EQ(d.out.size(), input.size());
    EXPECT_TRUE(d.out == input);
}

// Each mode change of the stream lies within the 272 bytes before a change the analyser
// lists, with the same channel count, and no listed change is missing.
TEST_P(GoldenAudio, AnalyserPlacesTheModeChanges)
{
    const GoldenCase& c = GetParam();
    auto input = read_bytes(data_path(std::string("golden/in/") + c.input));
    auto packed = read_bytes(data_path(std::string("golden/raw/") + c.packed));
    Decoded d = decode_stream(packed, input.size());

    // Mode changes of the stream: headers whose mode or channel count differ from the one
    // before (the first header of a file is LZ mode).
    std::vector<Header> changes;
    int mode = 0;
    for (const Header& h : d.headers) {
        int m = h.audio ? h.channels : 0;
        if (m != mode)
            changes.push_back(h);
        mode = m;
    }

    // The driver's reads: a big first read of 61440 bytes, then reads up to the next
    // multiple of 2048, each analysed in the window.
    std::vector<uint8_t> window(65536, 0);
    AudioCoder audio{};
    clear_audio_state(audio);
    reset_audio_analyser(audio);
    std::vector<AudioSegment> listed; // absolute positions
    size_t fill = 0;
    while (fill < input.size()) {
        size_t want = fill == 0 ? 61440 : 2048 - fill % 2048;
        size_t n = std::min(want, input.size() - fill);
        std::copy(input.begin() + fill, input.begin() + fill + n, window.begin() + fill % 65536);
        AudioSegmentList list = analyse_audio(audio, window.data(), uint16_t(fill), uint32_t(n), c.multimedia);
        ASSERT_GE(list.count, 1);
        EXPECT_EQ(list.entries[list.count - 1].position, AUDIO_SEGMENT_END);
        for (int i = 0; i + 1 < list.count; i++)
            listed.push_back({list.entries[i].channels, uint16_t(fill + list.entries[i].position)});
        fill += n;
    }

    ASSERT_EQ(changes.size(), listed.size()) << c.packed;
    for (size_t i = 0; i < changes.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(changes[i].audio ? changes[i].channels : 0, listed[i].channels);
        EXPECT_LE(changes[i].position, listed[i].position);
        EXPECT_LT(listed[i].position - changes[i].position, 272u);
    }
}

// Coding the golden stream's audio bytes with the coder gives the stream's delta bytes,
// channel for channel, with the channel restarts of the stream's headers.
TEST_P(GoldenAudio, CoderGivesTheStreamsDeltas)
{
    const GoldenCase& c = GetParam();
    auto input = read_bytes(data_path(std::string("golden/in/") + c.input));
    auto packed = read_bytes(data_path(std::string("golden/raw/") + c.packed));
    Decoded d = decode_stream(packed, input.size());

    AudioCoder audio{};
    clear_audio_state(audio);
    size_t h = 0;
    int mode = 0;
    for (const AudioSymbol& a : d.audio) {
        while (h < d.headers.size() && d.headers[h].position <= a.position) {
            int m = d.headers[h].audio ? d.headers[h].channels : 0;
            if (m != mode && m != 0)
                audio_enter_segment(audio, uint16_t(m));
            mode = m;
            h++;
        }
        AudioByte b = audio_step(audio, input[a.position]);
        ASSERT_EQ(b.channel, a.channel) << a.position;
        ASSERT_EQ(b.delta, a.delta) << a.position;
    }
}

INSTANTIATE_TEST_SUITE_P(Raw, GoldenAudio, testing::ValuesIn(GOLDEN_CASES),
                         [](const testing::TestParamInfo<GoldenCase>& info) {
                             std::string name = info.param.packed;
                             for (char& ch : name)
                                 if (!isalnum(uint8_t(ch)))
                                     ch = '_';
                             return name;
                         });


// ---- The solid archive ------------------------------------------------------------

// The part of the archive writer that decides the packed bytes: the pending files, the
// hooks that cut each file's data out of the stream, and where blocks end. No headers
// are written; each file's packed data is collected on its own.
struct MiniWriter {
    struct Pending {
        uint16_t flags;
        size_t file;
    };
    std::vector<Pending> pending;
    size_t cursor = 0;
    MemorySink sink;
    std::vector<size_t> starts, ends; // per file, offsets into sink.bytes
};

void hook_begin_block(void* c) { static_cast<MiniWriter*>(c)->cursor = 0; }
void hook_begin_file_data(void* c)
{
    auto& w = *static_cast<MiniWriter*>(c);
    w.starts[w.pending[w.cursor].file] = w.sink.bytes.size();
}
void hook_end_file_data(void* c)
{
    auto& w = *static_cast<MiniWriter*>(c);
    w.ends[w.pending[w.cursor].file] = w.sink.bytes.size();
    w.cursor++;
}
void hook_end_block(void* c)
{
    auto& w = *static_cast<MiniWriter*>(c);
    if (w.cursor < w.pending.size()) {
        MiniWriter::Pending p = w.pending[w.cursor];
        w.pending.assign(1, p);
    } else {
        w.pending.clear();
    }
}
uint16_t hook_first_flags(void* c)
{
    auto& w = *static_cast<MiniWriter*>(c);
    return w.pending.empty() ? 0 : w.pending[0].flags;
}

// The packed data of each file of a new solid archive, files added in the order given
// (`vex a -s -ds`): a file of more than 10000 bytes (with the pending tokens) starts a
// block of its own, 16 pending files end a block, and a file that ends in audio mode
// ends its block.
std::vector<std::vector<uint8_t>> pack_solid(const std::vector<std::vector<uint8_t>>& files, unsigned level,
                                             uint8_t multimedia)
{
    auto z = new_compressor();
    MiniWriter w;
    w.starts.assign(files.size(), 0);
    w.ends.assign(files.size(), 0);
    z->multimedia = multimedia;
    z->coder.bits.write_packed = write_memory_sink;
    z->coder.bits.write_context = &w.sink;
    z->coder.hooks.context = &w;
    z->coder.hooks.begin_block = hook_begin_block;
    z->coder.hooks.begin_file_data = hook_begin_file_data;
    z->coder.hooks.end_file_data = hook_end_file_data;
    z->coder.hooks.end_block = hook_end_block;
    z->coder.hooks.first_pending_file_flags = hook_first_flags;
    reset_block_coder(z->coder, 0);
    uint16_t solid = 0;
    for (size_t i = 0; i < files.size(); i++) {
        if (files[i].size() + z->coder.tokens.count > 10000) {
            encode_pending_block(z->coder);
            flush_bits(z->coder.bits);
        }
        w.pending.push_back({uint16_t(0x8000 | (solid ? 0x10 : 0)), i});
        if (w.pending.size() == 16)
            encode_pending_block(z->coder);
        MemorySource source{files[i].data(), files[i].size(), 0};
        z->read_source = read_memory_source;
        z->read_context = &source;
        EXPECT_EQ(compress_file(*z, solid, SEARCH_DEPTH[level]), 0);
        if (z->coder.audio_flag) {
            encode_pending_block(z->coder);
            flush_bits(z->coder.bits);
        }
        solid = 1;
    }
    encode_pending_block(z->coder);
    flush_bits(z->coder.bits);
    std::vector<std::vector<uint8_t>> out;
    for (size_t i = 0; i < files.size(); i++)
        out.emplace_back(w.sink.bytes.begin() + long(w.starts[i]), w.sink.bytes.begin() + long(w.ends[i]));
    return out;
}

// The file entries of an archive, in order: name, header flags, unpacked size, packed data.
struct Entry {
    std::string name;
    uint16_t flags;
    uint32_t size;
    std::vector<uint8_t> data;
};

std::vector<Entry> archive_entries(const std::vector<uint8_t>& a)
{
    std::vector<Entry> out;
    size_t at = 7; // the marker
    while (at + 7 <= a.size()) {
        uint8_t type = a[at + 2];
        uint16_t flags = load_le16(&a[at + 3]);
        uint16_t head_size = load_le16(&a[at + 5]);
        uint32_t add = (flags & 0x8000) ? load_le32(&a[at + 7]) : 0;
        if (head_size < 7 || at + head_size + add > a.size())
            break;
        if (type == 0x74) {
            uint16_t name_size = load_le16(&a[at + 26]);
            Entry e;
            e.name.assign(a.begin() + long(at + 32), a.begin() + long(at + 32 + name_size));
            e.flags = flags;
            e.size = load_le32(&a[at + 11]);
            e.data.assign(a.begin() + long(at + head_size), a.begin() + long(at + head_size + add));
            out.push_back(e);
        }
        at += head_size + add;
    }
    return out;
}

// The reader follows a solid stream: the four files of the golden solid archive decode
// back (voice.wav's audio segments, then random bytes, an empty file and a bitmap that
// continue the stream after the audio blocks).
TEST(AudioGoldenArchive, ReaderFollowsTheSolidStream)
{
    auto entries = archive_entries(read_bytes(data_path("golden/archives/MIXED-M2-SOLID.VEX")));
    const char* names[] = {"voice.wav", "random.bin", "empty.bin", "fax.bin"};
    ASSERT_EQ(entries.size(), 4u);
    StreamReader reader;
    for (size_t i = 0; i < 4; i++) {
        SCOPED_TRACE(names[i]);
        auto input = read_bytes(data_path(std::string("golden/in/") + names[i]));
        Decoded d = reader.decode_file(entries[i].data, entries[i].size, (entries[i].flags & 0x10) != 0);
        EXPECT_TRUE(d.out == input);
        EXPECT_EQ(d.audio.empty(), i != 0);
    }
}

// ---- The packer on made-up files ---------------------------------------------------

// A file put together from stretches: 'a' a sine in 1 channel, 'b' in 2, 'c' in 3, 'd' in
// 4, '-' random bytes, 't' text, '0' silence. Every stretch is `stretch` bytes long.
std::vector<uint8_t> made_up(const std::string& kinds, size_t stretch)
{
    auto text = read_bytes(data_path("golden/in/play.txt"));
    std::vector<uint8_t> out;
    for (size_t i = 0; i < kinds.size(); i++) {
        size_t from = out.size();
        std::vector<uint8_t> part;
        switch (kinds[i]) {
        case 'a': part = sine_bytes(1, from, stretch, 60); break;
        case 'b': part = sine_bytes(2, from, stretch, 60); break;
        case 'c': part = sine_bytes(3, from, stretch, 60); break;
        case 'd': part = sine_bytes(4, from, stretch, 60); break;
        case 't': part.assign(text.begin() + long(from % 20000), text.begin() + long(from % 20000 + stretch)); break;
        case '0': part.assign(stretch, 0x80); break;
        default: part = random_bytes(stretch, uint32_t(i + 11)); break;
        }
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

struct MadeUpCase {
    const char* kinds;
    size_t stretch;
    unsigned level;
    uint8_t multimedia;
    std::vector<int> modes; // the stream's modes in order (0 LZ, n audio with n channels)
};

void PrintTo(const MadeUpCase& c, std::ostream* os)
{
    *os << c.kinds << " x" << c.stretch << " m" << c.level << " mm" << int(c.multimedia);
}

const MadeUpCase MADE_UP_CASES[] = {
    // Each mode change ends the block; a 4-channel segment followed by a 2-channel one
    // after noise restarts or keeps the current channel as the decoder does.
    {"d-b-a-c", 8192, 1, MULTIMEDIA_AUTO, {0, 4, 0, 2, 0, 1, 0, 3}},
    {"d-b-a-c", 8192, 3, MULTIMEDIA_AUTO, {0, 4, 0, 2, 0, 1, 0, 3}},
    {"t0b", 6144, 2, MULTIMEDIA_AUTO, {0, 2}},
    {"aaaaaaa", 10000, 5, MULTIMEDIA_AUTO, {0, 1}},
    {"-t-", 8192, 3, MULTIMEDIA_AUTO, {0}},
    {"-t-", 8192, 3, MULTIMEDIA_FORCED, {0, 1}},
    {"dbdb", 4096, 2, MULTIMEDIA_OFF, {0}},
    // Through the window's wrap: reads of 2048 bytes after the first 61440.
    {"bbbbbbbbbbbb--dd", 9000, 1, MULTIMEDIA_AUTO, {0, 2, 0, 4}},
};

class AudioMadeUp : public testing::TestWithParam<MadeUpCase> {};

TEST_P(AudioMadeUp, DecodesBackWithTheModesExpected)
{
    const MadeUpCase& c = GetParam();
    auto input = made_up(c.kinds, c.stretch);
    auto z = new_compressor();
    z->multimedia = c.multimedia;
    auto packed = pack_memory(*z, input.data(), input.size(), c.level);
    Decoded d = decode_stream(packed, input.size());
    ASSERT_EQ(d.out.size(), input.size());
    EXPECT_TRUE(d.out == input);
    std::vector<int> modes;
    for (const Header& h : d.headers) {
        int m = h.audio ? h.channels : 0;
        if (modes.empty() || modes.back() != m)
            modes.push_back(m);
    }
    EXPECT_EQ(modes, c.modes);
}

INSTANTIATE_TEST_SUITE_P(MadeUp, AudioMadeUp, testing::ValuesIn(MADE_UP_CASES));


// Solid streams of made-up files: the coder's predictors, channel delta and current
// channel go on from file to file while the analyser starts each file afresh, and each
// file that ends in audio mode ends its block. The reader, which keeps the decoder's
// state across the files, must get every file back.
struct SolidCase {
    std::vector<std::string> files;  // each as for made_up, stretches of 3001 bytes
    unsigned level;
    uint8_t multimedia;
    std::vector<int> first_channels; // channel of each file's first audio byte, -1: none
};

void PrintTo(const SolidCase& c, std::ostream* os)
{
    for (const auto& f : c.files)
        *os << f << " ";
    *os << "m" << c.level << " mm" << int(c.multimedia);
}

// A solid file's reads only fill up to the next multiple of 2048, and a chunk of 2000
// bytes or fewer is never classified: a file of 3001 bytes that starts at 3001 is read as
// 1095 + 1906 bytes and has no audio, even when forced. One that starts at 6002 is read as
// 142 + 2048 + ...; its first byte is coded before the second read brings the boundary,
// so its audio starts at byte 1.
const SolidCase SOLID_CASES[] = {
    // 3001 bytes of 4 channels leave channel 1 next; the 2-channel file goes on with it
    // (1 < 2) and leaves channel 1 again; the 1-channel file restarts at 0.
    {{"d", "d", "b", "b", "a", "d"}, 2, MULTIMEDIA_AUTO, {0, -1, 1, -1, 0, -1}},
    // The current channel carries through LZ files in between: channel 1 after the first
    // file, 3 after the second audio file, so the 3-channel file restarts at 0.
    {{"d", "t", "d", "-", "c"}, 3, MULTIMEDIA_AUTO, {0, -1, 1, -1, 0}},
    {{"b", "", "b", "t-bb", "d"}, 1, MULTIMEDIA_AUTO, {0, -1, -1, 1, 0}},
    {{"t", "d", "t", "b"}, 2, MULTIMEDIA_FORCED, {0, -1, 0, -1}},
    {{"dd", "bb"}, 5, MULTIMEDIA_OFF, {-1, -1}},
};

class AudioSolid : public testing::TestWithParam<SolidCase> {};

TEST_P(AudioSolid, EveryFileDecodesBack)
{
    const SolidCase& c = GetParam();
    std::vector<std::vector<uint8_t>> files;
    for (const auto& kinds : c.files)
        files.push_back(made_up(kinds, 3001));
    auto packed = pack_solid(files, c.level, c.multimedia);
    StreamReader reader;
    for (size_t i = 0; i < files.size(); i++) {
        SCOPED_TRACE(i);
        Decoded d = reader.decode_file(packed[i], files[i].size(), i > 0);
        ASSERT_EQ(d.out.size(), files[i].size());
        EXPECT_TRUE(d.out == files[i]);
        EXPECT_EQ(d.audio.empty() ? -1 : d.audio[0].channel, c.first_channels[i]);
    }
}

INSTANTIATE_TEST_SUITE_P(Solid, AudioSolid, testing::ValuesIn(SOLID_CASES));

} // namespace
