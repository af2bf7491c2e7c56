// Packed files split across volumes: archives made by the packer (2.0 method, plain, solid
// and enciphered) and the 1.5-method archives of the test data are cut into sets of two,
// three and more volumes at every byte of a file's packed data, and every file of the set
// must test and extract exactly as from the single archive.
#include "support/archive_builder.h"
#include "support/test_support.h"
#include "support/volume_cutter.h"
#include "archive/archive.h"
#include "archive/state.h"
#include "commands/state.h"
#include "host/state.h"
#include "commands/commands.h"
#include "frame/fatal.h"
#include "frame/files.h"
#include "frame/names.h"
#include "frame/options.h"
#include "frame/state.h"
#include "ui/message.h"
#include "host/host.h"
#include "services/crypt.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>

using namespace testing_support;

namespace {

std::string text_sample(int lines, unsigned seed)
{
    static const char* words[] = {"volume", "archive", "packed", "stream", "the", "of", "a",
                                  "decoder", "window", "table", "match", "literal", "disk"};
    std::string s;
    uint32_t x = seed;
    for (int i = 0; i < lines; i++) {
        int n = 3 + int(x % 7);
        for (int w = 0; w < n; w++) {
            x = x * 1103515245u + 12345u;
            s += words[(x >> 16) % 13];
            s += w + 1 < n ? " " : "\n";
        }
    }
    return s;
}

std::string binary_sample(size_t size, unsigned seed)
{
    std::string s;
    uint32_t x = seed;
    while (s.size() < size) {
        x = x * 1664525u + 1013904223u;
        if ((x >> 28) < 10) {
            for (int i = 0; i < 40 && s.size() < size; i++) {
                x = x * 1664525u + 1013904223u;
                s += char(x >> 24);
            }
        } else {
            size_t from = s.size() > 300 ? (x >> 8) % (s.size() - 200) : 0;
            std::string piece = s.size() > 300 ? s.substr(from, 20 + (x >> 4) % 100) : std::string(50, 'z');
            s += piece;
        }
    }
    s.resize(size);
    return s;
}

const std::map<std::string, std::string>& sources()
{
    static const std::map<std::string, std::string> files = {
        {"A.TXT", text_sample(90, 7)},
        {"B.BIN", binary_sample(60000, 3)},
        {"C.TXT", text_sample(40, 11)},
    };
    return files;
}

// The archives of the packer, made once, by kind: PLAIN, SOLID, CRYPT (enciphered) and
// SCRYPT (solid and enciphered), each holding A.TXT, B.BIN and C.TXT in this order (the
// large file's packed data spans several reads of the decoder); the small archives hold
// A.TXT and C.TXT only.
struct Packed {
    std::map<std::string, std::vector<uint8_t>> full, small;
};

const Packed& packed()
{
    static std::unique_ptr<Packed> p = [] {
        auto made = std::make_unique<Packed>();
        ScratchDir dir;
        for (auto& [name, content] : sources())
            write_text(dir / name, content);
        const std::vector<std::pair<std::string, std::vector<std::string>>> kinds = {
            {"PLAIN", {"-m3"}},
            {"SOLID", {"-m3", "-s", "-ds"}},
            {"CRYPT", {"-m3", "-psecret"}},
            {"SCRYPT", {"-m5", "-s", "-ds", "-psecret"}},
        };
        for (auto& [name, switches] : kinds) {
            for (bool full : {true, false}) {
                std::vector<std::string> args = {"a"};
                args.insert(args.end(), switches.begin(), switches.end());
                std::string archive = full ? name : "S_" + name;
                args.push_back(archive);
                if (full)
                    args.insert(args.end(), {"A.TXT", "B.BIN", "C.TXT"});
                else
                    args.insert(args.end(), {"A.TXT", "C.TXT"});
                auto r = run_vex(args, dir.path());
                EXPECT_EQ(r.code, 0) << r.out;
                (full ? made->full : made->small)[name] = read_bytes(dir / (archive + ".VEX"));
            }
        }
        return made;
    }();
    return *p;
}

bool enciphered(const std::string& kind) { return kind.find("CRYPT") != std::string::npos; }

void write_set(const std::string& dir, const std::string& base, const std::vector<std::vector<uint8_t>>& volumes)
{
    // Volumes of an earlier, longer set must not be found.
    for (const std::string& n : volume_names(base, 12))
        std::remove((dir + "/" + n).c_str());
    std::vector<std::string> names = volume_names(base, volumes.size());
    for (size_t i = 0; i < volumes.size(); i++)
        write_bytes(dir + "/" + names[i], volumes[i]);
}

// Runs T on the archive in this process (muted) and returns the exit status, or the code
// of a fatal end.
int test_in_process(const std::string& path, const char* password = "")
{
    host_console_muted = true;
    reset_frame_state();
    reset_archive_state();
    options.std_output = 1;
    snprintf(options.password, sizeof options.password, "%s", password);
    snprintf(CommandCode, sizeof CommandCode, "T");
    snprintf(archive_name, sizeof archive_name, "%s", dos_path_from_arg(path).c_str());
    file_list_add("*.*");
    expand_archive_names();
    with_paths = true;
    int code;
    try {
        extract_files();
        code = exit_status;
    } catch (const FatalExit& e) {
        code = e.code;
    }
    cleanup(CLEAN_FILES);
    host_console_muted = false;
    return code;
}

// Cuts the archive at each set of cuts and tests the set in process; reports the first
// sets that fail.
void expect_sets_test_clean(const std::vector<uint8_t>& archive, const std::vector<std::vector<VolumeCut>>& sets,
                            const char* password, const std::string& what)
{
    ScratchDir dir;
    int failures = 0;
    for (const auto& cuts : sets) {
        auto volumes = cut_into_volumes(archive, cuts);
        ASSERT_EQ(volumes.size(), cuts.size() + 1) << what;
        write_set(dir.path(), "SET", volumes);
        int code = test_in_process(dir / "SET.VEX", password);
        if (code != 0 && failures++ < 5) {
            std::string at;
            for (auto& c : cuts)
                at += " file " + std::to_string(c.file) + " byte " + std::to_string(c.at);
            ADD_FAILURE() << what << ": exit " << code << " with cuts at" << at;
        }
    }
    EXPECT_EQ(failures, 0) << what;
}

std::vector<std::vector<VolumeCut>> every_byte(size_t file, uint32_t from, uint32_t to)
{
    std::vector<std::vector<VolumeCut>> sets;
    for (uint32_t at = from; at <= to; at++)
        sets.push_back({{file, at}});
    return sets;
}

TEST(SplitVolumes, PackerArchivesTestCleanCutAtEveryByteOfAFile)
{
    for (auto& [kind, archive] : packed().small) {
        CutterLayout l = cutter_layout(archive);
        ASSERT_EQ(l.files.size(), 2u) << kind;
        const char* password = enciphered(kind) ? "secret" : "";
        ScratchDir whole;
        write_bytes(whole / "ONE.VEX", archive);
        ASSERT_EQ(test_in_process(whole / "ONE.VEX", password), 0) << kind;
        // Every byte of the first file; of the second (which continues the stream of a
        // solid archive) every byte too, or for enciphered files every seventh, which
        // meets every position in a cipher block.
        expect_sets_test_clean(archive, every_byte(0, 0, l.files[0].pack_size), password, kind + " file 0");
        std::vector<std::vector<VolumeCut>> sets;
        for (uint32_t at = 0; at <= l.files[1].pack_size; at += enciphered(kind) ? 7 : 1)
            sets.push_back({{1, at}});
        sets.push_back({{1, l.files[1].pack_size}});
        expect_sets_test_clean(archive, sets, password, kind + " file 1");
    }
}

TEST(SplitVolumes, LargeFileCutAroundTheDecoderReads)
{
    for (auto& [kind, archive] : packed().full) {
        CutterLayout l = cutter_layout(archive);
        ASSERT_EQ(l.files.size(), 3u) << kind;
        const char* password = enciphered(kind) ? "secret" : "";
        uint32_t size = l.files[1].pack_size;
        ASSERT_GT(size, 8192u + 2 * 8160u) << kind;
        // A stride over the large file, and every byte around the ends of the decoder's
        // reads (8192 bytes, then 8160 at a time) and of the data.
        std::vector<std::vector<VolumeCut>> sets;
        for (uint32_t at = 0; at <= size; at += 331)
            sets.push_back({{1, at}});
        for (uint32_t edge : {8192u, 8192u + 8160u, 8192u + 2 * 8160u, size})
            for (uint32_t at = edge - 20; at <= edge + 20 && at <= size; at++)
                sets.push_back({{1, at}});
        expect_sets_test_clean(archive, sets, password, kind + " file 1");
    }
}

TEST(SplitVolumes, SetsOfThreeAndMoreVolumes)
{
    for (auto& [kind, archive] : packed().small) {
        const char* password = enciphered(kind) ? "secret" : "";
        uint32_t size = cutter_layout(archive).files[0].pack_size;
        std::vector<std::vector<VolumeCut>> sets;
        // Two cuts in one file, down to parts of one byte and of none.
        for (uint32_t a = 0; a <= size; a += 41)
            for (uint32_t b = a; b <= size; b += 67)
                sets.push_back({{0, a}, {0, b}});
        sets.push_back({{0, 1}, {0, 2}});
        sets.push_back({{0, size - 1}, {0, size}});
        sets.push_back({{0, size / 2}, {1, 3}});
        expect_sets_test_clean(archive, sets, password, kind);
    }
    for (auto& [kind, archive] : packed().full) {
        const char* password = enciphered(kind) ? "secret" : "";
        CutterLayout l = cutter_layout(archive);
        uint32_t large = l.files[1].pack_size;
        std::vector<std::vector<VolumeCut>> sets;
        // Cuts in every file; many cuts in the large one.
        sets.push_back({{0, 1}, {1, 8192}, {2, 1}});
        sets.push_back({{0, l.files[0].pack_size}, {1, 0}, {1, large}, {2, 0}});
        sets.push_back({{1, 1}, {1, 16}, {1, 8191}, {1, 8193}, {1, 16352}, {1, large - 1}});
        std::vector<VolumeCut> many;
        for (uint32_t at = 0; at < large; at += 1000)
            many.push_back({1, at});
        sets.push_back(many);
        expect_sets_test_clean(archive, sets, password, kind);
    }
}

// The archive with only its files from..to-1 (and the main header).
std::vector<uint8_t> keep_files(const std::vector<uint8_t>& archive, size_t from, size_t to)
{
    CutterLayout l = cutter_layout(archive);
    const CutterFile& last = l.files[to - 1];
    std::vector<uint8_t> out(archive.begin(), archive.begin() + long(7 + l.main_size));
    out.insert(out.end(), archive.begin() + long(l.files[from].start),
               archive.begin() + long(last.start + last.head_size + last.pack_size));
    return out;
}

// The 1.5 method: its decoder reads in pieces of other sizes and goes on over stale bytes
// past a short read, so a cut must never shorten a read. Plain and solid archives (files
// of a solid one decode from the first), and a file enciphered with the 1.5 stream cipher.
TEST(SplitVolumes, OldMethodArchivesTestCleanWhenCut)
{
    for (const char* name : {"rnd-plain15.vex", "rnd-solid15.vex"}) {
        bool solid = std::string(name).find("solid") != std::string::npos;
        auto whole = read_bytes(data_path(std::string("golden/random/") + name));
        for (size_t file : {size_t(1), size_t(6)}) {
            auto archive = keep_files(whole, solid ? 0 : file, file + 2);
            size_t at_file = solid ? file : 0;
            uint32_t size = cutter_layout(archive).files[at_file].pack_size;
            std::vector<std::vector<VolumeCut>> sets;
            for (uint32_t at = 0; at <= size; at += (at < 200 || at + 200 > size || size < 3000) ? 1 : 13)
                sets.push_back({{at_file, at}});
            sets.push_back({{at_file, size / 3}, {at_file, 2 * size / 3}});
            expect_sets_test_clean(archive, sets, "", std::string(name) + " file " + std::to_string(file));
        }
    }
    // F0001 of the plain archive enciphered with the 1.5 cipher.
    auto archive = keep_files(read_bytes(data_path("golden/random/rnd-plain15.vex")), 1, 3);
    CutterFile f = cutter_layout(archive).files[0];
    ASSERT_LE(f.head_size, 32u + f.name_size);
    CipherState cs;
    SetPasswordKeys(cs, "key");
    OldCipher(cs, archive.data() + f.start + f.head_size, f.pack_size, 2);
    archive[f.start + 3] |= 0x04;
    cutter_detail::put16(archive.data() + f.start, cutter_detail::file_crc16(archive.data() + f.start, f.name_size));
    std::vector<std::vector<VolumeCut>> sets;
    for (uint32_t at = 0; at <= f.pack_size; at += 3)
        sets.push_back({{0, at}});
    expect_sets_test_clean(archive, sets, "key", "rnd-plain15.vex enciphered");
}

// End to end: named cuts of each kind of archive, extracted with X into a fresh directory;
// every file has its contents and the split file is reported once.
TEST(SplitVolumes, ExtractionOfCutSets)
{
    struct Cut {
        const char* what;
        std::vector<VolumeCut> (*cuts)(uint32_t size);
    };
    const Cut cuts[] = {
        {"byte 1", [](uint32_t) { return std::vector<VolumeCut>{{0, 1}}; }},
        {"table header", [](uint32_t) { return std::vector<VolumeCut>{{0, 9}}; }},
        {"inside a match", [](uint32_t s) { return std::vector<VolumeCut>{{0, s / 2 + 3}}; }},
        {"last byte", [](uint32_t s) { return std::vector<VolumeCut>{{0, s - 1}}; }},
        {"three volumes", [](uint32_t s) { return std::vector<VolumeCut>{{0, 5}, {0, s - 5}}; }},
        {"three files cut", [](uint32_t s) { return std::vector<VolumeCut>{{0, s / 3}, {1, 8190}, {2, 2}}; }},
    };
    for (auto& [kind, archive] : packed().full) {
        uint32_t size = cutter_layout(archive).files[0].pack_size;
        for (const Cut& c : cuts) {
            ScratchDir dir;
            auto volumes = cut_into_volumes(archive, c.cuts(size));
            ASSERT_FALSE(volumes.empty());
            write_set(dir.path(), "SET", volumes);
            std::vector<std::string> args = {"x"};
            if (enciphered(kind))
                args.push_back("-psecret");
            args.push_back("SET.VEX");
            auto r = run_vex(args, dir.path());
            std::string what = kind + ", " + c.what;
            EXPECT_EQ(r.code, 0) << what << r.out;
            for (auto& [name, content] : sources())
                EXPECT_TRUE(file_exists(dir / name) && read_text(dir / name) == content) << what << " " << name;
            size_t reported = 0;
            for (size_t at = r.out.find("正在解压缩  A.TXT"); at != std::string::npos;
                 at = r.out.find("正在解压缩  A.TXT", at + 1))
                reported++;
            EXPECT_EQ(reported, 1u) << what << r.out;
            EXPECT_NE(r.out.find("正在解压文件,从 SET.V00"), std::string::npos) << what << r.out;
            EXPECT_NE(r.out.find("全通过"), std::string::npos) << what << r.out;
        }
    }
}

// Extracting only the last file: the split files before it are passed over through every
// volume by the walk (not solid), or decoded through them without being written (solid).
TEST(SplitVolumes, SelectionPassesOverSplitFiles)
{
    for (auto& [kind, archive] : packed().full) {
        bool solid = kind.find("SOLID") != std::string::npos || kind == "SCRYPT";
        CutterLayout l = cutter_layout(archive);
        for (const std::vector<VolumeCut>& cuts :
             {std::vector<VolumeCut>{{0, l.files[0].pack_size / 2}, {1, 100}},
              std::vector<VolumeCut>{{0, 1}, {0, 2}, {1, l.files[1].pack_size}}}) {
            ScratchDir dir;
            write_set(dir.path(), "SET", cut_into_volumes(archive, cuts));
            std::vector<std::string> args = {"x"};
            if (enciphered(kind))
                args.push_back("-psecret");
            args.insert(args.end(), {"SET.VEX", "C.TXT"});
            auto r = run_vex(args, dir.path());
            EXPECT_EQ(r.code, 0) << kind << r.out;
            EXPECT_TRUE(file_exists(dir / "C.TXT") && read_text(dir / "C.TXT") == sources().at("C.TXT")) << kind;
            EXPECT_FALSE(file_exists(dir / "A.TXT")) << kind;
            EXPECT_FALSE(file_exists(dir / "B.BIN")) << kind;
            EXPECT_EQ(r.out.find("尾部信息异常"), std::string::npos) << kind << r.out;
            if (solid) {
                EXPECT_NE(r.out.find("忽略文件    B.BIN"), std::string::npos) << kind << r.out;
            }
        }
    }
}

// The decoder may finish a file before its channel reaches the last parts (here the packed
// size runs on over bytes the stream never uses). Those parts are passed over, never decoded
// as a file of their own: the next file of the solid stream still decodes.
TEST(SplitVolumes, PartsTheDecoderDidNotReachAreSkipped)
{
    for (const char* kind : {"SOLID", "PLAIN"}) {
        auto archive = packed().full.at(kind);
        CutterFile f = cutter_layout(archive).files[0];
        const uint32_t extra = 30000;
        std::vector<uint8_t> junk = std::vector<uint8_t>(extra, 0);
        for (size_t i = 0; i < junk.size(); i++)
            junk[i] = uint8_t(i * 131 + (i >> 7));
        archive.insert(archive.begin() + long(f.start + f.head_size + f.pack_size), junk.begin(), junk.end());
        cutter_detail::put32(archive.data() + f.start + 7, f.pack_size + extra);
        cutter_detail::put16(archive.data() + f.start, cutter_detail::file_crc16(archive.data() + f.start, f.name_size));
        ScratchDir dir;
        write_bytes(dir / "ONE.VEX", archive);
        ASSERT_EQ(test_in_process(dir / "ONE.VEX"), 0) << kind;
        expect_sets_test_clean(archive, {{{0, f.pack_size + 20000}}, {{0, f.pack_size + 9000}, {0, f.pack_size + 19000}}},
                               "", kind);
    }
}

// A file's packed size of 2 GiB or more: the read channel counts it unsigned. The archive
// is a sparse file: the packed stream is followed by a hole up to the packed size.
TEST(SplitVolumes, PackedSizesOfTwoGigabytesAndMore)
{
    const auto& archive = packed().full.at("PLAIN");
    CutterFile f = cutter_layout(archive).files[0];
    for (uint32_t pack : {0x80000000u, 0xFFFFFF00u}) {
        ScratchDir dir;
        std::vector<uint8_t> head(archive.begin(), archive.begin() + long(f.start + f.head_size + f.pack_size));
        cutter_detail::put32(head.data() + f.start + 7, pack);
        cutter_detail::put16(head.data() + f.start, cutter_detail::file_crc16(head.data() + f.start, f.name_size));
        ArchiveBuilder tail;
        tail.file(ArchiveBuilder::stored("AFTER.TXT", "after the large one"));
        std::string path = dir / "BIG.VEX";
        FILE* out = fopen(path.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        fwrite(head.data(), 1, head.size(), out);
        ASSERT_EQ(fseeko(out, off_t(f.start + f.head_size) + off_t(pack), SEEK_SET), 0);
        fwrite(tail.bytes.data(), 1, tail.bytes.size(), out);
        fclose(out);
        for (const char* cmd : {"t", "x", "e"}) {
            std::remove((dir / "A.TXT").c_str());
            std::remove((dir / "AFTER.TXT").c_str());
            auto r = run_vex({cmd, "BIG.VEX"}, dir.path());
            EXPECT_EQ(r.code, 0) << cmd << " " << pack << r.out;
            EXPECT_NE(r.out.find("全通过"), std::string::npos) << cmd << r.out;
            if (cmd[0] != 't') {
                EXPECT_TRUE(file_exists(dir / "A.TXT") && read_text(dir / "A.TXT") == sources().at("A.TXT")) << cmd;
                EXPECT_TRUE(file_exists(dir / "AFTER.TXT") && read_text(dir / "AFTER.TXT") == "after the large one")
                    << cmd;
            }
        }
    }
}

} // namespace
