// The data channel alone, over temporary files that stand for the parts of a file in the
// volumes of an archive: every decoder run through it gives the stored size and CRC, the
// write channel holds a last match to the unpacked size, a file cut into parts on separate
// handles reads as one stream (through the cipher too), a missing part cuts the file, and
// two channels decode side by side without touching each other.
#include "reference/archive_walker.h"
#include "support/test_support.h"

#include "archive/checksum.h"
#include "commands/channels.h"
#include "frame/files.h"
#include "host/host.h"
#include "services/crypt.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

using namespace testing_support;

namespace {

// Bytes in front of each part, standing for the volume's blocks before the packed data.
constexpr size_t LEAD = 41;

// The parts of one file, each in a file of its own behind LEAD bytes, open and positioned
// at their data. The first is the channel's source; next_part hands on the others in turn.
class PartFiles {
public:
    PartFiles(const std::vector<uint8_t>& data, const std::vector<size_t>& cuts)
    {
        size_t from = 0;
        for (size_t i = 0; i <= cuts.size(); i++) {
            size_t to = i < cuts.size() ? cuts[i] : data.size();
            std::vector<uint8_t> bytes(LEAD + (to - from), uint8_t(0xA5));
            for (size_t k = from; k < to; k++)
                bytes[LEAD + k - from] = data[k];
            std::string path = dir_ / ("PART" + std::to_string(i));
            write_bytes(path, bytes);
            int h = host_open(dos_path_from_arg(path), OPEN_READ);
            EXPECT_GT(h, 0) << path;
            seek_or_die(h, int64_t(LEAD), SEEK_SET);
            handles_.push_back(h);
            sizes_.push_back(uint32_t(to - from));
            from = to;
        }
    }
    ~PartFiles()
    {
        for (int h : handles_)
            host_close(h);
    }
    PartFiles(const PartFiles&) = delete;
    PartFiles& operator=(const PartFiles&) = delete;

    // The first part on the channel: the file's start, its continuation and its parts.
    void begin_file(ExtractChannel& c, uint32_t unp_size, int crc_kind = CHECKSUM_CRC32)
    {
        channel_begin_file(c, handles_[0], sizes_[0], unp_size, crc_kind);
        c.continued = handles_.size() > 1;
        c.next_part = next_part;
        c.next_part_context = this;
        next_ = 1;
    }
    int handle(size_t i) const { return handles_[i]; }
    size_t parts_handed_on() const { return next_ - 1; }
    // Parts that exist but are not found.
    size_t missing_from = size_t(-1);

private:
    static bool next_part(ExtractChannel& c, void* context)
    {
        PartFiles& p = *static_cast<PartFiles*>(context);
        if (p.next_ >= p.handles_.size() || p.next_ >= p.missing_from)
            return false;
        c.source = p.handles_[p.next_];
        c.remaining_packed = p.sizes_[p.next_];
        c.extra_packed += p.sizes_[p.next_];
        p.next_++;
        c.continued = p.next_ < p.handles_.size();
        return true;
    }

    ScratchDir dir_;
    std::vector<int> handles_;
    std::vector<uint32_t> sizes_;
    size_t next_ = 1;
};

// Runs the entry's decoder over the channel as extraction does: 1.5 files continue the
// stream when the archive is solid and a file came before, 2.0 files by their flag; a
// large dictionary turns the rest of the archive to the paged decoder.
struct StreamRules {
    bool archive_solid = false;
    size_t decoded = 0;
    bool large_dictionary = false;

    void decode(ExtractChannel& c, const walker::Entry& e)
    {
        decoded++;
        if (e.method == '0') {
            copy_stored(c);
        } else {
            bool solid = e.unp_ver <= 15 ? archive_solid && decoded > 1 : e.solid();
            if (e.unp_ver > 15 && e.dictionary() != 0)
                large_dictionary = true;
            unpack_file(c, e.unp_ver, solid, large_dictionary);
        }
        channel_reach_last_part(c);
    }
};

const char* const differential_archives[] = {
    "golden/random/rnd-plain20.vex", "golden/random/rnd-solid20.vex", "golden/random/rnd-paged20.vex",
    "golden/random/rnd-plain15.vex", "golden/random/rnd-solid15.vex", "golden/archives/STORED-M0.VEX",
    "golden/archives/MIXED-M2-SOLID.VEX",
};

// The decoders hand out more than the unpacked size where a last match runs past it; the
// stored CRC and the count are those of the unpacked size.
TEST(Channel, EveryDecoderGivesTheStoredSizeAndCrc)
{
    for (const char* name : differential_archives) {
        walker::Archive a = walker::read_archive(data_path(name));
        ASSERT_FALSE(a.entries.empty()) << name;
        ExtractChannel c;
        c.no_output = true;
        channel_begin_archive(c);
        StreamRules rules{(a.main_flags & 0x08) != 0};
        for (const walker::Entry& e : a.entries) {
            SCOPED_TRACE(std::string(name) + " " + e.name);
            PartFiles parts(e.packed, {});
            parts.begin_file(c, e.unp_size);
            rules.decode(c, e);
            EXPECT_EQ(~c.crc, e.file_crc);
            EXPECT_EQ(c.written_total, e.unp_size);
            EXPECT_EQ(c.remaining_output, 0u);
            EXPECT_LE(c.read_total, e.packed.size());
            EXPECT_FALSE(c.volume_missing);
            EXPECT_EQ(c.extra_packed, 0u);
        }
        channel_end_archive(c);
    }
}

// Cuts at the start, inside the first read, at every read boundary of the decoders and
// the stored copy, and at the end: the decoder sees one stream. A part that starts or ends
// empty is still passed through, so the channel ends in the file's last part.
std::vector<std::vector<size_t>> cut_sets(size_t size)
{
    std::vector<std::vector<size_t>> sets = {{0}, {1}, {size / 2}, {size}, {size > 0 ? size - 1 : 0},
                                             {0, size}, {1, size / 3, size / 2}};
    for (size_t at : {size_t(4096), size_t(8191), size_t(8192), size_t(8193)})
        if (at < size)
            sets.push_back({at});
    for (auto& s : sets)
        for (auto& at : s)
            if (at > size)
                at = size;
    return sets;
}

TEST(Channel, FileSplitAcrossPartsReadsAsOneStream)
{
    for (const char* name : {"golden/random/rnd-solid20.vex", "golden/random/rnd-paged20.vex",
                             "golden/random/rnd-solid15.vex", "golden/archives/STORED-M0.VEX"}) {
        walker::Archive a = walker::read_archive(data_path(name));
        ExtractChannel c;
        c.no_output = true;
        channel_begin_archive(c);
        StreamRules rules{(a.main_flags & 0x08) != 0};
        // Every file of a solid stream is decoded; each is cut in turn by another set.
        size_t k = 0;
        for (const walker::Entry& e : a.entries) {
            std::vector<std::vector<size_t>> sets = cut_sets(e.packed.size());
            const std::vector<size_t>& cuts = sets[k++ % sets.size()];
            std::string at;
            for (size_t x : cuts)
                at += " " + std::to_string(x);
            SCOPED_TRACE(std::string(name) + " " + e.name + " cut at" + at);
            PartFiles parts(e.packed, cuts);
            parts.begin_file(c, e.unp_size);
            rules.decode(c, e);
            EXPECT_EQ(~c.crc, e.file_crc);
            EXPECT_EQ(c.written_total, e.unp_size);
            EXPECT_FALSE(c.volume_missing);
            EXPECT_FALSE(c.continued);
            EXPECT_EQ(parts.parts_handed_on(), cuts.size());
            EXPECT_EQ(c.source, parts.handle(cuts.size()));
            uint64_t after_first = e.packed.size() - cuts[0];
            EXPECT_EQ(c.extra_packed, after_first);
        }
        channel_end_archive(c);
    }
}

// Enciphered packed data cut inside a cipher block: the channel deciphers what it
// delivers, so the block that straddles the parts comes out whole.
TEST(Channel, CipherBlocksStraddleTheParts)
{
    std::vector<uint8_t> content = read_bytes(data_path("golden/in/play.txt"));
    std::vector<uint8_t> packed20 = read_bytes(data_path("golden/raw/play.txt.m3"));
    uint32_t crc = crc32_of(content.data(), content.size());
    struct Case {
        const char* what;
        const std::vector<uint8_t>* data;
        uint8_t method;
    };
    for (const Case& k : {Case{"stored", &content, '0'}, Case{"packed", &packed20, '3'}}) {
        std::vector<uint8_t> sealed = *k.data;
        sealed.resize((sealed.size() + 15) / 16 * 16 + 16);
        CipherState cs;
        SetPasswordKeys(cs, "secret");
        cs.CipherMode = 20;
        sealed.resize(encipher_packed(cs, sealed.data(), k.data->size()));
        for (std::vector<size_t> cuts : {std::vector<size_t>{5}, {8192 + 3}, {17, 8200}, {sealed.size() - 1}}) {
            SCOPED_TRACE(std::string(k.what) + " cut at " + std::to_string(cuts[0]));
            PartFiles parts(sealed, cuts);
            ExtractChannel c;
            c.no_output = true;
            channel_begin_archive(c);
            parts.begin_file(c, uint32_t(content.size()));
            channel_set_cipher(c, 20, "secret");
            walker::Entry e;
            e.method = k.method;
            e.unp_ver = 20;
            StreamRules{}.decode(c, e);
            EXPECT_EQ(~c.crc, crc);
            EXPECT_EQ(c.written_total, content.size());
            channel_end_archive(c);
        }
    }
}

// The output goes to the destination handle; a part that cannot be had cuts the file
// there: nothing more is read, the channel says so.
TEST(Channel, StoredFileToAnOutputAndAMissingPart)
{
    std::vector<uint8_t> content = read_bytes(data_path("golden/in/play.txt"));
    ASSERT_GT(content.size(), 20000u);
    ScratchDir out;
    for (bool missing : {false, true}) {
        SCOPED_TRACE(missing ? "second part missing" : "both parts");
        PartFiles parts(content, {10000});
        if (missing)
            parts.missing_from = 1;
        std::string path = out / (missing ? "CUT.TXT" : "WHOLE.TXT");
        int h = host_create(dos_path_from_arg(path), ATTR_ARCHIVE);
        ASSERT_GT(h, 1);
        ExtractChannel c;
        parts.begin_file(c, uint32_t(content.size()));
        c.destination = h;
        copy_stored(c);
        channel_reach_last_part(c);
        host_close(h);
        std::vector<uint8_t> written = read_bytes(path);
        if (missing) {
            EXPECT_TRUE(c.volume_missing);
            EXPECT_EQ(c.source, -1);
            EXPECT_FALSE(c.continued);
            EXPECT_EQ(c.read_total, 10000u);
            EXPECT_EQ(written, std::vector<uint8_t>(content.begin(), content.begin() + 10000));
        } else {
            EXPECT_FALSE(c.volume_missing);
            EXPECT_EQ(c.read_total, content.size());
            EXPECT_EQ(written, content);
            EXPECT_EQ(~c.crc, crc32_of(content.data(), content.size()));
        }
    }
}

// The 1.x format's 16-bit sum, and a decode-only file that keeps the stream but counts no
// checksum.
TEST(Channel, ChecksumKindsAndDecodeOnly)
{
    std::vector<uint8_t> content = read_bytes(data_path("golden/in/tiny.txt"));
    PartFiles parts(content, {});
    ExtractChannel c;
    c.no_output = true;
    parts.begin_file(c, uint32_t(content.size()), CHECKSUM_OLD);
    EXPECT_EQ(c.crc, 0u);
    copy_stored(c);
    EXPECT_EQ(c.crc & 0xFFFF, checksum(0, content.data(), content.size(), CHECKSUM_OLD) & 0xFFFF);

    PartFiles again(content, {});
    again.begin_file(c, uint32_t(content.size()));
    EXPECT_EQ(c.crc, 0xFFFFFFFFu);
    EXPECT_EQ(c.written_total, 0u);
    c.no_checksum = true;
    copy_stored(c);
    EXPECT_EQ(c.crc, 0xFFFFFFFFu);
    EXPECT_EQ(c.written_total, content.size());
}

// Two solid streams decoded file by file in turn, each on its own channel: the decoder
// records, counts and parts of one never reach the other.
struct TwoChannels {
    ExtractChannel c[2];
    StreamRules rules[2];

    TwoChannels(const walker::Archive& first, const walker::Archive& second)
    {
        const walker::Archive* a[2] = {&first, &second};
        for (int k = 0; k < 2; k++) {
            c[k].no_output = true;
            channel_begin_archive(c[k]);
            rules[k].archive_solid = (a[k]->main_flags & 0x08) != 0;
        }
    }
    ~TwoChannels()
    {
        for (auto& ch : c)
            channel_end_archive(ch);
    }
    void step(int k, const walker::Entry& e)
    {
        SCOPED_TRACE("channel " + std::to_string(k) + " " + e.name);
        PartFiles parts(e.packed, {e.packed.size() / 2});
        parts.begin_file(c[k], e.unp_size);
        rules[k].decode(c[k], e);
        EXPECT_EQ(~c[k].crc, e.file_crc);
        EXPECT_EQ(c[k].written_total, e.unp_size);
    }
};

TEST(Channel, TwoChannelsSideBySide)
{
    walker::Archive a20 = walker::read_archive(data_path("golden/random/rnd-solid20.vex"));
    walker::Archive a15 = walker::read_archive(data_path("golden/random/rnd-solid15.vex"));
    {
        SCOPED_TRACE("one archive, the second channel a file behind");
        TwoChannels two(a20, a20);
        size_t n = a20.entries.size();
        for (size_t i = 0; i <= n; i++) {
            if (i < n)
                two.step(0, a20.entries[i]);
            if (i > 0)
                two.step(1, a20.entries[i - 1]);
        }
    }
    {
        SCOPED_TRACE("the 2.0 and the 1.5 method in turn");
        TwoChannels two(a20, a15);
        size_t n = std::min(a20.entries.size(), a15.entries.size());
        for (size_t i = 0; i < n; i++) {
            two.step(0, a20.entries[i]);
            two.step(1, a15.entries[i]);
        }
    }
}

// The output cap stops a file in the decoder: the channel marks it aborted, and the decoder
// ends it soon after.
TEST(Channel, OutputCapAbortsTheFile)
{
    walker::Archive a = walker::read_archive(data_path("golden/random/rnd-plain20.vex"));
    const walker::Entry* big = nullptr;
    for (const auto& e : a.entries)
        if (e.method != '0' && e.unp_size > 100000 && e.dictionary() == 0 && !e.solid())
            big = &e;
    ASSERT_NE(big, nullptr);
    PartFiles parts(big->packed, {});
    ExtractChannel c;
    c.no_output = true;
    c.output_cap = 1000;
    parts.begin_file(c, big->unp_size);
    StreamRules{}.decode(c, *big);
    EXPECT_TRUE(c.output_aborted);
    EXPECT_GE(c.written_total, 1000u);
    EXPECT_LT(c.written_total, big->unp_size);
    EXPECT_EQ(c.decoder_abort, nullptr);
    channel_end_archive(c);
}

// The viewer fed by the write channel: told the bytes written after every write, and when
// it says the user left, every decoder ends the file soon after (the stored copy at once).
struct LeftAfter {
    uint64_t limit = 0;
    std::vector<uint64_t> seen;
    static bool written(void* context, uint64_t n)
    {
        LeftAfter& l = *static_cast<LeftAfter*>(context);
        l.seen.push_back(n);
        return n >= l.limit;
    }
};

TEST(Channel, AViewerThatWasLeftStopsEveryDecoder)
{

    for (const char* name : {"golden/random/rnd-plain20.vex", "golden/random/rnd-plain15.vex",
                             "golden/random/rnd-paged20.vex"}) {
        walker::Archive a = walker::read_archive(data_path(name));
        const walker::Entry* big = nullptr;
        for (const auto& e : a.entries)
            if (e.unp_size > 20000 && (e.unp_ver <= 15 || !e.solid()) && (!big || e.unp_size > big->unp_size))
                big = &e;
        ASSERT_NE(big, nullptr) << name;

        SCOPED_TRACE(std::string(name) + " " + big->name);
        for (uint64_t limit : {uint64_t(1), uint64_t(10000), uint64_t(big->unp_size) + 1}) {
            PartFiles parts(big->packed, {});
            ExtractChannel c;
            c.no_output = true;
            LeftAfter left{limit};
            c.on_written = LeftAfter::written;
            c.on_written_context = &left;
            parts.begin_file(c, big->unp_size);
            StreamRules rules;
            rules.large_dictionary = big->dictionary() != 0;
            rules.decode(c, *big);
            ASSERT_FALSE(left.seen.empty());
            EXPECT_TRUE(std::is_sorted(left.seen.begin(), left.seen.end()));
            EXPECT_EQ(left.seen.back(), c.written_total);
            if (limit > big->unp_size) {
                // Never left: the whole file, good.
                EXPECT_FALSE(c.output_aborted);
                EXPECT_EQ(c.written_total, big->unp_size);
                EXPECT_EQ(~c.crc, big->file_crc);
            } else {
                EXPECT_TRUE(c.output_aborted);
                EXPECT_GE(c.written_total, limit);
                // The file ends soon after, unless the write that was the last one seen
                // already held the whole file.
                uint64_t first = *std::find_if(left.seen.begin(), left.seen.end(), [&](uint64_t n) { return n >= limit; });
                if (first < big->unp_size) {
                    EXPECT_LT(c.written_total, big->unp_size);
                }
                EXPECT_EQ(c.decoder_abort, nullptr);
            }
            channel_end_archive(c);
        }
    }
    // The stored copy stops at the write that saw the user leave.
    std::vector<uint8_t> content(100000);
    for (size_t i = 0; i < content.size(); i++)
        content[i] = uint8_t(i * 7 + i / 256);
    PartFiles parts(content, {});
    ExtractChannel c;
    c.no_output = true;
    LeftAfter left{10000};
    c.on_written = LeftAfter::written;
    c.on_written_context = &left;
    parts.begin_file(c, uint32_t(content.size()));
    copy_stored(c);
    EXPECT_TRUE(c.output_aborted);
    EXPECT_EQ(c.written_total, 16384u);
    EXPECT_EQ(left.seen, (std::vector<uint64_t>{8192, 16384}));
}

// A file that starts a stream decodes alike wherever it comes: damaged (cut short, or with
// bytes changed), it gives the same bytes after the other files of its archive as on a
// channel of its own, so that nothing of the files decoded before it reaches its output.
TEST(Channel, DamagedFileThatStartsAStreamDecodesAloneAsAfterOthers)
{
    for (const char* name : {"golden/random/rnd-plain20.vex", "golden/random/rnd-paged20.vex",
                             "golden/random/rnd-plain15.vex", "golden/archives/MIXED-M2-SOLID.VEX"}) {
        walker::Archive a = walker::read_archive(data_path(name));
        ASSERT_FALSE(a.entries.empty()) << name;
        for (size_t damaged = 0; damaged < a.entries.size(); damaged++) {
            const walker::Entry& d = a.entries[damaged];
            if (d.method == '0' || (d.unp_ver > 15 && d.solid()) || (d.unp_ver <= 15 && (a.main_flags & 0x08)))
                continue;
            for (int kind = 0; kind < 2; kind++) {
                walker::Entry bad = d;
                if (kind == 0)
                    bad.packed.resize(bad.packed.size() / 2);
                else
                    for (size_t i = bad.packed.size() / 3; i < bad.packed.size(); i += 97)
                        bad.packed[i] ^= 0x3C;
                SCOPED_TRACE(std::string(name) + " " + d.name + (kind ? " changed" : " cut"));
                // After the files before it, and after a pass over every file (so that the
                // records hold what the others left).
                ExtractChannel after;
                after.no_output = true;
                channel_begin_archive(after);
                StreamRules rules{(a.main_flags & 0x08) != 0};
                std::vector<walker::Entry> order(a.entries.begin(), a.entries.end());
                order.insert(order.end(), a.entries.begin(), a.entries.begin() + long(damaged));
                for (const walker::Entry& e : order) {
                    PartFiles parts(e.packed, {});
                    parts.begin_file(after, e.unp_size);
                    rules.decode(after, e);
                }
                PartFiles bad_parts(bad.packed, {});
                bad_parts.begin_file(after, bad.unp_size);
                rules.decode(after, bad);
                ExtractChannel alone;
                alone.no_output = true;
                channel_begin_archive(alone);
                StreamRules own{(a.main_flags & 0x08) != 0};
                own.large_dictionary = rules.large_dictionary;
                PartFiles alone_parts(bad.packed, {});
                alone_parts.begin_file(alone, bad.unp_size);
                own.decode(alone, bad);
                EXPECT_EQ(alone.crc, after.crc);
                EXPECT_EQ(alone.written_total, after.written_total);
                channel_end_archive(after);
                channel_end_archive(alone);
            }
        }
    }
}

} // namespace
