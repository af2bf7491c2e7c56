// Files of more than 2 GiB end to end: a stored one and a packed one, both made by our
// packer, are listed, tested and extracted, and an update that would make an archive pass
// 4 GiB leaves the old archive as it was. The source files are sparse, zero but for a few
// marks around the 2 GiB boundary and at the end, so they take no disk space; archives and
// extracted files are checked and removed one after the other.
//
// Each test writes gigabytes and takes a while: they run only with VEX_BIG_TESTS=1 (the CI
// run sets it; ./test.sh then runs them in the normal build) and carry the CTest label
// `big`.
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

using namespace testing_support;

namespace {

constexpr uint64_t kBig = 3000000000u;

bool big_tests_wanted()
{
    const char* v = std::getenv("VEX_BIG_TESTS");
    return v && *v && std::string(v) != "0";
}

// The archives and extracted copies need real disk space (the sources are sparse): about
// 7 GiB at the peak in the temporary directory.
constexpr uint64_t kDiskNeeded = 7ull << 30;

uint64_t free_scratch_space()
{
    const char* tmp = std::getenv("TMPDIR");
    struct statvfs fs;
    if (statvfs(tmp && *tmp ? tmp : "/tmp", &fs) != 0)
        return 0;
    return uint64_t(fs.f_bavail) * fs.f_frsize;
}

#define SKIP_UNLESS_WANTED()                                                                    \
    if (!big_tests_wanted())                                                                    \
        GTEST_SKIP() << "files above 2 GiB: set VEX_BIG_TESTS=1 to run";                       \
    if (free_scratch_space() < kDiskNeeded)                                                     \
        GTEST_SKIP() << "files above 2 GiB: the temporary directory has less than 7 GiB free";

// A sparse file of `size` bytes: zeros, with a short mark at each offset.
void make_sparse(const std::string& path, uint64_t size, const std::vector<uint64_t>& marks)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, off_t(size)), 0);
    for (uint64_t at : marks) {
        std::string mark = "mark@" + std::to_string(at);
        size_t n = std::min<uint64_t>(mark.size(), size - at);
        ASSERT_EQ(pwrite(fd, mark.data(), n, off_t(at)), ssize_t(n));
    }
    close(fd);
}

uint64_t file_size(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? uint64_t(st.st_size) : 0;
}

// Compares two files byte for byte, a mebibyte at a time.
bool same_contents(const std::string& a, const std::string& b)
{
    int fa = open(a.c_str(), O_RDONLY), fb = open(b.c_str(), O_RDONLY);
    bool same = fa >= 0 && fb >= 0;
    std::vector<char> x(1 << 20), y(1 << 20);
    while (same) {
        ssize_t n = read(fa, x.data(), x.size());
        ssize_t m = n > 0 ? read(fb, y.data(), size_t(n)) : read(fb, y.data(), 1);
        same = n == m && n >= 0 && std::equal(x.begin(), x.begin() + (n > 0 ? n : 0), y.begin());
        if (n <= 0)
            break;
    }
    if (fa >= 0)
        close(fa);
    if (fb >= 0)
        close(fb);
    return same;
}

// The numbers of a listing's entry line: unpacked size, packed size and the ratio.
struct EntryLine {
    uint64_t unpacked = 0, packed = 0;
    std::string ratio;
};
// The name stands in the first column; V puts the numbers on the next line.
EntryLine entry_line(const std::string& listing, const std::string& name)
{
    EntryLine e;
    size_t at = listing.find("\n " + name);
    if (at == std::string::npos)
        return e;
    std::istringstream in(listing.substr(at + 2 + name.size(), 80));
    in >> e.unpacked >> e.packed >> e.ratio;
    return e;
}

// The totals line: file count, unpacked and packed totals, ratio.
struct Totals {
    uint64_t files = 0, unpacked = 0, packed = 0;
    std::string ratio;
};
Totals totals_line(const std::string& listing)
{
    Totals t;
    std::string dashes(78, '-');
    size_t at = listing.rfind(dashes);
    if (at == std::string::npos)
        return t;
    std::istringstream in(listing.substr(at + dashes.size()));
    in >> t.files >> t.unpacked >> t.packed >> t.ratio;
    return t;
}

// Adds BIG.BIN (3000000000 bytes) and SMALL.TXT with the given switches, then lists, tests
// and extracts the archive.
void round_trip(const std::vector<std::string>& switches, bool stored)
{
    ScratchDir dir;
    make_sparse(dir / "BIG.BIN", kBig, {0, 0x7FFFFFFEu, 0x80000000u + 4096, kBig - 4});
    write_text(dir / "SMALL.TXT", "small");

    std::vector<std::string> args = {"a"};
    args.insert(args.end(), switches.begin(), switches.end());
    args.insert(args.end(), {"A", "BIG.BIN", "SMALL.TXT"});
    auto r = run_vex(args, dir.path());
    ASSERT_EQ(r.code, 0) << r.out;

    for (const char* command : {"l", "v"}) {
        r = run_vex({command, "A"}, dir.path());
        EXPECT_EQ(r.code, 0) << r.out;
        EntryLine big = entry_line(r.out, "BIG.BIN");
        EXPECT_EQ(big.unpacked, kBig) << r.out;
        if (stored) {
            EXPECT_EQ(big.packed, kBig) << r.out;
            EXPECT_EQ(big.ratio, "100%") << r.out;
        } else {
            EXPECT_LT(big.packed, 20000000u) << r.out;
            EXPECT_EQ(big.ratio, "0%") << r.out;
        }
        Totals t = totals_line(r.out);
        EXPECT_EQ(t.files, 2u) << r.out;
        EXPECT_EQ(t.unpacked, kBig + 5) << r.out;
        EXPECT_EQ(t.packed, big.packed + 5) << r.out;
        EXPECT_EQ(t.ratio, stored ? "100%" : "0%") << r.out;
    }

    r = run_vex({"t", "A"}, dir.path());
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("全通过"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("CRC"), std::string::npos) << r.out;

    ScratchDir out;
    r = run_vex({"x", dir / "A.VEX"}, out.path());
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("全通过"), std::string::npos) << r.out;
    EXPECT_EQ(file_size(out / "BIG.BIN"), kBig);
    EXPECT_TRUE(same_contents(out / "BIG.BIN", dir / "BIG.BIN"));
    EXPECT_EQ(read_text(out / "SMALL.TXT"), "small");
}

} // namespace

TEST(BigFiles, StoredFileOf3000000000Bytes)
{
    SKIP_UNLESS_WANTED();
    round_trip({"-m0"}, true);
}

TEST(BigFiles, PackedFileOf3000000000Bytes)
{
    SKIP_UNLESS_WANTED();
    round_trip({}, false);
}

// A file of 4 GiB - 1 is accepted, but stored it makes the archive pass 4 GiB, which the
// format cannot address: the update fails with the write error and leaves the old archive
// as it was.
TEST(BigFiles, UpdatePast4GiBKeepsTheOldArchive)
{
    SKIP_UNLESS_WANTED();
    ScratchDir dir;
    write_text(dir / "SMALL.TXT", "small");
    ASSERT_EQ(run_vex({"a", "A", "SMALL.TXT"}, dir.path()).code, 0);
    std::vector<uint8_t> before = read_bytes(dir / "A.VEX");
    make_sparse(dir / "HUGE.BIN", 0xFFFFFFFFu, {0, 0xFFFFFFFFu - 4});
    auto r = run_vex({"a", "-m0", "A", "HUGE.BIN"}, dir.path());
    EXPECT_EQ(r.code, 5) << r.out;
    EXPECT_EQ(read_bytes(dir / "A.VEX"), before);
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"A.VEX", "HUGE.BIN", "SMALL.TXT"}));
}

// An archive that fits below 4 GiB until its recovery record is added: the record would
// take it past what positions can address, so a new archive is not kept and the record
// command leaves the old archive as it was.
TEST(BigFiles, RecoveryRecordPast4GiBIsRefused)
{
    SKIP_UNLESS_WANTED();
    ScratchDir dir;
    make_sparse(dir / "HUGE.BIN", 0xFFFFFFFFu - 200, {0, 0xFFFFFFFFu - 205});
    auto r = run_vex({"a", "-m0", "-rr", "A", "HUGE.BIN"}, dir.path());
    EXPECT_EQ(r.code, 5) << r.out;
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"HUGE.BIN"}));

    r = run_vex({"a", "-m0", "A", "HUGE.BIN"}, dir.path());
    ASSERT_EQ(r.code, 0) << r.out;
    struct stat before{};
    ASSERT_EQ(stat((dir / "A.VEX").c_str(), &before), 0);
    r = run_vex({"rr", "A"}, dir.path());
    EXPECT_EQ(r.code, 5) << r.out;
    struct stat after{};
    ASSERT_EQ(stat((dir / "A.VEX").c_str(), &after), 0);
    EXPECT_EQ(after.st_size, before.st_size);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"A.VEX", "HUGE.BIN"}));
    EXPECT_EQ(run_vex({"t", "A"}, dir.path()).code, 0);
}
