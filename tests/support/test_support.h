// Helpers shared by the tests: scratch directories, whole-file reads and writes, the test
// data folder, and runs of the vex binary with exact output and exit code.
#pragma once
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace testing_support {

// Path of a file under tests/data (for example "golden/in/play.txt").
std::string data_path(const std::string& relative);

std::vector<uint8_t> read_bytes(const std::string& path);
std::string read_text(const std::string& path);
// Every entry below root (links not followed) as a path relative to it; a directory ends
// in "/", a symbolic link in "@". The program directory of the runs (.vexhome) is left out.
std::set<std::string> tree_below(const std::string& root);
void write_bytes(const std::string& path, const std::vector<uint8_t>& bytes);
void write_text(const std::string& path, const std::string& text);
bool file_exists(const std::string& path);

// A fresh directory under the system temporary directory, removed with its contents.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    // Names of the entries, sorted.
    std::vector<std::string> list() const;

private:
    std::string path_;
};

struct RunResult {
    int code = -1;        // exit code, or 128 + signal
    std::string out;      // standard output and standard error, as UTF-8 where converted
                          // (run_vex_split: standard output alone)
    std::string err;      // run_vex_split: standard error alone
};

// Runs child in a forked process whose standard input is the given text (closed after it,
// so prompts see the end of input) and whose standard output and error are collected. The
// code is what child returns as the process's exit code, or 128 + the signal that ended it.
// split: standard error goes to RunResult::err instead of joining standard output.
RunResult run_in_child(const std::string& input, const std::function<int()>& child, bool split = false);

// Runs the vex binary with args in dir, with the given extra environment entries
// ("NAME=value") and standard input text (empty: an input at its end). VEX_HOME points into
// dir so no user configuration is read; the VEX variables, the locale and the time zone of
// the caller are not passed on.
RunResult run_vex(const std::vector<std::string>& args, const std::string& dir,
                  const std::vector<std::string>& env = {}, const std::string& input = "");
// As run_vex, with standard output in out and standard error in err.
RunResult run_vex_split(const std::vector<std::string>& args, const std::string& dir,
                        const std::vector<std::string>& env = {}, const std::string& input = "");

// Starts vex as run_vex does, in the background, with standard input and output on
// /dev/null; the caller waits for (or kills) the process.
pid_t spawn_vex(const std::vector<std::string>& args, const std::string& dir,
                const std::vector<std::string>& env = {});

} // namespace testing_support
