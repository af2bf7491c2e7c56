// The outside archivers: the argument vectors by command and type, and the real programs
// (zip, unzip, unzipsfx, arj, lhasa's lha, jlha) run on archives they made, with names that
// a shell would take for commands, options or variables.
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "frame/fatal.h"
#include "frame/state.h"
#include "host/keyboard.h"
#include "host/screen.h"
#include "host/state.h"
#include "shell/external.h"
#include "shell/state.h"
#include "support/test_support.h"
#include "ui/message.h"
#include "ui/state.h"
#include "ui/toolkit.h"

using testing_support::read_text;
using testing_support::ScratchDir;
using testing_support::tree_below;
using testing_support::write_text;

namespace {

using Args = std::vector<std::string>;

// Fixed paths that the expected vectors below repeat literally, so a change here needs the same
// change in the table. The planning tests only look at the plan, so none of these files has to
// exist. The same /a/A.zip serves all three types: the type number decides, not the extension.
ExternalPaths fixed_paths()
{
    ExternalPaths p;
    p.archive = "/a/A.zip";
    p.list_file = "/w/L";
    p.view_dir = "/w/V";
    p.empty_dir = "/w/E";
    p.sfx_exe = "/a/A.EXE";
    return p;
}

// The default names put a dash after a slash and a blank inside a name, and view_name holds a
// bracket, so that quoting and splitting show up in the expected vectors. The archive is not set
// here; the plan takes it from ExternalPaths.
ExternalCommand cmd(char command, int type, Args names = {"d/-x", "b c"}, char modifier = 0)
{
    ExternalCommand c;
    c.command = command;
    c.modifier = modifier;
    c.type = type;
    c.names = std::move(names);
    c.view_name = "d/v[1].txt";
    return c;
}

}  // namespace

TEST(ExternalPlan, ArgumentVectorsByCommandAndType)
{
    struct Case {
        const char* what;
        ExternalCommand c;
        std::string destination, work_dir;
        Args argv;
        std::string list_text;  // ARJ
        // Directory the step has to run in, empty except for the ZIP file comments. Those run in
        // the empty directory, where no file can have the name of a member and be taken for it.
        std::string cwd;
    };
    // Takes the command by value, lets f change the copy and returns it, so that a row can set
    // further fields inside the initializer list.
    auto with = [](ExternalCommand c, auto f) { f(c); return c; };
    // unzip reads names as patterns, so they are escaped; zip gets -nw and -- instead, but a whole
    // level drops -nw because its * has to match. arj gets its names one per line in the list file
    // behind !, and its destination ends in one slash: /o and /o/ both give /o/. For lha, d/ and
    // names with * or ? drop out. Deleting from LZH goes to jlha, which is given such names
    // unchanged.
    const Case cases[] = {
        {"zip E", cmd('E', 1), "", "", {"unzip", "-j", "/a/A.zip", "d/-x", "b c"}},
        {"zip E to dest", cmd('E', 1), "/o", "", {"unzip", "-j", "/a/A.zip", "d/-x", "b c", "-d", "/o"}},
        {"zip view", cmd(CMD_VIEW_EXTRACTED, 1), "", "", {"unzip", "-j", "/a/A.zip", "d/v\\[1].txt", "-d", "/w/V"}},
        {"zip X", cmd('X', 1, {"-a", "*?\\["}), "/o", "", {"unzip", "/a/A.zip", "\\-a", "\\*\\?\\\\\\[", "-d", "/o"}},
        {"zip T", cmd('T', 1), "", "", {"unzip", "-t", "/a/A.zip", "d/-x", "b c"}},
        {"zip T password", with(cmd('T', 1), [](auto& c) { c.password = true; }), "", "", {"unzip", "-t", "/a/A.zip", "d/-x", "b c"}},
        {"zip D", cmd('D', 1), "", "", {"zip", "-d", "-nw", "/a/A.zip", "--", "d/-x", "b c"}},
        {"zip D whole root", with(cmd('D', 1), [](auto& c) { c.whole_level = true; }), "", "", {"zip", "-d", "/a/A.zip", "--", "*"}},
        {"zip D whole level", with(cmd('D', 1), [](auto& c) { c.whole_level = true; c.level = "d/-e"; }), "", "", {"zip", "-d", "/a/A.zip", "--", "d/-e/*"}},
        {"zip X whole level", with(cmd('X', 1), [](auto& c) { c.whole_level = true; c.level = "-d"; }), "", "", {"unzip", "/a/A.zip", "\\-d/*"}},
        {"zip CF", cmd('C', 1, {"-x"}, 'F'), "", "", {"zip", "-c", "-nw", "/a/A.zip", "--", "-x"}, "", "/w/E"},
        {"zip C", cmd('C', 1), "", "", {"zip", "-z", "/a/A.zip"}},
        {"zip S", cmd('S', 1), "", "", {"zip", "-A", "/a/A.EXE"}},
        {"arj E", cmd('E', 2), "", "", {"arj", "e", "/a/A.zip", "-p", "!/w/L"}, "d/-x\nb c\n"},
        {"arj E dest, password, work dir", with(cmd('E', 2), [](auto& c) { c.password = true; }), "/o", "/w",
         {"arj", "e", "/a/A.zip", "/o/", "-g?", "-w/w/", "-p", "!/w/L"}, "d/-x\nb c\n"},
        {"arj view", with(cmd(CMD_VIEW_EXTRACTED, 2), [](auto& c) { c.view_name = "d/-v 1"; }), "", "",
         {"arj", "e", "/a/A.zip", "/w/V/", "-p", "!/w/L"}, "d/-v 1\n"},
        {"arj X", cmd('X', 2), "/o/", "", {"arj", "x", "/a/A.zip", "/o/", "-p", "!/w/L"}, "d/-x\nb c\n"},
        {"arj X whole level", with(cmd('X', 2), [](auto& c) { c.whole_level = true; c.level = "d"; }), "", "",
         {"arj", "x", "/a/A.zip", "-p1", "!/w/L"}, "d/*\n"},
        {"arj T", cmd('T', 2), "/o", "", {"arj", "t", "/a/A.zip", "-p", "!/w/L"}, "d/-x\nb c\n"},
        {"arj D", cmd('D', 2), "", "", {"arj", "d", "/a/A.zip", "-p", "!/w/L"}, "d/-x\nb c\n"},
        {"arj CF", cmd('C', 2, {"-x"}, 'F'), "", "", {"arj", "c", "/a/A.zip", "-p", "!/w/L"}, "-x\n"},
        {"arj C", cmd('C', 2), "", "", {"arj", "c", "/a/A.zip", "-z"}},
        {"lzh E", cmd('E', 3, {"d/", "d/-x", "b c"}), "", "", {"lha", "ei", "/a/A.zip", "d/-x", "b c"}},
        {"lzh E dest", cmd('E', 3), "/o", "", {"lha", "eiw=/o", "/a/A.zip", "d/-x", "b c"}},
        {"lzh view", cmd(CMD_VIEW_EXTRACTED, 3), "", "", {"lha", "eiw=/w/V", "/a/A.zip", "d/v[1].txt"}},
        {"lzh X", cmd('X', 3), "/o", "/w", {"lha", "xw=/o", "/a/A.zip", "d/-x", "b c"}},
        {"lzh T password", with(cmd('T', 3), [](auto& c) { c.password = true; }), "", "", {"lha", "t", "/a/A.zip", "d/-x", "b c"}},
        {"lzh D", cmd('D', 3), "", "", {"jlha", "d", "/a/A.zip", "d/-x", "b c"}},
        // Names the program would take as patterns are left out.
        {"arj D patterns", cmd('D', 2, {"[q].txt", "a*b", "c?", "plain"}), "", "", {"arj", "d", "/a/A.zip", "-p", "!/w/L"}, "plain\n"},
        {"lzh E patterns", cmd('E', 3, {"[q].txt", "a*b", "c?"}), "", "", {"lha", "ei", "/a/A.zip", "[q].txt"}},
        {"lzh D patterns", cmd('D', 3, {"[q].txt", "a*b"}), "", "", {"jlha", "d", "/a/A.zip", "[q].txt", "a*b"}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        ExternalPaths p = fixed_paths();
        p.destination = k.destination;
        p.work_dir = k.work_dir;
        ExternalPlan plan = external_plan(k.c, p);
        // These two stop the test on failure, since the lines after them index steps[0].
        ASSERT_EQ(plan.kind, ExternalPlan::RUN);
        ASSERT_EQ(plan.steps.size(), 1u);
        EXPECT_EQ(plan.steps[0].argv, k.argv);
        EXPECT_EQ(plan.steps[0].cwd, k.cwd);
        EXPECT_EQ(plan.list_file, !k.list_text.empty());
        EXPECT_EQ(plan.list_text, k.list_text);
    }
}

// Plans with no step come in three kinds: nothing to do, a command the type's program does not
// support, and a command the planner does not know. Only the unsupported kind carries a program
// name here.
TEST(ExternalPlan, CommandsWithoutAProgram)
{
    struct Case {
        char command;
        int type;
        ExternalPlan::Kind kind;
        std::string program;
    } cases[] = {
        {'R', 1, ExternalPlan::NOTHING, ""},  {'R', 2, ExternalPlan::NOTHING, ""},
        {'C', 3, ExternalPlan::NOTHING, ""},  {'S', 2, ExternalPlan::UNSUPPORTED, "arj"},
        {'S', 3, ExternalPlan::UNSUPPORTED, "lha"}, {'A', 1, ExternalPlan::UNKNOWN, ""},
        {'L', 2, ExternalPlan::UNKNOWN, ""},  {CMD_VIEW_FILE, 3, ExternalPlan::UNKNOWN, ""},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(std::string(1, k.command) + std::to_string(k.type));
        ExternalPlan plan = external_plan(cmd(k.command, k.type), fixed_paths());
        EXPECT_EQ(plan.kind, k.kind);
        EXPECT_EQ(plan.program, k.program);
        EXPECT_TRUE(plan.steps.empty());
    }
    // No name left: the programs would take every member.
    const ExternalCommand empty[] = {
        cmd('D', 1, {}), cmd('E', 1, {}), cmd('T', 1, {}), cmd('D', 2, {}), cmd('X', 2, {"a*"}),
        cmd('C', 2, {"[x]"}, 'F'), cmd('D', 3, {"d/"}), cmd('E', 3, {"*"}), cmd('C', 1, {}, 'F'),
    };
    // In some rows names are given but drop out: a* and [x] for arj, * for lha and d/ for jlha.
    // Expecting NOTHING keeps a delete from reaching the program with an empty selection.
    for (const auto& c : empty) {
        SCOPED_TRACE(std::string(1, c.command) + std::to_string(c.type));
        ExternalPlan plan = external_plan(c, fixed_paths());
        EXPECT_EQ(plan.kind, ExternalPlan::NOTHING);
        EXPECT_TRUE(plan.steps.empty());
    }
    for (const auto& k : cases) {
        SCOPED_TRACE(std::string(1, k.command) + std::to_string(k.type));
        ExternalPlan plan = external_plan(cmd(k.command, k.type), fixed_paths());
        EXPECT_EQ(plan.kind, k.kind);
        EXPECT_EQ(plan.program, k.program);
        EXPECT_TRUE(plan.steps.empty());
    }
}

TEST(ExternalPlan, UnzipLiteralNames)
{
    const std::pair<const char*, const char*> cases[] = {
        {"plain.txt", "plain.txt"}, {"-x", "\\-x"}, {"a-b", "a-b"}, {"[a]", "\\[a]"},
        {"*.c", "\\*.c"}, {"a?", "a\\?"}, {"a\\b", "a\\\\b"}, {"$VEX", "$VEX"},
        {"a;id>P.zip", "a;id>P.zip"}, {"d/-x", "d/-x"}, {"-d/x", "\\-d/x"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(unzip_literal(in), out) << in;
}

// ---- The real programs ----------------------------------------------------------------------

namespace {

// Runs a program of the tests (making archives, listing them) in dir; returns its output.
std::string tool(const Args& argv, const std::string& dir, const std::string& input = "")
{
    int out[2], in[2];
    if (pipe(out) != 0 || pipe(in) != 0)
        return "";
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(out[1], 2);
        // The child has to drop its copy of the writing end, or a program that reads its input
        // would never see the end of it.
        close(in[1]);
        close(out[0]);
        if (chdir(dir.c_str()) != 0)
            _exit(126);
        std::vector<char*> a;
        for (auto& s : argv)
            a.push_back(const_cast<char*>(s.c_str()));
        a.push_back(nullptr);
        execvp(a[0], a.data());
        // Reached only when execvp fails. _exit ends the child without running the test program's
        // exit handlers or flushing its copied buffers.
        _exit(127);
    }
    close(in[0]);
    // While the parent held this end open, the read loop below would never get its 0.
    close(out[1]);
    if (!input.empty() && write(in[1], input.data(), input.size()) < 0) {
    }
    // Closing gives the program the end of its input, so one that asks a question gets no answer
    // instead of waiting for ever.
    close(in[1]);
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = read(out[0], buf, sizeof buf)) > 0)
        text.append(buf, size_t(n));
    close(out[0]);
    int status;
    waitpid(pid, &status, 0);
    return text;
}

// The names tempt a shell or an option parser in different ways: a separator with a redirection, a
// leading dash, a variable, a blank, non-ASCII bytes. The two below d give the path and level
// tests something to work on; d/-y turns into -y when paths are dropped.
const Args hostile = {"a;id>P.zip", "-x", "$VEX", "sp ace.txt", "ü中.txt", "d/g.txt", "d/-y"};

// Runs run_external_archiver on real archives in a scratch directory that is also the current one.
// The child's output goes to a log file and its input comes from a file, so these tests need no
// terminal. A test sets the input before the run that reads it.
class External : public ::testing::Test {
protected:
    void SetUp() override
    {
        reset_frame_state();
        reset_ui_state();
        reset_shell_state();
        ui_options->std_output = 1;
        char buf[4096];
        ASSERT_NE(getcwd(buf, sizeof buf), nullptr);
        old_cwd = buf;
        ASSERT_EQ(chdir(scratch.path().c_str()), 0);
        mkdir("src", 0755);
        mkdir("src/d", 0755);
        // Each file holds its own name in angle brackets, so its content tells which member came
        // out.
        for (const auto& n : hostile)
            write_text(scratch / ("src/" + n), "<" + n + ">");
        // Opened once per test, so the output of successive runs collects in the log; a check on
        // it sees the earlier runs too.
        log_fd = open((scratch / "log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        external_hooks.leave_terminal = [] { return false; };
        external_hooks.take_terminal = [] {};
        external_hooks.child_stdout = log_fd;
        input("");
    }
    void TearDown() override
    {
        if (chdir(old_cwd.c_str()) != 0) {
        }
        if (in_fd >= 0)
            close(in_fd);
        close(log_fd);
        reset_shell_state();
        reset_ui_state();
        reset_frame_state();
    }
    static bool have(const char* program) { return !find_program(program).empty(); }
    // What the outside program reads on its standard input.
    void input(const std::string& text)
    {
        // A new open starts at offset 0. The old descriptor shares its offset with the children
        // that read from it, so it would go on where they stopped.
        if (in_fd >= 0)
            close(in_fd);
        write_text(scratch / "in", text);
        in_fd = open((scratch / "in").c_str(), O_RDONLY);
        external_hooks.child_stdin = in_fd;
    }
    std::string log() const { return read_text(scratch / "log"); }
    std::string archive(const char* name) const { return scratch / name; }
    ExternalCommand command(char c, int type, const char* arc, Args names = {})
    {
        ExternalCommand e;
        e.command = c;
        e.type = type;
        e.archive = archive(arc);
        e.names = std::move(names);
        return e;
    }
    // Every entry of an archive, unpacked with its program into a fresh directory.
    std::set<std::string> contents(int type, const char* arc)
    {
        // The counter gives each call a directory of its own, so members left from an earlier call
        // cannot hide a deletion. last_unpacked lets a test read the files afterwards.
        std::string dir = last_unpacked = scratch / ("all" + std::to_string(++unpacked));
        mkdir(dir.c_str(), 0755);
        if (type == EXTERNAL_ZIP)
            tool({"unzip", "-o", archive(arc), "-d", dir}, scratch.path());
        else if (type == EXTERNAL_ARJ)
            tool({"arj", "x", "-y", archive(arc), dir + "/"}, scratch.path());
        else
            tool({"lha", "xw=" + dir, archive(arc)}, scratch.path());
        std::set<std::string> files;
        // tree_below lists directories with a closing slash; they are left out so that the set
        // compares directly with member names.
        for (const auto& f : tree_below(dir))
            if (f.back() != '/')
                files.insert(f);
        return files;
    }
    // The scratch directory holds nothing the test did not make.
    void expect_no_stray_files(const std::set<std::string>& more = {})
    {
        std::set<std::string> top;
        for (const auto& f : tree_below(scratch.path()))
            if (f.find('/') == std::string::npos || f.find('/') == f.size() - 1)
                top.insert(f);
        for (const auto& f : top) {
            std::string base = f.back() == '/' ? f.substr(0, f.size() - 1) : f;
            // Names the fixture or the tests make. A test passes its own extra names in more,
            // without a slash, as base has lost it.
            bool known = base == "src" || base == "src2" || base == "log" || base == "in" || base.rfind("all", 0) == 0 ||
                         base.rfind("out", 0) == 0 || base.rfind("t.", 0) == 0 || more.count(base);
            EXPECT_TRUE(known) << "stray entry " << f;
        }
    }

    ScratchDir scratch;
    std::string old_cwd;
    int log_fd = -1, in_fd = -1, unpacked = 0;
    std::string last_unpacked;
};

std::set<std::string> all_hostile()
{
    return std::set<std::string>(hostile.begin(), hostile.end());
}

}  // namespace

TEST_F(External, ZipExtractTestAndDeleteTakeTheNamesLiterally)
{
    if (!have("zip") || !have("unzip"))
        GTEST_SKIP() << "zip or unzip is not installed";
    Args add = {"zip", "-q", archive("t.zip"), "--"};
    add.insert(add.end(), hostile.begin(), hostile.end());
    tool(add, scratch / "src");
    // Stops here if the archive is incomplete, as the later comparisons would then prove nothing
    // about the archiver.
    ASSERT_EQ(contents(EXTERNAL_ZIP, "t.zip"), all_hostile());

    // E: without paths, into the destination; only the named members.
    auto e = command('E', EXTERNAL_ZIP, "t.zip", {"a;id>P.zip", "-x", "$VEX", "d/-y"});
    e.destination = "out1";
    run_external_archiver(e);
    EXPECT_EQ(tree_below(scratch / "out1"), (std::set<std::string>{"a;id>P.zip", "-x", "$VEX", "-y"}));
    EXPECT_EQ(read_text(scratch / "out1/$VEX"), "<$VEX>");

    // X: with paths.
    auto x = command('X', EXTERNAL_ZIP, "t.zip", {"ü中.txt", "d/-y", "sp ace.txt"});
    x.destination = "out2";
    run_external_archiver(x);
    EXPECT_EQ(tree_below(scratch / "out2"), (std::set<std::string>{"ü中.txt", "d/", "d/-y", "sp ace.txt"}));

    // T: the program tests the members.
    run_external_archiver(command('T', EXTERNAL_ZIP, "t.zip", {"-x", "a;id>P.zip"}));
    // The named member is tested, and $VEX, which was not named, is not. unzip prints the word
    // testing only for T, so the earlier extractions in the same log do not disturb this.
    EXPECT_NE(log().find("testing: -x"), std::string::npos) << log();
    EXPECT_EQ(log().find("testing: $VEX"), std::string::npos) << log();

    // D: exactly the named members go.
    run_external_archiver(command('D', EXTERNAL_ZIP, "t.zip", {"-x", "a;id>P.zip", "$VEX"}));
    EXPECT_EQ(contents(EXTERNAL_ZIP, "t.zip"), (std::set<std::string>{"sp ace.txt", "ü中.txt", "d/g.txt", "d/-y"}));
    expect_no_stray_files();
}

TEST_F(External, ZipWholeLevelAndComments)
{
    if (!have("zip") || !have("unzip"))
        GTEST_SKIP() << "zip or unzip is not installed";
    Args add = {"zip", "-q", archive("t.zip"), "--"};
    add.insert(add.end(), hostile.begin(), hostile.end());
    tool(add, scratch / "src");

    auto x = command('X', EXTERNAL_ZIP, "t.zip");
    x.whole_level = true;
    x.level = "d";
    x.destination = "out1";
    run_external_archiver(x);
    EXPECT_EQ(tree_below(scratch / "out1"), (std::set<std::string>{"d/", "d/g.txt", "d/-y"}));

    // File comments: zip asks for each one; a file of that name in the current directory is
    // not taken into the archive.
    write_text(scratch / "-x", "not this");
    input("comment of -x\n");
    auto cf = command('C', EXTERNAL_ZIP, "t.zip", {"-x"});
    // F asks for comments of the named members; without it C sets the archive's own comment, as
    // further down.
    cf.modifier = 'F';
    run_external_archiver(cf);
    std::string notes = tool({"zipnote", archive("t.zip")}, scratch.path());
    EXPECT_NE(notes.find("@ -x\ncomment of -x\n"), std::string::npos) << notes;
    EXPECT_EQ(contents(EXTERNAL_ZIP, "t.zip"), all_hostile());
    // The member still has its old content and not that of the decoy written above.
    EXPECT_EQ(read_text(last_unpacked + "/-x"), "<-x>");
    // Removed before expect_no_stray_files, which does not know the name -x.
    unlink((scratch / "-x").c_str());

    input("the archive's comment\n");
    run_external_archiver(command('C', EXTERNAL_ZIP, "t.zip"));
    EXPECT_NE(tool({"unzip", "-z", archive("t.zip")}, scratch.path()).find("the archive's comment"), std::string::npos);

    // A whole level deleted: the root.
    auto d = command('D', EXTERNAL_ZIP, "t.zip");
    d.whole_level = true;
    // Takes away d/g.txt and d/-y and leaves the five members at the root.
    d.level = "d";
    run_external_archiver(d);
    EXPECT_EQ(contents(EXTERNAL_ZIP, "t.zip"), (std::set<std::string>{"a;id>P.zip", "-x", "$VEX", "sp ace.txt", "ü中.txt"}));
    expect_no_stray_files();
}

TEST_F(External, ZipSelfExtractingArchive)
{
    if (!have("zip") || !have("unzip") || !have("unzipsfx"))
        GTEST_SKIP() << "zip, unzip or unzipsfx is not installed";
    tool({"zip", "-q", archive("t.zip"), "--", "-x", "d/g.txt"}, scratch / "src");
    run_external_archiver(command('S', EXTERNAL_ZIP, "t.zip"));
    struct stat st;
    ASSERT_EQ(stat((scratch / "t.EXE").c_str(), &st), 0);
    // The execute bit has to be set, as tool() starts the file directly below.
    EXPECT_TRUE(st.st_mode & S_IXUSR);
    // The program unpacks itself.
    mkdir((scratch / "out1").c_str(), 0755);
    tool({scratch / "t.EXE"}, scratch / "out1");
    EXPECT_EQ(tree_below(scratch / "out1"), (std::set<std::string>{"-x", "d/", "d/g.txt"}));
    expect_no_stray_files();
}

TEST_F(External, ViewExtractsIntoADirectoryOfItsOwnAndRemovesIt)
{
    if (!have("zip") || !have("unzip"))
        GTEST_SKIP() << "zip or unzip is not installed";
    tool({"zip", "-q", archive("t.zip"), "--", "d/-y", "$VEX"}, scratch / "src");
    // Static, so the hook reaches them without a capture. seen_path is cleared because static
    // values outlive one run of the test.
    static std::string seen_path, seen_text;
    seen_path.clear();
    external_hooks.view = [](const std::string& path) {
        seen_path = path;
        // Read inside the hook, since the extracted file is gone once run_external_archiver
        // returns.
        seen_text = read_text(path);
    };
    mkdir((scratch / "work").c_str(), 0755);
    auto v = command(CMD_VIEW_EXTRACTED, EXTERNAL_ZIP, "t.zip");
    v.view_name = "d/-y";
    v.work_dir = scratch.path() + "/work/";
    run_external_archiver(v);
    EXPECT_EQ(seen_text, "<d/-y>");
    // rfind with position 0 tests for a prefix. work_dir ended in a slash, and the expected path
    // has only one there.
    EXPECT_EQ(seen_path.rfind(scratch.path() + "/work/$VEX$_AA.AAA/", 0), 0u) << seen_path;
    EXPECT_TRUE(tree_below(scratch / "work").empty());
    EXPECT_TRUE(cleanup_names.viewer_temp_dir.empty());

    // An external viewer: the setting split at blanks, the file one more argument.
    v.modifier = 1;
    v.view_name = "$VEX";
    // The two blanks check the splitting: an empty argument made from them would reach sed as one
    // more argument. sed -n p copies the file to its output, so the content lands in the log.
    v.viewer = "sed  -n p";
    seen_path.clear();
    run_external_archiver(v);
    EXPECT_TRUE(seen_path.empty());
    EXPECT_NE(log().find("<$VEX>"), std::string::npos) << log();
    EXPECT_TRUE(tree_below(scratch / "work").empty());
    expect_no_stray_files({"work"});
}

TEST_F(External, ArjOperations)
{
    if (!have("arj"))
        GTEST_SKIP() << "arj is not installed";
    Args add = {"arj", "a", archive("t.arj"), "-y", "--"};
    add.insert(add.end(), hostile.begin(), hostile.end());
    tool(add, scratch / "src");
    ASSERT_EQ(contents(EXTERNAL_ARJ, "t.arj"), all_hostile());

    auto e = command('E', EXTERNAL_ARJ, "t.arj", {"a;id>P.zip", "-x", "$VEX", "d/-y"});
    e.destination = "out1";
    // arj gets its destination ready made; the answers set with input("y\n") below are for the
    // directory d inside it.
    mkdir("out1", 0755);
    run_external_archiver(e);
    EXPECT_EQ(tree_below(scratch / "out1"), (std::set<std::string>{"a;id>P.zip", "-x", "$VEX", "-y"}));

    auto x = command('X', EXTERNAL_ARJ, "t.arj", {"ü中.txt", "d/-y", "sp ace.txt"});
    x.destination = "out2";
    mkdir("out2", 0755);
    input("y\n");  // arj asks before it makes a directory
    run_external_archiver(x);
    EXPECT_EQ(tree_below(scratch / "out2"), (std::set<std::string>{"ü中.txt", "d/", "d/-y", "sp ace.txt"}));

    auto w = command('X', EXTERNAL_ARJ, "t.arj");
    w.whole_level = true;
    w.level = "d";
    w.destination = "out3";
    mkdir("out3", 0755);
    input("y\n");
    run_external_archiver(w);
    EXPECT_EQ(tree_below(scratch / "out3"), (std::set<std::string>{"d/", "d/g.txt", "d/-y"}));

    run_external_archiver(command('T', EXTERNAL_ARJ, "t.arj", {"sp ace.txt"}));
    EXPECT_NE(log().find("Testing sp ace.txt"), std::string::npos) << log();

    input("the archive's comment\n\n");
    run_external_archiver(command('C', EXTERNAL_ARJ, "t.arj"));
    // arj asks for the archive's comment first (an empty line keeps it), then the file's.
    input("\ncomment of -x\n\n");
    auto cf = command('C', EXTERNAL_ARJ, "t.arj", {"-x"});
    cf.modifier = 'F';
    run_external_archiver(cf);
    std::string listing = tool({"arj", "v", archive("t.arj")}, scratch.path());
    EXPECT_NE(listing.find("the archive's comment"), std::string::npos) << listing;
    EXPECT_NE(listing.find("comment of -x"), std::string::npos) << listing;

    run_external_archiver(command('D', EXTERNAL_ARJ, "t.arj", {"-x", "a;id>P.zip", "$VEX"}));
    EXPECT_EQ(contents(EXTERNAL_ARJ, "t.arj"), (std::set<std::string>{"sp ace.txt", "ü中.txt", "d/g.txt", "d/-y"}));

    // The view command.
    static std::string seen;
    external_hooks.view = [](const std::string& path) { seen = read_text(path); };
    auto v = command(CMD_VIEW_EXTRACTED, EXTERNAL_ARJ, "t.arj");
    v.view_name = "d/-y";
    run_external_archiver(v);
    EXPECT_EQ(seen, "<d/-y>");
    expect_no_stray_files();
}

TEST_F(External, LzhOperations)
{
    if (!have("lha") || !have("jlha"))
        GTEST_SKIP() << "lha (lhasa) or jlha is not installed";
    // jlha keeps ASCII names only as they are.
    const Args names = {"a;id>P.zip", "-x", "sp ace.txt", "d/g.txt", "d/-y"};
    Args add = {"jlha", "a", archive("t.lzh")};
    add.insert(add.end(), names.begin(), names.end());
    tool(add, scratch / "src");
    ASSERT_EQ(contents(EXTERNAL_LZH, "t.lzh"), std::set<std::string>(names.begin(), names.end()));

    // d/ is in the list to show that a directory name is dropped: g.txt, the other member below d,
    // does not come out.
    auto e = command('E', EXTERNAL_LZH, "t.lzh", {"a;id>P.zip", "-x", "d/", "d/-y"});
    e.destination = "out1";
    run_external_archiver(e);
    EXPECT_EQ(tree_below(scratch / "out1"), (std::set<std::string>{"a;id>P.zip", "-x", "-y"}));

    auto x = command('X', EXTERNAL_LZH, "t.lzh", {"d/-y", "sp ace.txt"});
    x.destination = "out2";
    run_external_archiver(x);
    EXPECT_EQ(tree_below(scratch / "out2"), (std::set<std::string>{"d/", "d/-y", "sp ace.txt"}));

    run_external_archiver(command('T', EXTERNAL_LZH, "t.lzh", {"-x"}));
    EXPECT_NE(log().find("-x"), std::string::npos) << log();
    EXPECT_NE(log().find("Tested"), std::string::npos) << log();

    static std::string seen;
    external_hooks.view = [](const std::string& path) { seen = read_text(path); };
    auto v = command(CMD_VIEW_EXTRACTED, EXTERNAL_LZH, "t.lzh");
    v.view_name = "d/-y";
    run_external_archiver(v);
    EXPECT_EQ(seen, "<d/-y>");

    run_external_archiver(command('D', EXTERNAL_LZH, "t.lzh", {"-x", "a;id>P.zip"}));
    EXPECT_EQ(contents(EXTERNAL_LZH, "t.lzh"), (std::set<std::string>{"sp ace.txt", "d/g.txt", "d/-y"}));

    // No comments for LZH: nothing runs.
    run_external_archiver(command('C', EXTERNAL_LZH, "t.lzh"));
    EXPECT_EQ(contents(EXTERNAL_LZH, "t.lzh"), (std::set<std::string>{"sp ace.txt", "d/g.txt", "d/-y"}));
    expect_no_stray_files();
}

TEST_F(External, NamesThatWouldBePatternsTouchNoOtherMember)
{
    mkdir("src2", 0755);
    // [q].txt read as a pattern matches q.txt, and a*b matches axb. In each pair the plain file is
    // the one a wrong match would touch.
    for (const char* n : {"q.txt", "[q].txt", "a*b", "axb"})
        write_text(scratch / (std::string("src2/") + n), n);
    if (have("arj")) {
        tool({"arj", "a", archive("t.arj"), "-y", "*"}, scratch / "src2");
        ASSERT_EQ(contents(EXTERNAL_ARJ, "t.arj"), (std::set<std::string>{"q.txt", "[q].txt", "a*b", "axb"}));
        run_external_archiver(command('D', EXTERNAL_ARJ, "t.arj", {"[q].txt", "a*b", "axb"}));
        // Only axb goes: the two names arj would take as patterns are not handed to it.
        EXPECT_EQ(contents(EXTERNAL_ARJ, "t.arj"), (std::set<std::string>{"q.txt", "[q].txt", "a*b"}));
    }
    if (have("jlha") && have("lha")) {
        tool({"jlha", "a", archive("t.lzh"), "q.txt", "[q].txt", "a*b", "axb"}, scratch / "src2");
        ASSERT_EQ(contents(EXTERNAL_LZH, "t.lzh"), (std::set<std::string>{"q.txt", "[q].txt", "a*b", "axb"}));
        auto e = command('E', EXTERNAL_LZH, "t.lzh", {"[q].txt", "a*b"});
        e.destination = "out1";
        run_external_archiver(e);
        // a*b is withheld from lha, while [q].txt goes through and does not bring out q.txt.
        EXPECT_EQ(tree_below(scratch / "out1"), (std::set<std::string>{"[q].txt"}));
        run_external_archiver(command('D', EXTERNAL_LZH, "t.lzh", {"[q].txt", "a*b"}));
        // jlha takes both names literally, so both go while q.txt and axb stay.
        EXPECT_EQ(contents(EXTERNAL_LZH, "t.lzh"), (std::set<std::string>{"q.txt", "axb"}));
    }
    if (!have("arj") && !have("jlha"))
        GTEST_SKIP() << "arj and jlha are not installed";
}

TEST_F(External, UnknownCommandEndsWithCode7)
{
    // t.zip is not created here: the command is refused by throwing FatalExit, whose fields are
    // checked below. FAIL is reached only if the call returns.
    try {
        run_external_archiver(command('A', EXTERNAL_ZIP, "t.zip"));
        FAIL() << "no fatal exit";
    } catch (const FatalExit& f) {
        EXPECT_EQ(f.kind, -1);
        EXPECT_EQ(f.code, 7);
    }
}

// ---- The terminal ---------------------------------------------------------------------------

namespace {

// Runs the same code with the screen active, on a fake keyboard and a fake screen of 25 rows and
// 80 columns whose output can be read back. SetUp redirects only the child's input and output, so
// the hand-over of the terminal is exercised unless a test replaces its hooks.
class ExternalScreen : public ::testing::Test {
protected:
    void SetUp() override
    {
        reset_frame_state();
        reset_ui_state();
        reset_host_state();
        reset_shell_state();
        host_keyboard_fake(true);
        host_screen_fake(true, 25, 80);
        screen_rows = 25;
        ASSERT_TRUE(ui_enter_screen());
        char buf[4096];
        ASSERT_NE(getcwd(buf, sizeof buf), nullptr);
        old_path = getenv("PATH") ? getenv("PATH") : "";
        devnull = open("/dev/null", O_RDWR);
        external_hooks.child_stdin = devnull;
        external_hooks.child_stdout = devnull;
    }
    void TearDown() override
    {
        setenv("PATH", old_path.c_str(), 1);
        close(devnull);
        reset_shell_state();
        reset_ui_state();
        reset_host_state();
        reset_frame_state();
    }
    std::string old_path;
    int devnull = -1;
    ScratchDir scratch;
};

}  // namespace

TEST_F(ExternalScreen, AMissingProgramIsReportedByItsName)
{
    write_text(scratch / "t.zip", "PK not really");
    setenv("PATH", scratch.path().c_str(), 1);
    // Discards what was drawn so far; the next call returns only what the run wrote.
    host_screen_take_output();
    ExternalCommand c;
    c.command = 'D';
    c.type = EXTERNAL_ZIP;
    c.archive = scratch / "t.zip";
    c.names = {"x"};
    run_external_archiver(c);
    std::string shown = host_screen_take_output();
    EXPECT_NE(shown.find("无法打开"), std::string::npos) << shown;
    // The search starts at the words for "cannot open", so the program name has to follow them.
    EXPECT_NE(shown.find("zip", shown.find("无法打开")), std::string::npos) << shown;
    EXPECT_NE(shown.find("错 误"), std::string::npos);
    EXPECT_EQ(shown.find("\x1b[?1049l"), std::string::npos);  // the screen was never left
    EXPECT_EQ(read_text(scratch / "t.zip"), "PK not really");

    // Deleting from LZH needs jlha, so the message has to name that program and not lha.
    c.type = EXTERNAL_LZH;
    run_external_archiver(c);
    EXPECT_NE(host_screen_take_output().find("jlha"), std::string::npos);
    c.command = 'S';
    c.type = EXTERNAL_ARJ;
    run_external_archiver(c);
    EXPECT_NE(host_screen_take_output().find("arj"), std::string::npos);
    EXPECT_EQ(tree_below(scratch.path()), (std::set<std::string>{"t.zip"}));
}

TEST_F(ExternalScreen, TheTerminalIsHandedOverAndTheScreenDrawnAgain)
{
    // A stand-in for the program that writes where it was started from.
    write_text(scratch / "unzip", "#!/bin/sh\npwd > \"$0.ran\"\n");
    // $0 is the path the script was found under, so its mark appears beside it whatever the
    // current directory is. The execute bit is needed for the script to be started.
    chmod((scratch / "unzip").c_str(), 0755);
    setenv("PATH", (scratch.path() + ":" + old_path).c_str(), 1);
    message_printf("%`before", 10, 5);
    // Draws the text and throws that output away, so the word "before" found later must have been
    // written by the run.
    ui_refresh();
    host_screen_take_output();
    ExternalCommand c;
    c.command = 'T';
    c.type = EXTERNAL_ZIP;
    c.archive = scratch / "t.zip";
    c.names = {"x"};
    run_external_archiver(c);
    EXPECT_TRUE(testing_support::file_exists(scratch / "unzip.ran"));
    std::string shown = host_screen_take_output();
    // The full screen left (its last rows written into the normal screen), then the whole
    // screen drawn again.
    size_t left = shown.find("\x1b[?1049l");
    ASSERT_NE(left, std::string::npos) << shown;
    // Each search starts at the last hit, so the order is checked as well: screen left, text kept,
    // text drawn again.
    size_t kept = shown.find("before", left);
    ASSERT_NE(kept, std::string::npos) << shown;
    // Row 5 is drawn from column 1: nine blanks fill columns 1 to 9 and the text starts at column
    // 10, where message_printf put it.
    EXPECT_NE(shown.find("[5;1H         \x1b[0;96;44mbefore", kept), std::string::npos) << shown;
    EXPECT_TRUE(ui_screen_active());
    EXPECT_EQ(host_screen_cell(10, 5).ch, 'b');
}

TEST_F(ExternalScreen, BreakKeysAreIgnoredAndTerminationIsPassedToTheProgram)
{
    // The trap is set before the .started file appears, so a TERM sent after that file is seen
    // cannot come too early. The loop sleeps in steps of 0.05 s because the shell runs a trap only
    // between commands; 200 steps end it after about 10 s in any case.
    write_text(scratch / "unzip",
               "#!/bin/sh\ntrap 'echo term > \"$0.term\"; exit 0' TERM\n: > \"$0.started\"\n"
               "i=0; while [ $i -lt 200 ]; do sleep 0.05; i=$((i+1)); done\n");
    chmod((scratch / "unzip").c_str(), 0755);
    setenv("PATH", (scratch.path() + ":" + old_path).c_str(), 1);
    external_hooks.leave_terminal = [] { return false; };
    external_hooks.take_terminal = [] {};
    ExternalCommand c;
    c.command = 'T';
    c.type = EXTERNAL_ZIP;
    c.archive = scratch / "t.zip";
    c.names = {"x"};
    // The archiver runs in a process of its own, which the signals can hit without ending the
    // tests.
    pid_t pid = fork();
    if (pid == 0) {
        // An inherited handler or an ignored signal would keep this process from dying of SIGTERM,
        // which the last check expects.
        signal(SIGTERM, SIG_DFL);
        run_external_archiver(c);
        // Reached only if no signal ended the process; the normal exit then fails the last check,
        // and the child does not go on with the remaining tests.
        _exit(0);
    }
    ASSERT_GT(pid, 0);
    for (int i = 0; i < 400 && !testing_support::file_exists(scratch / "unzip.started"); i++)
        usleep(10000);
    ASSERT_TRUE(testing_support::file_exists(scratch / "unzip.started"));
    // These stand for the break keys but go to the archiver's process alone, not to the script.
    kill(pid, SIGINT);
    kill(pid, SIGQUIT);
    // Leaves time for a wrongly handled signal to end the process before its state is looked at.
    usleep(100000);
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0);  // still waiting for the program
    kill(pid, SIGTERM);
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // Written by the script's trap, so the termination was passed on to the program.
    EXPECT_TRUE(testing_support::file_exists(scratch / "unzip.term"));
    // Once the program has ended, the termination is this program's too.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
}
