// The outside archivers: every command on a ZIP, ARJ or LZH archive chosen in the shell is
// carried out by Linux's own program for that type (`unzip`, `zip` and `unzipsfx` for ZIP,
// `arj` for ARJ, `lha` of lhasa and `jlha` for LZH). The program is started directly with
// an argument vector, never through a shell: each name is one argument, every path is
// absolute, no password is put on a command line, and a stored name that begins with `-`
// can never be taken for an option. Around the program the terminal is handed over (the
// full screen and the raw mode left) and taken back, and the screen drawn again.
//
// The argument vectors by command and type (DEST and the view directory end in `/` for
// ARJ; NAMES are the stored names; for `unzip` the characters `[`, `*`, `?`, `\` and a
// leading `-` are escaped with `\`; !L is a list file of the names with LF line ends):
//
//   command            ZIP                           ARJ                        LZH
//   E, view            unzip -j ARC NAMES [-d DEST]  arj e ARC [DEST/] -p !L    lha ei[w=DEST] ARC NAMES
//   X                  unzip ARC NAMES [-d DEST]     arj x ARC [DEST/] -p !L    lha x[w=DEST] ARC NAMES
//   T                  unzip -t ARC NAMES            arj t ARC -p !L            lha t ARC NAMES
//   D                  zip -d -nw ARC -- NAMES       arj d ARC -p !L            jlha d ARC NAMES
//   CF (file comments) zip -c -nw ARC -- NAMES       arj c ARC -p !L            (nothing)
//   C (archive comment) zip -z ARC                   arj c ARC -z               (nothing)
//   S (self-extracting) unzipsfx + ARC as NAME.EXE,  (Linux has none)           (Linux has none)
//                       then zip -A NAME.EXE
//
// ARJ takes `-g?` (it asks for the password itself) when a password is set and `-w<dir>`
// when a work directory is set; `unzip` asks on the terminal for the password of an
// encrypted entry by itself; LZH has neither. `zip -c` runs in an empty temporary
// directory, so that no file of the current directory is added under a given name. A
// whole archive level is `path/*` (`*` at the root) for ZIP (`zip -d` then without
// `-nw`), `-p1` and `path/*` in the list file for ARJ, and the names the caller gives for
// LZH. Directory entries of LZH archives (names ending in `/`) are not passed. arj takes
// every name as a pattern (`*`, `?`, `[`) and lhasa's `lha` takes `*` and `?`: a name
// holding them could stand for other members as well (arj would delete q.txt for
// `[q].txt`), so it is left out for them (jlha's delete takes names exactly).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Foreign archive types.
constexpr int EXTERNAL_ZIP = 1, EXTERNAL_ARJ = 2, EXTERNAL_LZH = 3;

// One command on a foreign archive, as the shell sets it up.
struct ExternalCommand {
    char command = 0;          // CommandCode[0]: CMD_VIEW_EXTRACTED (1), E, X, T, D, C, S, R
    char modifier = 0;         // CommandCode[1]: `F` with C (file comments); 1 with view
                               // (the external viewer instead of the built-in one)
    int type = 0;              // EXTERNAL_ZIP, EXTERNAL_ARJ, EXTERNAL_LZH
    std::string archive;       // the archive (DOS path)
    std::string destination;   // the destination directory (DOS path), empty: none
    // The stored names the command concerns, exactly as stored (case, length), `/` between
    // directories; a directory entry ends in `/`. A selected directory brings every stored
    // name at or below it. For a whole level of an LZH archive: every stored name at or
    // below the level.
    std::vector<std::string> names;
    bool whole_level = false;  // every entry of the level was selected
    std::string level;         // that level's path inside the archive, `/` between
                               // directories, no `/` at the end; empty at the root
    bool password = false;     // a password is set (Options)
    std::string work_dir;      // the work directory (DOS path; empty, or ending in `\` or `:`)
    std::string viewer;        // the external viewer setting (program and arguments)
    std::string view_name;     // the view command: the stored name of the file to view
    uint64_t view_size = 0;    //   and its size
};

// Fills what the program frame holds: CommandCode bytes 0 and 1, the archive name, the
// destination, whether a password is set, the work directory and the external viewer of
// Options. The caller adds the type, the names, the level and the file to view from the
// shell's state.
ExternalCommand external_command_from_frame();

// Absolute host paths a plan is made with.
struct ExternalPaths {
    std::string archive;
    std::string destination;  // empty: none
    std::string list_file;    // ARJ: the list file of the names
    std::string view_dir;     // the view command: the directory the file is extracted to
    std::string work_dir;     // ARJ's -w; empty: none
    std::string empty_dir;    // zip -c: the empty directory it runs in
    std::string sfx_exe;      // S on ZIP: NAME.EXE beside the archive
};

// One run of an outside program.
struct ExternalStep {
    std::vector<std::string> argv;
    std::string cwd;  // empty: the current directory
};

struct ExternalPlan {
    enum Kind {
        RUN,          // run the steps
        NOTHING,      // nothing to run: no outside program for the command (R; C on an
                      // LZH archive), or no name left to give it (no name would be
                      // every member)
        UNSUPPORTED,  // Linux has no program for it (ARJ and LZH self-extracting): `program`
        UNKNOWN,      // a command letter without an outside program: the command ends (7)
    } kind = RUN;
    std::string program;             // UNSUPPORTED: the program named in the box
    std::vector<ExternalStep> steps; // RUN
    bool list_file = false;          // ARJ: the list file is written with list_text first
    std::string list_text;
    bool empty_dir = false;          // zip -c: the empty directory is made first
    bool sfx = false;                // S on ZIP: NAME.EXE is made before the step
};

// The argument vectors of a command (the table above).
ExternalPlan external_plan(const ExternalCommand& command, const ExternalPaths& paths);

// A stored name as `unzip` takes it literally: `[`, `*`, `?`, `\` and a leading `-`
// escaped with `\`.
std::string unzip_literal(const std::string& stored);

// Where the program would be started from: the first executable of that name on PATH
// (or the name itself when it holds a `/`); empty when there is none.
std::string find_program(const std::string& name);

// Runs a command on a foreign archive and returns when the outside program has ended;
// its exit status is not examined. A missing program shows the box "错 误" with
// "无法打开    " and the program's name for 2000 ms and changes nothing. A command letter
// without an outside program clears the screen and ends with fatal_exit(-1, 7). The view
// command extracts the file into a new "$VEX$_XXXXXX" directory under the work directory,
// shows it (built-in viewer titled "%#I%`View  %s", or the external viewer), and removes
// the directory with everything in it.
void run_external_archiver(const ExternalCommand& command);

// The external viewer setting (a program and its arguments, split at blanks) run on a file
// on disk (a DOS path), its absolute host path one more argument, with the terminal handed over as for
// the outside archivers. A file that is not a plain file is not handed over; a missing
// program is reported in the box of run_external_archiver.
void run_external_viewer(const std::string& viewer, const std::string& file);
