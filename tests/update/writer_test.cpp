// The archive writer on its own: a writer over a scratch file, fed from files on disk by
// its compressor, without the add command around it. It writes the golden archives byte
// for byte, two writers at work at the same time (file by file in turn) each still write
// theirs, an enciphered archive with a directory entry reads back through `vex x`, and
// kept entries copy an archive unchanged.
#include "archive/archive.h"
#include "archive/state.h"
#include "frame/files.h"
#include "frame/frame_fixture.h"
#include "frame/state.h"
#include "host/bytes.h"
#include "host/host.h"
#include "support/test_support.h"
#include "update/writer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace testing_support;

namespace {

// One file entry of an archive: where its header is and what it says.
struct StoredEntry {
    uint32_t position;
    FileHeader header;
    std::string name;
};

struct ArchiveImage {
    uint16_t main_flags = 0;
    std::vector<StoredEntry> entries;
};

// The file entries of a plain archive (marker, 13-byte main header, blocks).
ArchiveImage read_entries(const std::vector<uint8_t>& a)
{
    ArchiveImage image;
    image.main_flags = load_le16(&a[7 + 3]);
    size_t at = 7 + 13;
    while (at + 32 <= a.size()) {
        FileHeader h = decode_file_header(&a[at]);
        EXPECT_EQ(h.head_type, BLOCK_FILE);
        std::string name(reinterpret_cast<const char*>(&a[at + 32]), h.name_size);
        image.entries.push_back({uint32_t(at), h, name});
        at += h.head_size + h.pack_size;
    }
    EXPECT_EQ(at, a.size());
    return image;
}

struct GoldenCase {
    const char* archive;
    std::vector<const char*> inputs;  // golden/in files, in archive order
    unsigned level;
    bool solid;
    uint8_t multimedia;
};

void PrintTo(const GoldenCase& c, std::ostream* os) { *os << c.archive; }

const GoldenCase GOLDEN_CASES[] = {
    {"THREE-M3.VEX", {"play.txt", "page.html", "tiny.txt"}, 3, false, MULTIMEDIA_AUTO},
    {"THREE-M5-SOLID.VEX", {"play.txt", "page.html", "tiny.txt"}, 5, true, MULTIMEDIA_AUTO},
    {"MIXED-M2-SOLID.VEX", {"voice.wav", "random.bin", "empty.bin", "fax.bin"}, 2, true, MULTIMEDIA_AUTO},
    {"STORED-M0.VEX", {"tiny.txt", "runs.bin"}, 0, false, MULTIMEDIA_AUTO},
    {"REFILL-M1-SOLID.VEX", {"refill1.bin", "refill2.bin", "refill3.txt"}, 1, true, MULTIMEDIA_OFF},
};

class Writer : public frame_test::InScratch {
protected:
    void SetUp() override
    {
        InScratch::SetUp();
        reset_archive_state();
    }
    void TearDown() override
    {
        reset_archive_state();
        InScratch::TearDown();
    }
};

// One archive being written by its own writer: the scratch file, the marker and main
// header, then the files of a golden case one at a time, named and dated as in the golden
// archive.
class GoldenWrite {
public:
    GoldenWrite(const GoldenCase& c, const std::string& out_name)
        : case_(c), golden_(read_bytes(data_path(std::string("golden/archives/") + c.archive))),
          image_(read_entries(golden_))
    {
        EXPECT_EQ(image_.entries.size(), c.inputs.size());
        int out = host_create_new(out_name, 0);
        EXPECT_GT(out, 0);
        write_block(BLOCK_MARKER, out);
        MainHeader main;
        main.head_flags = image_.main_flags;
        write_main_header(out, main);
        WriterSettings s;
        s.level = c.level;
        s.solid = c.solid;
        s.multimedia = c.multimedia;
        start_writer(writer_, out, s);
    }

    bool done() const { return next_ == case_.inputs.size(); }

    void add_next()
    {
        const StoredEntry& golden = image_.entries[next_];
        const std::string path = data_path(std::string("golden/in/") + case_.inputs[next_]);
        int source = host_open(path, OPEN_READ);
        ASSERT_GT(source, 0) << path;
        FileHeader h = new_entry_header(writer_, uint8_t(golden.header.attr), golden.header.ftime,
                                        uint32_t(host_file_size(source)), golden.name.size());
        pack_file(writer_, source, h, golden.name.c_str());
        host_close(source);
        next_++;
    }

    // Ends the stream, closes the file and returns what the golden archive holds.
    const std::vector<uint8_t>& finish()
    {
        finish_writer(writer_);
        EXPECT_EQ(host_close(writer_.out), 0);
        EXPECT_EQ(writer_.counts.files, case_.inputs.size());
        return golden_;
    }

private:
    const GoldenCase& case_;
    std::vector<uint8_t> golden_;
    ArchiveImage image_;
    ArchiveWriter writer_;
    size_t next_ = 0;
};

class WriterGolden : public Writer, public ::testing::WithParamInterface<GoldenCase> {};

TEST_P(WriterGolden, OneWriterWritesTheGoldenArchive)
{
    GoldenWrite w(GetParam(), "OUT.VEX");
    while (!w.done())
        w.add_next();
    const auto& golden = w.finish();
    EXPECT_EQ(read_bytes(at("OUT.VEX")), golden);
}

INSTANTIATE_TEST_SUITE_P(Archives, WriterGolden, ::testing::ValuesIn(GOLDEN_CASES),
                         [](const ::testing::TestParamInfo<GoldenCase>& info) {
                             std::string n = info.param.archive;
                             n = n.substr(0, n.find('.'));
                             for (char& ch : n)
                                 if (ch == '-')
                                     ch = '_';
                             return n;
                         });

// Writers share nothing: every pair of golden archives written at the same time, a file
// of one and then a file of the other, gives both archives byte for byte (the solid
// streams, pending tables, window contents and counts of the two stay apart).
TEST_F(Writer, TwoWritersAtOnceEachWriteTheirArchive)
{
    const size_t n = std::size(GOLDEN_CASES);
    for (size_t i = 0; i < n; i++) {
        for (size_t j = i + 1; j < n; j++) {
            SCOPED_TRACE(std::string(GOLDEN_CASES[i].archive) + " with " + GOLDEN_CASES[j].archive);
            auto a = std::make_unique<GoldenWrite>(GOLDEN_CASES[i], "A.VEX");
            auto b = std::make_unique<GoldenWrite>(GOLDEN_CASES[j], "B.VEX");
            while (!a->done() || !b->done()) {
                if (!a->done())
                    a->add_next();
                if (!b->done())
                    b->add_next();
            }
            const auto& golden_a = a->finish();
            const auto& golden_b = b->finish();
            EXPECT_EQ(read_bytes(at("A.VEX")), golden_a);
            EXPECT_EQ(read_bytes(at("B.VEX")), golden_b);
            host_remove("A.VEX");
            host_remove("B.VEX");
        }
    }
}

// An enciphered archive from the writer alone, with a directory entry among the files and
// a file stored instead of packed, reads back through our extraction with the password.
TEST_F(Writer, EncipheredArchiveReadsBackThroughExtraction)
{
    struct Input {
        const char* stored;
        std::vector<uint8_t> data;
    };
    const std::vector<Input> inputs = {
        {"PLAY.TXT", read_bytes(data_path("golden/in/play.txt"))},
        {"RANDOM.BIN", read_bytes(data_path("golden/in/random.bin"))},
        {"EMPTY.BIN", {}},
        {"PAGE.HTML", read_bytes(data_path("golden/in/page.html"))},
    };
    for (const auto& in : inputs)
        write_bytes(at(std::string("in_") + in.stored), in.data);

    int out = host_create_new("SECRET.VEX", 0);
    ASSERT_GT(out, 0);
    write_block(BLOCK_MARKER, out);
    write_main_header(out, MainHeader{});
    ArchiveWriter w;
    WriterSettings s;
    s.level = 4;
    s.password = "pass word";
    start_writer(w, out, s);
    const uint32_t when = (uint32_t(40) << 25) | (6u << 21) | (15u << 16) | (12u << 11) | (34u << 5) | 28u;
    for (size_t i = 0; i < inputs.size(); i++) {
        if (i == 2) {
            FileHeader d = new_entry_header(w, ATTR_DIRECTORY, when, 0, 4);
            EXPECT_EQ(d.head_flags & FILE_ENCRYPTED, 0);
            write_empty_entry(w, d, "DOCS");
        }
        int source = host_open(std::string("in_") + inputs[i].stored, OPEN_READ);
        ASSERT_GT(source, 0);
        FileHeader h = new_entry_header(w, ATTR_ARCHIVE, when, uint32_t(inputs[i].data.size()),
                                        strlen(inputs[i].stored));
        EXPECT_NE(h.head_flags & FILE_ENCRYPTED, 0);
        pack_file(w, source, h, inputs[i].stored);
        host_close(source);
    }
    finish_writer(w);
    ASSERT_EQ(host_close(out), 0);
    EXPECT_EQ(w.counts.files, inputs.size());
    EXPECT_EQ(w.counts.dirs, 1u);
    EXPECT_EQ(w.counts.latest_time, when);

    // Random data stays packed under a cipher: no stored fallback.
    ArchiveImage image = read_entries(read_bytes(at("SECRET.VEX")));
    ASSERT_EQ(image.entries.size(), inputs.size() + 1);
    for (const auto& e : image.entries)
        EXPECT_EQ(e.header.method, e.name == "DOCS" ? '0' : '4') << e.name;

    ScratchDir dest;
    auto r = run_vex({"x", "-ppass word", at("SECRET.VEX"), dest.path() + "/"}, scratch.path());
    ASSERT_EQ(r.code, 0) << r.out;
    for (const auto& in : inputs)
        EXPECT_EQ(read_bytes(dest / in.stored), in.data) << in.stored;
    EXPECT_TRUE(host_is_directory(dest / "DOCS"));
}

// Kept entries: a writer whose old archive is a golden one copies every entry (header and
// data) unchanged, and keeps the latest date of the files it copies.
TEST_F(Writer, KeptEntriesCopyTheOldArchive)
{
    for (const auto& c : GOLDEN_CASES) {
        SCOPED_TRACE(c.archive);
        const std::string path = data_path(std::string("golden/archives/") + c.archive);
        const std::vector<uint8_t> golden = read_bytes(path);
        ArchiveImage image = read_entries(golden);
        int old = host_open(path, OPEN_READ);
        ASSERT_GT(old, 0);
        archive_info = ArchiveInfo{};
        archive_info.handle = old;
        int out = host_create("COPY.VEX", 0);
        ASSERT_GT(out, 0);
        write_or_die(out, golden.data(), 7 + 13);
        ArchiveWriter w;
        w.old = old;
        start_writer(w, out, WriterSettings{});
        for (const auto& e : image.entries)
            copy_kept_file(w, e.position);
        finish_writer(w);
        ASSERT_EQ(host_close(out), 0);
        host_close(old);
        archive_info.handle = 0;
        EXPECT_EQ(read_bytes(at("COPY.VEX")), golden);
        EXPECT_EQ(w.counts.latest_time, image.entries.back().header.ftime);
        EXPECT_EQ(w.counts.files, 0u);
    }
}

} // namespace
