// A real tree of many files and long paths: the system's /usr/include, added with -r and
// extracted into a fresh directory, comes back whole (diff -r finds no difference).
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

using namespace testing_support;

namespace {

namespace fs = std::filesystem;

std::string upper(std::string s)
{
    for (auto& c : s)
        c = char(toupper(static_cast<unsigned char>(c)));
    return s;
}

bool readable(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return in.good();
}

// Copies the tree at from to to with every name upper-cased, as the archive stores it, so
// the extracted tree can be compared byte for byte. Names of one directory that differ only
// in case would become one name and are left out; links to directories are left out (a
// scan does not enter them), links to files are copied as the files. Returns the number of
// files copied.
size_t copy_upper(const fs::path& from, const fs::path& to)
{
    fs::create_directory(to);
    std::map<std::string, std::vector<fs::directory_entry>> by_name;
    for (const auto& e : fs::directory_iterator(from))
        by_name[upper(e.path().filename().string())].push_back(e);
    size_t files = 0;
    for (const auto& [name, entries] : by_name) {
        if (entries.size() != 1)
            continue;
        const auto& e = entries[0];
        std::error_code ec;
        if (e.is_directory(ec)) {
            if (!e.is_symlink(ec))
                files += copy_upper(e.path(), to / name);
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
    fs::create_directory(dir / "USR");
    size_t files = copy_upper(source, dir / "USR/INCLUDE");
    ASSERT_GT(files, 0u);

    auto r = run_vex({"a", "-r", "R", "USR/INCLUDE"}, dir.path());
    ASSERT_EQ(r.code, 0) << r.out.substr(r.out.size() > 3000 ? r.out.size() - 3000 : 0);
    EXPECT_EQ(r.out.find("名字太长"), std::string::npos);
    ScratchDir out;
    r = run_vex({"x", dir / "R.VEX"}, out.path());
    ASSERT_EQ(r.code, 0) << r.out.substr(r.out.size() > 3000 ? r.out.size() - 3000 : 0);

    EXPECT_EQ(count_files(out.path()), files);
    std::string diff = "diff -r '" + (dir / "USR") + "' '" + (out / "USR") + "' > '" + (dir / "diff.txt") + "' 2>&1";
    EXPECT_EQ(std::system(diff.c_str()), 0) << read_text(dir / "diff.txt").substr(0, 3000);
}

} // namespace
