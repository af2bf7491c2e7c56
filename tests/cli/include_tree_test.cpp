// A real tree of many files and long paths: the system's /usr/include, added with -r and
// extracted into a fresh directory, comes back whole (diff -r finds no difference).
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

using namespace testing_support;

namespace {

namespace fs = std::filesystem;

bool readable(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return in.good();
}

// Copies the tree at from to to, every name as it is (names that differ only in case
// included: they are separate entries of the archive). Links to directories are left out
// (a scan does not enter them), links to files are copied as the files. Returns the number
// of files copied.
size_t copy_tree(const fs::path& from, const fs::path& to)
{
    fs::create_directory(to);
    size_t files = 0;
    for (const auto& e : fs::directory_iterator(from)) {
        std::error_code ec;
        const fs::path name = e.path().filename();
        if (e.is_directory(ec)) {
            if (!e.is_symlink(ec))
                files += copy_tree(e.path(), to / name);
        } else if (e.is_regular_file(ec) && readable(e.path())) {
            fs::copy_file(e.path(), to / name, ec);
            if (!ec)
                files++;
        }
    }
    return files;
}

size_t count_files(const fs::path& root)
{
    size_t n = 0;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file())
            n++;
    return n;
}

TEST(IncludeTree, RoundTripOfUsrInclude)
{
    const fs::path source = "/usr/include";
    if (!fs::is_directory(source))
        GTEST_SKIP() << "no /usr/include on this machine";
    ScratchDir dir;
    fs::create_directory(dir / "usr");
    size_t files = copy_tree(source, dir / "usr/include");
    ASSERT_GT(files, 0u);

    auto r = run_vex({"a", "-r", "R", "usr/include"}, dir.path());
    ASSERT_EQ(r.code, 0) << r.out.substr(r.out.size() > 3000 ? r.out.size() - 3000 : 0);
    EXPECT_EQ(r.out.find("名字太长"), std::string::npos);
    ScratchDir out;
    r = run_vex({"x", dir / "R.VEX"}, out.path());
    ASSERT_EQ(r.code, 0) << r.out.substr(r.out.size() > 3000 ? r.out.size() - 3000 : 0);

    EXPECT_EQ(count_files(out.path()), files);
    std::string diff = "diff -r '" + (dir / "usr") + "' '" + (out / "usr") + "' > '" + (dir / "diff.txt") + "' 2>&1";
    EXPECT_EQ(std::system(diff.c_str()), 0) << read_text(dir / "diff.txt").substr(0, 3000);
}

} // namespace
