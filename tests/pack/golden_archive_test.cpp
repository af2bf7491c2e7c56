// The compressor inside a command: several files packed one after the other through one
// record, with the archive writer's rules for ending blocks and its four hooks played by a
// small stand-in, against the packed data of the golden archives. This pins what the raw
// streams cannot: the window that carries over between the files of a non-solid command,
// solid continuation (deferred headers after the previous tables' new-tables code, blocks
// that span files, a table header as the last bits of a file), and audio inside a solid
// stream.
#include "pack/pack_codec.h"

#include "host/bytes.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using testing_support::data_path;
using testing_support::read_bytes;

namespace {

struct ArchiveFile {
    std::string name;
    uint16_t flags;
    uint8_t method;
    uint32_t unpacked_size;
    std::vector<uint8_t> data;
};

// The file blocks of an archive, with their packed data.
std::vector<ArchiveFile> read_archive_files(const std::vector<uint8_t>& a)
{
    std::vector<ArchiveFile> files;
    size_t at = 7; // marker
    while (at + 7 <= a.size()) {
        const uint8_t type = a[at + 2];
        const uint16_t flags = load_le16(&a[at + 3]);
        const uint16_t head_size = load_le16(&a[at + 5]);
        uint32_t add_size = (flags & 0x8000) ? load_le32(&a[at + 7]) : 0;
        if (type == 0x74) {
            ArchiveFile f;
            f.flags = flags;
            f.unpacked_size = load_le32(&a[at + 11]);
            f.method = a[at + 25];
            const uint16_t name_size = load_le16(&a[at + 26]);
            f.name.assign(reinterpret_cast<const char*>(&a[at + 32]), name_size);
            f.data.assign(a.begin() + long(at + head_size), a.begin() + long(at + head_size + add_size));
            files.push_back(f);
        }
        at += head_size + add_size;
    }
    return files;
}

// The archive writer's side of the block coder, as far as the packed data goes: a table of
// pending files and a cursor, and the packed bytes collected per file.
struct MiniWriter {
    struct Pending {
        size_t file;
        uint16_t flags;
    };
    std::vector<Pending> pending;
    size_t cursor = 0;
    int current = -1; // file whose data is being written
    std::vector<std::vector<uint8_t>> packed;
    size_t stray_bytes = 0; // bytes written outside every file

    static void begin_block(void* c) { static_cast<MiniWriter*>(c)->cursor = 0; }
    static void begin_file_data(void* c)
    {
        auto* w = static_cast<MiniWriter*>(c);
        w->current = int(w->pending.at(w->cursor).file);
    }
    static void end_file_data(void* c)
    {
        auto* w = static_cast<MiniWriter*>(c);
        w->current = -1;
        w->cursor++;
    }
    static void end_block(void* c)
    {
        auto* w = static_cast<MiniWriter*>(c);
        if (w->cursor < w->pending.size())
            w->pending = {w->pending[w->cursor]};
        else
            w->pending.clear();
    }
    static uint16_t first_flags(void* c)
    {
        auto* w = static_cast<MiniWriter*>(c);
        return w->pending.empty() ? 0 : w->pending[0].flags;
    }
    static int write(void* c, const uint8_t* buffer, uint16_t count)
    {
        auto* w = static_cast<MiniWriter*>(c);
        if (w->current < 0)
            w->stray_bytes += count;
        else
            w->packed[size_t(w->current)].insert(w->packed[size_t(w->current)].end(), buffer, buffer + count);
        return count;
    }
};

struct ArchiveCase {
    std::string archive;
    std::vector<std::string> inputs;
    unsigned level;
    bool solid;
    uint8_t multimedia;
};

void PrintTo(const ArchiveCase& c, std::ostream* os) { *os << c.archive; }

class GoldenArchive : public ::testing::TestWithParam<ArchiveCase> {};

TEST_P(GoldenArchive, PackedDataOfEveryFileMatches)
{
    const ArchiveCase& c = GetParam();
    const std::vector<ArchiveFile> files = read_archive_files(read_bytes(data_path("golden/archives/" + c.archive)));
    ASSERT_EQ(files.size(), c.inputs.size());

    auto z = new_compressor();
    z->multimedia = c.multimedia;
    MiniWriter writer;
    writer.packed.resize(c.inputs.size());
    z->coder.bits.write_packed = MiniWriter::write;
    z->coder.bits.write_context = &writer;
    z->coder.hooks = {&writer,          MiniWriter::begin_block, MiniWriter::begin_file_data,
                      MiniWriter::end_file_data, MiniWriter::end_block, MiniWriter::first_flags};
    reset_block_coder(z->coder, 0);

    std::vector<std::vector<uint8_t>> inputs;
    uint16_t solid_flag = 0;
    for (size_t i = 0; i < c.inputs.size(); i++) {
        inputs.push_back(read_bytes(data_path("golden/in/" + c.inputs[i])));
        const std::vector<uint8_t>& in = inputs.back();
        // A large file starts a block of its own.
        if (in.size() + z->coder.tokens.count > 10000) {
            encode_pending_block(z->coder);
            flush_bits(z->coder.bits);
        }
        writer.pending.push_back({i, uint16_t(solid_flag ? FILE_FLAG_SOLID : 0)});
        if (writer.pending.size() == 16)
            encode_pending_block(z->coder);
        MemorySource source{in.data(), in.size(), 0};
        z->read_source = read_memory_source;
        z->read_context = &source;
        ASSERT_EQ(compress_file(*z, solid_flag, SEARCH_DEPTH[c.level]), 0);
        if (!(c.solid && z->coder.audio_flag == 0)) {
            encode_pending_block(z->coder);
            flush_bits(z->coder.bits);
        }
        if (c.solid)
            solid_flag = 1;
    }
    encode_pending_block(z->coder);
    flush_bits(z->coder.bits);
    EXPECT_EQ(writer.stray_bytes, 0u);

    for (size_t i = 0; i < files.size(); i++) {
        SCOPED_TRACE(files[i].name);
        EXPECT_EQ(files[i].unpacked_size, inputs[i].size());
        EXPECT_EQ((files[i].flags & FILE_FLAG_SOLID) != 0, c.solid && i > 0);
        if (files[i].method == 0x30) {
            // Stored instead: the packed data came out longer than the file.
            EXPECT_GT(writer.packed[i].size(), inputs[i].size());
            EXPECT_EQ(files[i].data, inputs[i]);
            continue;
        }
        ASSERT_EQ(writer.packed[i].size(), files[i].data.size());
        size_t first = 0;
        while (first < files[i].data.size() && files[i].data[first] == writer.packed[i][first])
            first++;
        EXPECT_EQ(first, files[i].data.size()) << "first differing byte at offset " << first;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Archives, GoldenArchive,
    ::testing::Values(ArchiveCase{"THREE-M3.VEX", {"play.txt", "page.html", "tiny.txt"}, 3, false, MULTIMEDIA_AUTO},
                      ArchiveCase{"THREE-M5-SOLID.VEX", {"play.txt", "page.html", "tiny.txt"}, 5, true, MULTIMEDIA_AUTO},
                      ArchiveCase{"MIXED-M2-SOLID.VEX",
                                  {"voice.wav", "random.bin", "empty.bin", "fax.bin"},
                                  2,
                                  true,
                                  MULTIMEDIA_AUTO},
                      ArchiveCase{"REFILL-M1-SOLID.VEX",
                                  {"refill1.bin", "refill2.bin", "refill3.txt"},
                                  1,
                                  true,
                                  MULTIMEDIA_OFF}),
    [](const ::testing::TestParamInfo<ArchiveCase>& info) {
        std::string n = info.param.archive.substr(0, info.param.archive.find('.'));
        for (char& ch : n)
            if (ch == '-')
                ch = '_';
        return n;
    });

} // namespace
