// The host's file services: directory search order and attributes, names as spelled and
// typed names found without regard to case, creation without writing through links, the advisory locks with their re-check
// after waiting, and fault injection.
#include "host/host.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>
#include <vector>

using testing_support::read_text;
using testing_support::ScratchDir;
using testing_support::write_text;

namespace {

// Runs each test in a scratch directory as the current directory.
class HostFiles : public ::testing::Test {
protected:
    ScratchDir scratch;
    std::string saved;
    void SetUp() override
    {
        char buf[4096];
        saved = getcwd(buf, sizeof buf) ? buf : "/";
        ASSERT_EQ(chdir(scratch.path().c_str()), 0);
        unsetenv("VEX_FAULT");
        host_fault_reload();
    }
    void TearDown() override
    {
        unsetenv("VEX_FAULT");
        host_fault_reload();
        if (chdir(saved.c_str()) != 0)
            perror("chdir");
    }
    std::string at(const std::string& rel) const { return scratch / rel; }
    void file(const std::string& rel, const std::string& content = "x") const { write_text(at(rel), content); }
    void dir(const std::string& rel) const { ASSERT_EQ(mkdir(at(rel).c_str(), 0777), 0); }

    std::vector<std::string> find_all(const std::string& pattern, int attributes)
    {
        std::vector<std::string> out;
        HostFind f;
        HostFindEntry e;
        for (int r = host_find_first(pattern, attributes, f, e); r == 0; r = host_find_next(f, e))
            out.push_back(e.name);
        return out;
    }
    void fault(const char* setting)
    {
        setenv("VEX_FAULT", setting, 1);
        host_fault_reload();
    }
};

using Names = std::vector<std::string>;

TEST_F(HostFiles, SearchGivesAscendingByteOrder)
{
    for (const char* n : {"b", "B", "a", "_x", "Z", "10", "9", "\xC4\xE3"})
        file(n);
    EXPECT_EQ(find_all("*.*", 0), (Names{"10", "9", "B", "Z", "_x", "a", "b", "\xC4\xE3"}));
}

TEST_F(HostFiles, SearchAttributesAndPatterns)
{
    file("A.TXT");
    file("b.txt");
    file("C.DOC");
    file(".hidden.txt");
    dir("SUB.TXT");
    dir(".hdir");
    ASSERT_EQ(symlink("missing", at("dangling.txt").c_str()), 0);
    ASSERT_EQ(mkfifo(at("pipe.txt").c_str(), 0666), 0);
    // Normal files always; hidden and directories only when asked for.
    EXPECT_EQ(find_all("*.TXT", 0), (Names{"A.TXT", "b.txt"}));
    EXPECT_EQ(find_all("*.TXT", ATTR_HIDDEN), (Names{".hidden.txt", "A.TXT", "b.txt"}));
    EXPECT_EQ(find_all("*.TXT", ATTR_DIRECTORY), (Names{"A.TXT", "SUB.TXT", "b.txt"}));
    EXPECT_EQ(find_all("*.*", ATTR_HIDDEN | ATTR_DIRECTORY | ATTR_SYSTEM),
              (Names{".hdir", ".hidden.txt", "A.TXT", "C.DOC", "SUB.TXT", "b.txt"}));
    EXPECT_EQ(find_all("a.txt", 0), (Names{"A.TXT"}));
    EXPECT_EQ(find_all("?.DOC", 0), (Names{"C.DOC"}));
    // Only the label bit: the volume label, which this host does not have.
    EXPECT_EQ(find_all("*.*", ATTR_LABEL), Names{});
    std::string label;
    EXPECT_FALSE(host_volume_label('C', label));
}

TEST_F(HostFiles, SearchReportsWhyNothingWasFound)
{
    file("F");
    HostFind f;
    HostFindEntry e;
    EXPECT_EQ(host_find_first("*.ZZZ", 0, f, e), -1);
    EXPECT_EQ(host_errno(), ENOENT);
    EXPECT_EQ(host_find_first("NODIR\\*.*", 0, f, e), -1);
    EXPECT_EQ(host_errno(), ENOENT);
    EXPECT_EQ(host_find_first("F\\*.*", 0, f, e), -1);
    EXPECT_EQ(host_errno(), ENOTDIR);
    fault("find:1:EACCES");
    EXPECT_EQ(host_find_first("*.*", 0, f, e), -1);
    EXPECT_EQ(host_errno(), EACCES);
}

TEST_F(HostFiles, EntriesCarryAttributesTimesAndIdentity)
{
    file("RO.TXT", "12345");
    chmod(at("RO.TXT").c_str(), 0444);
    utimbuf old{0, 100};  // 1970: before DOS time begins
    utime(at("RO.TXT").c_str(), &old);
    file("T.TXT", "ab");
    ASSERT_EQ(symlink("T.TXT", at("L.TXT").c_str()), 0);
    dir("D");
    HostFind f;
    HostFindEntry e;
    ASSERT_EQ(host_find_first("*.*", ATTR_DIRECTORY, f, e), 0);
    EXPECT_EQ(e.name, "D");
    EXPECT_EQ(e.attr, ATTR_DIRECTORY);
    EXPECT_EQ(e.size, 0u);
    ASSERT_EQ(host_find_next(f, e), 0);
    EXPECT_EQ(e.name, "L.TXT");
    EXPECT_TRUE(e.link);
    EXPECT_EQ(e.size, 2u);
    EXPECT_EQ(e.attr, ATTR_ARCHIVE);
    HostFileInfo target;
    ASSERT_EQ(host_file_info("T.TXT", target), 0);
    EXPECT_TRUE(same_file(e, target));
    ASSERT_EQ(host_find_next(f, e), 0);
    EXPECT_EQ(e.name, "RO.TXT");
    EXPECT_EQ(e.attr, ATTR_ARCHIVE | ATTR_READ_ONLY);
    EXPECT_EQ(e.size, 5u);
    EXPECT_EQ(e.dos_time, uint32_t((0u << 9 | 1u << 5 | 1u) << 16));  // 1980-01-01 00:00:00
    ASSERT_EQ(host_find_next(f, e), 0);
    EXPECT_EQ(e.name, "T.TXT");
    EXPECT_EQ(host_find_next(f, e), -1);
}

TEST_F(HostFiles, NamesKeepTheirCaseAndTypedNamesResolveWhenUnique)
{
    dir("Docs");
    file("Docs/Read.Me", "hello");
    // The file services take names exactly as spelled.
    EXPECT_EQ(host_open("DOCS\\READ.ME", OPEN_READ), -1);
    EXPECT_FALSE(host_file_exists("Docs\\READ.ME"));
    // A name the user typed is found without regard to case.
    EXPECT_EQ(host_resolve_case("DOCS\\READ.ME"), "Docs\\Read.Me");
    EXPECT_EQ(host_resolve_case("docs/read.me"), "Docs/Read.Me");
    int h = host_open(host_resolve_case("DOCS\\READ.ME"), OPEN_READ);
    ASSERT_GT(h, 4);
    char buf[8] = {};
    EXPECT_EQ(host_read(h, buf, 8), 5);
    EXPECT_STREQ(buf, "hello");
    host_close(h);
    // What does not exist stays as typed from there on; a mask part ends the look-up.
    EXPECT_EQ(host_resolve_case("DOCS\\NEW\\READ.ME"), "Docs\\NEW\\READ.ME");
    EXPECT_EQ(host_resolve_case("docs\\*.ME"), "Docs\\*.ME");
    EXPECT_EQ(host_resolve_case("docs\\"), "Docs\\");
    EXPECT_EQ(host_resolve_case("C:DOCS\\read.me"), "C:Docs\\Read.Me");
    // A name that differs only in case is a second file beside the first.
    h = host_create_new("Docs\\read.me", 0);
    ASSERT_GT(h, 4);
    host_write(h, "other", 5);
    host_close(h);
    EXPECT_EQ(read_text(at("Docs/Read.Me")), "hello");
    EXPECT_EQ(read_text(at("Docs/read.me")), "other");
    // Two spellings of one name: neither is picked for a third, an exact one is kept.
    EXPECT_EQ(host_resolve_case("DOCS\\READ.ME"), "Docs\\READ.ME");
    EXPECT_EQ(host_resolve_case("DOCS\\read.me"), "Docs\\read.me");
    EXPECT_TRUE(host_is_directory("Docs"));
    EXPECT_FALSE(host_is_directory("docs"));
}

// Several names of one directory resolved together come out as each resolved alone, over
// layouts of the directory's path and of the names in it.
TEST_F(HostFiles, NamesOfOneDirectoryResolveAsEachAlone)
{
    struct Layout {
        std::vector<const char*> dirs;
        std::vector<const char*> files;
    };
    const Layout layouts[] = {
        {{}, {}},                                               // nothing there
        {{"Cfg"}, {}},                                          // the directory in another case
        {{"cfg"}, {"cfg/VEX.CFG"}},                             // one name as typed
        {{"cfg"}, {"cfg/Vex.Cfg", "cfg/vex.log"}},              // both in other cases
        {{"CFG", "cfg"}, {"CFG/VEX.CFG"}},                      // two spellings of the directory
        {{"Cfg", "CFG"}, {"Cfg/VEX.CFG"}},                      // ... neither as typed
        {{"cfg"}, {"cfg/vex.cfg", "cfg/Vex.cfg", "cfg/VEX.LOG"}}, // two spellings of a name
        {{"Top", "Top/Cfg"}, {"Top/Cfg/vex.log"}},               // a deeper path
    };
    const char* dirs[] = {"cfg\\", "top\\cfg\\", "C:cfg\\", ".\\cfg\\", "cfg\\*\\", "cfg"};
    const std::vector<std::string> names = {"VEX.CFG", "VEX.LOG", "*.TXT"};
    for (const Layout& l : layouts) {
        ASSERT_EQ(system(("rm -rf " + scratch.path() + "/*").c_str()), 0);
        for (const char* d : l.dirs)
            dir(d);
        for (const char* f : l.files)
            file(f, "x");
        for (const char* d : dirs) {
            std::vector<std::string> together = host_resolve_case_in(d, names);
            ASSERT_EQ(together.size(), names.size());
            for (size_t i = 0; i < names.size(); i++)
                EXPECT_EQ(together[i], host_resolve_case(std::string(d) + names[i])) << d << names[i];
        }
    }
}

// The position the file routines keep for each handle against a model of the file: after
// every read, write, seek, positioned read and truncation, the next read gives the bytes at
// the model's position, and a seek reports the model's position. Two handles on one file
// move apart; a failed read moves nothing; a pipe still refuses every seek.
TEST_F(HostFiles, PositionsFollowEveryReadWriteAndSeek)
{
    std::string model = "0123456789abcdefghijklmnopqrstuvwxyz";
    file("DATA.BIN", model);
    int w = host_open("DATA.BIN", OPEN_READ_WRITE);
    int r = host_open_regular("DATA.BIN");
    ASSERT_GT(w, 4);
    ASSERT_GT(r, 4);
    int64_t wpos = 0, rpos = 0;
    uint32_t seed = 12345;
    auto next = [&](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % n;
    };
    for (int step = 0; step < 3000; step++) {
        bool on_w = next(2) == 0;
        int h = on_w ? w : r;
        int64_t& pos = on_w ? wpos : rpos;
        uint32_t op = next(on_w ? 8 : 6);
        char buf[16];
        if (op == 0 || op == 1) {  // read
            size_t n = next(12);
            long got = host_read(h, buf, n);
            size_t expect = pos >= int64_t(model.size()) ? 0 : std::min(n, model.size() - size_t(pos));
            ASSERT_EQ(got, long(expect)) << step;
            ASSERT_EQ(std::string(buf, size_t(got)), model.substr(size_t(std::min<int64_t>(pos, int64_t(model.size()))), expect)) << step;
            pos += got;
        } else if (op == 2) {  // seek to where it is, or near
            int64_t to = std::max<int64_t>(0, pos + int64_t(next(3)) - 1);
            ASSERT_EQ(host_seek(h, to, SEEK_SET), to) << step;
            pos = to;
        } else if (op == 3) {
            int64_t by = int64_t(next(5)) - 2;
            if (pos + by < 0)
                by = 0;
            ASSERT_EQ(host_seek(h, by, SEEK_CUR), pos + by) << step;
            pos += by;
        } else if (op == 4) {
            int64_t back = int64_t(next(8));
            if (back > int64_t(model.size()))
                back = 0;
            ASSERT_EQ(host_seek(h, -back, SEEK_END), int64_t(model.size()) - back) << step;
            pos = int64_t(model.size()) - back;
        } else if (op == 5) {  // a positioned read leaves the position alone
            int64_t at = int64_t(next(uint32_t(model.size())));
            host_read_at(h, buf, 4, at);
        } else if (op == 6) {  // write, extending the file where it passes the end
            size_t n = next(6) + 1;
            std::string bytes(n, char('A' + next(26)));
            ASSERT_EQ(host_write(h, bytes.data(), n), long(n)) << step;
            if (pos > int64_t(model.size()))
                model.resize(size_t(pos), '\0');
            model.replace(size_t(pos), std::min(n, model.size() - size_t(pos)), bytes);
            pos += int64_t(n);
        } else if (op == 7 && next(10) == 0 && pos >= 8) {  // truncation at the position
            ASSERT_EQ(host_truncate(h), 0);
            model.resize(size_t(pos));
        }
        ASSERT_EQ(host_seek(h, 0, SEEK_CUR), pos) << step;
    }
    // A read that fails moves nothing.
    ASSERT_EQ(host_seek(r, 3, SEEK_SET), 3);
    fault("read:1:EIO");
    char b[2];
    EXPECT_EQ(host_read(r, b, 2), -1);
    fault("");
    ASSERT_EQ(host_read(r, b, 2), 2);
    EXPECT_EQ(std::string(b, 2), model.substr(3, 2));
    host_close(w);
    host_close(r);
    // A pipe has no position: a seek fails as it always did.
    ASSERT_EQ(mkfifo(at("PIPE").c_str(), 0666), 0);
    int p = host_open("PIPE", OPEN_READ_WRITE);
    ASSERT_GT(p, 4);
    EXPECT_EQ(host_seek(p, 0, SEEK_SET), -1);
    EXPECT_EQ(host_seek(p, 0, SEEK_CUR), -1);
    host_close(p);
}

TEST_F(HostFiles, CreationNeverWritesThroughALink)
{
    file("TARGET", "target");
    ASSERT_EQ(symlink("TARGET", at("LINK").c_str()), 0);
    EXPECT_EQ(host_create_new("LINK", 0), -1);
    EXPECT_EQ(host_errno(), EEXIST);
    int h = host_create("LINK", 0);
    ASSERT_GT(h, 4);
    host_write(h, "new", 3);
    host_close(h);
    EXPECT_EQ(read_text(at("TARGET")), "target");
    EXPECT_EQ(read_text(at("LINK")), "new");
    // A read-only file is refused.
    file("RO", "ro");
    chmod(at("RO").c_str(), 0444);
    EXPECT_EQ(host_create("RO", 0), -1);
    EXPECT_EQ(read_text(at("RO")), "ro");
}

TEST_F(HostFiles, MakeDirectoryAndFreeSpace)
{
    EXPECT_EQ(host_mkdir("NEW"), 0);
    EXPECT_EQ(host_mkdir("NEW"), -1);
    EXPECT_EQ(host_errno(), EEXIST);
    EXPECT_TRUE(host_is_directory("NEW"));
    EXPECT_GT(host_free_bytes("NEW\\"), 0u);
    fault("mkdir:1:EROFS");
    EXPECT_EQ(host_mkdir("OTHER"), -1);
    EXPECT_EQ(host_errno(), EROFS);
}

TEST_F(HostFiles, RemoveDirectoryOnlyWhenEmpty)
{
    dir("FULL");
    file("FULL/F");
    EXPECT_EQ(host_rmdir("FULL"), -1);
    EXPECT_EQ(host_errno(), ENOTEMPTY);
    EXPECT_TRUE(host_is_directory("FULL"));
    dir("EMPTY");
    fault("rmdir:1:EBUSY");
    EXPECT_EQ(host_rmdir("EMPTY"), -1);
    EXPECT_EQ(host_errno(), EBUSY);
    EXPECT_EQ(host_rmdir("EMPTY"), 0);
    EXPECT_FALSE(host_entry_exists("EMPTY"));
}

TEST_F(HostFiles, EntryInfoDescribesALinkItself)
{
    file("T.TXT", "abc");
    dir("D");
    ASSERT_EQ(symlink("T.TXT", at("L").c_str()), 0);
    ASSERT_EQ(symlink("D", at("LD").c_str()), 0);
    ASSERT_EQ(symlink("NOWHERE", at("DANGLING").c_str()), 0);
    HostFileInfo info;
    ASSERT_EQ(host_entry_info("T.TXT", info), 0);
    EXPECT_FALSE(info.link);
    EXPECT_EQ(info.size, 3u);
    ASSERT_EQ(host_entry_info("D", info), 0);
    EXPECT_EQ(info.attr & ATTR_DIRECTORY, ATTR_DIRECTORY);
    EXPECT_FALSE(info.link);
    for (const char* link : {"L", "LD", "DANGLING"}) {
        ASSERT_EQ(host_entry_info(link, info), 0) << link;
        EXPECT_TRUE(info.link) << link;
        EXPECT_EQ(info.attr & ATTR_DIRECTORY, 0) << link;
    }
    // host_file_info follows the link; a dangling one has nothing to describe.
    ASSERT_EQ(host_file_info("LD", info), 0);
    EXPECT_EQ(info.attr & ATTR_DIRECTORY, ATTR_DIRECTORY);
    EXPECT_EQ(host_file_info("DANGLING", info), -1);
    EXPECT_EQ(host_errno(), ENOENT);
    EXPECT_EQ(host_entry_info("MISSING", info), -1);
    EXPECT_EQ(host_errno(), ENOENT);
    // Both look-ups of a name count as stat calls.
    fault("stat:2:EIO,stat:3:EACCES");
    EXPECT_EQ(host_file_info("T.TXT", info), 0);
    EXPECT_EQ(host_entry_info("T.TXT", info), -1);
    EXPECT_EQ(host_errno(), EIO);
    EXPECT_EQ(host_file_info("T.TXT", info), -1);
    EXPECT_EQ(host_errno(), EACCES);
    EXPECT_EQ(host_entry_info("T.TXT", info), 0);
}

// ---- Locks ----------------------------------------------------------------------------------

TEST_F(HostFiles, ALockOfOurOwnFailsAtOnce)
{
    file("ARC", "a");
    int w = host_open("ARC", OPEN_READ_WRITE);
    ASSERT_GT(w, 4);
    EXPECT_EQ(host_open("ARC", OPEN_READ), -1);
    EXPECT_EQ(host_errno(), EACCES);
    int shared = host_open("ARC", OPEN_READ_SHARED);  // deny none: no lock
    EXPECT_GT(shared, 4);
    host_close(shared);
    host_close(w);
    int r1 = host_open("ARC", OPEN_READ);
    int r2 = host_open("ARC", OPEN_READ);  // readers share
    EXPECT_GT(r1, 4);
    EXPECT_GT(r2, 4);
    host_close(r1);
    host_close(r2);
}

// Another process holds the exclusive lock, replaces the file by a rename and lets go: the
// waiting reader must end up with the new file, not the one it first opened.
TEST_F(HostFiles, AWaiterOpensTheNameAgainWhenTheFileWasReplaced)
{
    file("ARC", "old");
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t pid = fork();
    if (pid == 0) {
        close(ready[0]);
        int fd = open(at("ARC").c_str(), O_RDWR);
        flock(fd, LOCK_EX);
        if (write(ready[1], "1", 1) != 1)
            _exit(1);
        usleep(300 * 1000);
        write_text(at("NEW"), "new");
        rename(at("NEW").c_str(), at("ARC").c_str());
        close(fd);
        _exit(0);
    }
    close(ready[1]);
    char c;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    close(ready[0]);
    int h = host_open("ARC", OPEN_READ);
    ASSERT_GT(h, 4);
    char buf[8] = {};
    EXPECT_EQ(host_read(h, buf, 8), 3);
    EXPECT_STREQ(buf, "new");
    host_close(h);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// ---- Fault injection ------------------------------------------------------------------------

TEST_F(HostFiles, FaultsHitTheCountedCallOfEachOperation)
{
    file("F", "abcdef");
    fault("read:2:EIO,read:4:ENOSPC,seek:1+:EINVAL,open:3:13");
    int h = host_open("F", OPEN_READ_SHARED);
    ASSERT_GT(h, 4);
    char b[2];
    EXPECT_EQ(host_read(h, b, 1), 1);
    EXPECT_EQ(host_read(h, b, 1), -1);
    EXPECT_EQ(host_errno(), EIO);
    EXPECT_EQ(host_read(h, b, 1), 1);
    EXPECT_EQ(host_read(h, b, 1), -1);
    EXPECT_EQ(host_errno(), ENOSPC);
    EXPECT_EQ(host_read(h, b, 1), 1);
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(host_seek(h, 0, SEEK_SET), -1);
        EXPECT_EQ(host_errno(), EINVAL);
    }
    int h2 = host_open("F", OPEN_READ_SHARED);
    EXPECT_GT(h2, 4);
    EXPECT_EQ(host_open("F", OPEN_READ_SHARED), -1);
    EXPECT_EQ(host_errno(), EACCES);
    host_close(h2);
    host_close(h);

    // Each operation in turn.
    struct Case {
        const char* setting;
        int (*call)();
    } cases[] = {
        {"create:1:ENOSPC", [] { return host_create("G", 0); }},
        {"create:1:ENOSPC", [] { return host_create_new("G2", 0); }},
        {"write:1:ENOSPC", [] {
             int h = host_create("G", 0);
             long r = host_write(h, "x", 1);
             host_close(h);
             return int(r);
         }},
        {"close:1:EIO", [] { return host_close(host_open("F", OPEN_READ)); }},
        {"rename:1:EXDEV", [] { return host_rename("F", "F2"); }},
        {"fsync:1:EIO", [] {
             int h = host_open("F", OPEN_READ_WRITE);
             int r = host_fsync(h);
             host_close(h);
             return r;
         }},
    };
    for (const auto& c : cases) {
        fault(c.setting);
        EXPECT_EQ(c.call(), -1) << c.setting;
        EXPECT_NE(host_errno(), 0) << c.setting;
    }
    // A failed close still lets the descriptor go.
    fault("close:1:EIO");
    int fd_before = dup(0);
    close(fd_before);
    int h3 = host_open("F", OPEN_READ);
    EXPECT_EQ(host_close(h3), -1);
    int fd_after = dup(0);
    EXPECT_EQ(fd_after, fd_before);
    close(fd_after);
    EXPECT_TRUE(testing_support::file_exists(at("F")));
}

TEST(WorkArea, SizeFromTheEnvironment)
{
    unsetenv("VEX_WORK_AREA");
    EXPECT_EQ(host_work_area_size(), HOST_DEFAULT_WORK_AREA);
    setenv("VEX_WORK_AREA", "655360", 1);
    EXPECT_EQ(host_work_area_size(), 655360u);
    setenv("VEX_WORK_AREA", "0x12020", 1);
    EXPECT_EQ(host_work_area_size(), 0x12020u);
    setenv("VEX_WORK_AREA", "99999999999", 1);
    EXPECT_EQ(host_work_area_size(), 0xFFFFFFFFu);
    unsetenv("VEX_WORK_AREA");
}

} // namespace

// VEX_DRIVES: the properties after a drive's directory, in any order; free=BYTES is the
// free space seen there, less what files created there have grown by.
TEST(Drives, RemovableAndFreeSpaceProperties)
{
    ScratchDir dir;
    std::string spec = "A=" + dir.path() + ",free=5000,removable;D=" + dir.path() + ",removable;E=" + dir.path() +
                       ",free=9999999999";
    setenv("VEX_DRIVES", spec.c_str(), 1);
    EXPECT_TRUE(host_drive_is_removable('a'));
    EXPECT_TRUE(host_drive_is_removable('D'));
    EXPECT_FALSE(host_drive_is_removable('E'));
    EXPECT_EQ(host_drive_set_free('A'), 5000);
    EXPECT_EQ(host_drive_set_free('D'), -1);
    EXPECT_EQ(host_free_bytes("E:\\X"), 0xFFFFFFFFu);
    EXPECT_EQ(host_drive_of("a:\\X"), 'A');
    EXPECT_EQ(host_drive_of("\\X"), 'C');
    EXPECT_EQ(host_free_bytes("A:\\F"), 5000u);
    int h = host_create_new("A:\\F", 0);
    ASSERT_GT(h, 0);
    char block[1200] = {};
    EXPECT_EQ(host_write(h, block, sizeof block), long(sizeof block));
    EXPECT_EQ(host_free_bytes("A:\\G"), 3800u);
    // Writing over bytes the file has takes no more room.
    EXPECT_EQ(host_seek(h, 0, SEEK_SET), 0);
    EXPECT_EQ(host_write(h, block, 200), 200);
    EXPECT_EQ(host_free_bytes("A:\\G"), 3800u);
    EXPECT_EQ(host_write(h, block, sizeof block), long(sizeof block));
    EXPECT_EQ(host_write(h, block, sizeof block), long(sizeof block));
    EXPECT_EQ(host_write(h, block, sizeof block), long(sizeof block));
    EXPECT_EQ(host_write(h, block, sizeof block), long(sizeof block));
    EXPECT_EQ(host_free_bytes("A:\\G"), 0u);
    host_close(h);
    unsetenv("VEX_DRIVES");
}

// The drive of a path without a letter is the mapped drive whose directory holds it (the
// innermost when mapped directories nest; links resolved; the file need not exist), else C:.
TEST(Drives, APathInsideAMappedDirectoryIsOnThatDrive)
{
    ScratchDir dir;
    mkdir((dir / "floppy").c_str(), 0755);
    mkdir((dir / "floppy/inner").c_str(), 0755);
    mkdir((dir / "other").c_str(), 0755);
    symlink((dir / "floppy").c_str(), (dir / "to_floppy").c_str());
    std::string spec = "A=" + dir.path() + "/floppy,removable;B=" + dir.path() + "/floppy/inner";
    setenv("VEX_DRIVES", spec.c_str(), 1);
    auto dos = [](const std::string& host) { return dos_path_from_arg(host); };
    EXPECT_EQ(host_drive_of(dos(dir / "floppy/SET.VEX")), 'A');
    EXPECT_EQ(host_drive_of(dos(dir / "floppy")), 'A');
    EXPECT_EQ(host_drive_of(dos(dir / "floppy/new/deeper/SET.VEX")), 'A');
    EXPECT_EQ(host_drive_of(dos(dir / "to_floppy/SET.VEX")), 'A');
    EXPECT_EQ(host_drive_of(dos(dir / "floppy/inner/X")), 'B');
    EXPECT_EQ(host_drive_of(dos(dir / "floppy_not/X")), 'C');
    EXPECT_EQ(host_drive_of(dos(dir / "other/X")), 'C');
    EXPECT_EQ(host_drive_of("D:X"), 'D');
    unsetenv("VEX_DRIVES");
    EXPECT_EQ(host_drive_of(dos(dir / "floppy/SET.VEX")), 'C');
}
