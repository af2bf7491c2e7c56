// The shell's panel on large levels: reading a directory of 100 000 files and the root of
// an archive of 100 000 entries (a full read, then a level change from the header cache),
// each sorted by name, as entering them from the shell does.
#include "archive/archive.h"
#include "archive/state.h"
#include "frame/state.h"
#include "shell/panel.h"
#include "shell/state.h"

#include "tests/support/archive_builder.h"
#include "tests/support/test_support.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

// Generates a directory and two archives in scratch folders, each on first use, and times the
// reads that fill the global panel from them. The archive benchmarks open their file once and, in
// every iteration, identify it again before listing it. Options, shell_state and archive_info are
// shared globals, so the frame state is reset before a loop and the shell state after it, with the
// archive state too where an archive was read. Counters are taken from the panel before those
// closing resets.
constexpr int ENTRIES = 100000;

std::string scratch(const char* what)
{
    const char* tmp = getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/vex-shell-bench-" + what + "-XXXXXX";
    if (!mkdtemp(templ.data()))
        abort();
    return templ;
}

// The files are empty, since only their directory entries matter here. The folder exists from
// construction until the static object is destroyed at exit.
struct BigDirectory {
    std::string root = scratch("dir");
    BigDirectory()
    {
        for (int f = 0; f < ENTRIES; f++) {
            // 7919 shares no factor with 100000, so the product modulo ENTRIES takes each number
            // once, in scattered order: 0, 7919, 15838 and so on, with f = 13 giving 2947. The
            // largest product, about 792 million, still fits an int.
            std::string name = root + "/file" + std::to_string(f * 7919 % ENTRIES) + (f % 3 ? ".txt" : ".c");
            FILE* out = fopen(name.c_str(), "w");
            if (!out)
                abort();
            fclose(out);
        }
    }
    ~BigDirectory()
    {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
};

struct BigArchive {
    std::string root = scratch("arc");
    // Must stay declared after root: members are initialised in declaration order, and this one is
    // built from root.
    std::string path = root + "/big.vex";
    BigArchive()
    {
        testing_support::ArchiveBuilder b;
        b.marker();
        b.main_header(0);
        // Spreads the entries over DIR0 to DIR99, 1000 in each: f = 107 becomes DIR7\FILE107.TXT.
        // The data is empty, so the archive is nearly all headers.
        for (int f = 0; f < ENTRIES; f++)
            b.file(testing_support::ArchiveBuilder::stored("DIR" + std::to_string(f % 100) + "\\FILE" + std::to_string(f) + ".TXT", ""));
        testing_support::write_bytes(path, b.bytes);
    }
    ~BigArchive()
    {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
};

void BM_ReadDirectory(benchmark::State& state)
{
    static BigDirectory dir;
    std::string saved = std::filesystem::current_path();
    if (chdir(dir.root.c_str()) != 0)
        abort();
    reset_frame_state();
    // Set after the reset, so that the reset cannot undo it.
    options.panel_sort = 1;
    for (auto _ : state) {
        read_directory();
        benchmark::DoNotOptimize(panel.size());
    }
    state.counters["entries"] = double(panel.size());
    reset_shell_state();
    if (chdir(saved.c_str()) != 0)
        abort();
}
BENCHMARK(BM_ReadDirectory)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_ReadArchiveListing(benchmark::State& state)
{
    static BigArchive arc;
    reset_frame_state();
    options.panel_sort = 1;
    // Opened outside the loop, so the cost of opening is not timed; the same handle serves every
    // iteration.
    int h = host_open(arc.path, OPEN_READ);
    if (h < 0)
        abort();
    size_t root = 0, level = 0;
    for (auto _ : state) {
        archive_info.handle = h;
        // Each pass rewinds the shared handle, so identification starts at the beginning of the
        // file wherever the last pass left it.
        host_seek(h, 0, SEEK_SET);
        identify_archive();
        // Assigned again so that the listing reads through h, whatever identification left in this
        // field.
        archive_info.handle = h;
        shell_state.archive_mode = 1;
        shell_state.archive_path.clear();
        read_archive_listing(1);  // the whole archive, building the cache
        root = panel.size();
        // Moves to a folder holding files 7, 107, up to 99907: 1000 of the 100000 entries. The
        // full read above has to come first, as it builds the cache used here.
        shell_state.archive_path = "DIR7";
        read_archive_listing(0);  // one level, from the cache
        level = panel.size();
        benchmark::DoNotOptimize(level);
    }
    // The number of file headers generated, not a count taken from the listing.
    state.counters["headers"] = double(ENTRIES);
    state.counters["root_entries"] = double(root);
    state.counters["level_entries"] = double(level);
    host_close(h);
    reset_shell_state();
    reset_archive_state();
}
BENCHMARK(BM_ReadArchiveListing)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// One level of 100 000 entries in an archive: the root holds every file.
void BM_ReadFlatArchive(benchmark::State& state)
{
    // The base constructor runs first and writes its foldered archive; this one then writes the
    // flat archive to the same path. The base destructor removes the folder, so nothing more is
    // needed here.
    struct Flat : BigArchive {
        Flat()
        {
            testing_support::ArchiveBuilder b;
            b.marker();
            b.main_header(0);
            // The same scattered numbering as in BigDirectory, so the stored order is not the name
            // order and the sort has real work to do.
            for (int f = 0; f < ENTRIES; f++)
                b.file(testing_support::ArchiveBuilder::stored("FILE" + std::to_string(f * 7919 % ENTRIES) + ".TXT", ""));
            testing_support::write_bytes(path, b.bytes);
        }
    };
    static Flat flat;
    reset_frame_state();
    options.panel_sort = 1;
    int h = host_open(flat.path, OPEN_READ);
    if (h < 0)
        abort();
    // Only the full read is timed here, with no level change after it.
    for (auto _ : state) {
        archive_info.handle = h;
        host_seek(h, 0, SEEK_SET);
        identify_archive();
        archive_info.handle = h;
        shell_state.archive_mode = 1;
        shell_state.archive_path.clear();
        read_archive_listing(1);
        benchmark::DoNotOptimize(panel.size());
    }
    state.counters["entries"] = double(panel.size());
    host_close(h);
    reset_shell_state();
    reset_archive_state();
}
BENCHMARK(BM_ReadFlatArchive)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace
