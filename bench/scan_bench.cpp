// Scans a generated tree of 100 000 files (100 directories of 1000) with -r and *.*, as the
// add command does, and reports the time per scan and the peak memory of the process.
#include "frame/names.h"
#include "frame/state.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// Builds a scratch tree once, makes it the current directory and times full scans of it; a second
// benchmark times mask matching alone. Both work through the global frame state: reset_frame_state
// first, then the command code, then the masks, then the call being measured. The scan leaves its
// results in FileTable and DirTable, which are read for the counters before the closing reset.
constexpr int DIRS = 100;
constexpr int FILES_PER_DIR = 1000;

struct Tree {
    std::string root;
    Tree()
    {
        const char* tmp = getenv("TMPDIR");
        // An empty TMPDIR counts as unset. mkdtemp writes the final name over the X's, so the
        // template has to be a writable string.
        std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/vex-scan-bench-XXXXXX";
        if (!mkdtemp(templ.data()))
            abort();
        root = templ;
        for (int d = 0; d < DIRS; d++) {
            std::string dir = root + "/DIR" + std::to_string(d);
            std::filesystem::create_directory(dir);
            for (int f = 0; f < FILES_PER_DIR; f++) {
                // Every third file is a .C: FILE0.C, FILE1.TXT, FILE2.TXT, FILE3.C, which makes
                // 334 of each 1000.
                std::string name = dir + "/FILE" + std::to_string(f) + (f % 3 ? ".TXT" : ".C");
                FILE* out = fopen(name.c_str(), "w");
                if (!out)
                    abort();
                fputs("data", out);
                fclose(out);
            }
        }
    }
    ~Tree()
    {
        // The error_code form reports failure without throwing a filesystem error out of the
        // destructor.
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
};

// The high-water mark of the whole process, in kilobytes on Linux: it never falls, so building the
// tree and benchmarks run earlier count too.
long peak_rss_kb()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

void BM_ScanTree(benchmark::State& state)
{
    // Static because the library may call this function several times while it settles the
    // iteration count; the tree is built on the first call and removed at exit.
    static Tree tree;
    std::string saved = std::filesystem::current_path();
    if (chdir(tree.root.c_str()) != 0)
        abort();
    size_t found = 0;
    size_t table_bytes = 0;
    for (auto _ : state) {
        // Inside the timed loop, so that each scan starts afresh instead of adding to the previous
        // one's tables.
        reset_frame_state();
        options.std_output = 1;
        options.recurse = true;
        snprintf(CommandCode, sizeof CommandCode, "A");
        file_list_add("*.*");
        scan_files();
        found = FileTable.size();
        table_bytes = FileTable.capacity() * sizeof(FileEntry);
        // With libstdc++ a string of capacity 15 keeps its text inside the object, which
        // sizeof(FileEntry) already covers; a longer one adds a heap block with its terminator.
        for (const auto& e : FileTable)
            if (e.name.capacity() > 15)
                table_bytes += e.name.capacity() + 1;
        for (const auto& d : DirTable)
            table_bytes += sizeof(DirEntry) + d.path.capacity();
        benchmark::DoNotOptimize(found);
    }
    state.counters["entries"] = double(found);
    // kIsRate divides by the elapsed time, so the value given is the total over all iterations.
    state.counters["files_per_s"] = benchmark::Counter(double(found) * double(state.iterations()),
                                                       benchmark::Counter::kIsRate);
    state.counters["peak_rss_kb"] = double(peak_rss_kb());
    state.counters["tables_kb"] = double(table_bytes / 1024);
    reset_frame_state();
    if (chdir(saved.c_str()) != 0)
        abort();
}
BENCHMARK(BM_ScanTree)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Matching names of an archive against a list of masks, as listing and extraction do.
void BM_MatchesFileList(benchmark::State& state)
{
    reset_frame_state();
    snprintf(CommandCode, sizeof CommandCode, "X");
    for (const char* m : {"*.TXT", "SRC\\*.C", "DOC\\README", "A?.H", "LIB\\*.*"})
        file_list_add(m);
    const char* names[] = {"SRC\\MAIN.C", "SRC\\UTIL\\X.H", "DOC\\README", "LIB\\A\\B.O", "NOTES.TXT", "AB.H"};
    size_t hits = 0;
    for (auto _ : state)
        for (const char* n : names)
            hits += size_t(matches_name(n, 0));
    benchmark::DoNotOptimize(hits);
    // One iteration matches all six names; keep this factor equal to the length of the names
    // array.
    state.SetItemsProcessed(int64_t(state.iterations()) * 6);
    reset_frame_state();
}
BENCHMARK(BM_MatchesFileList);

} // namespace
