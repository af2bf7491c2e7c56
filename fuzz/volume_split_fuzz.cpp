// Packed data split across volumes must read exactly as from one archive. The input is a
// choice of cuts followed by an archive: the archive is printed with P as it is and again
// after being cut into a volume set at the chosen points of its files' packed data; the
// bytes printed and the exit status must agree (for archives whose blocks all lie inside
// the file and that hold no parts of a set already). Every run must also end in a report,
// never a crash, hang or out-of-bounds access.
//
// Input: byte 0 gives the number of cuts (its low seven bits modulo 5) and, in bit 7, a
// selection of the last file by its name instead of every file (so that the files before
// it are passed over); each cut is three bytes, a file selector (modulo the files that can
// be cut) and a 16-bit offset (modulo the file's packed size + 1); the rest is the archive.
#include "commands/commands.h"
#include "commands/state.h"
#include "frame/fatal.h"
#include "frame/state.h"
#include "fuzz/fuzz_support.h"
#include "tests/support/volume_cutter.h"

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::string made_dir;

// The volumes, the whole archive and the printed bytes go away with the process.
void remove_work_dir()
{
    if (made_dir.empty())
        return;
    for (const std::string& n : testing_support::volume_names(made_dir + "/S", 6))
        unlink(n.c_str());
    unlink((made_dir + "/W.VEX").c_str());
    unlink((made_dir + "/printed").c_str());
    rmdir(made_dir.c_str());
}

const std::string& work_dir()
{
    static std::string dir = [] {
        char templ[] = "/tmp/vex-fuzz-volumes-XXXXXX";
        const char* d = mkdtemp(templ);
        if (!d)
            return std::string("/tmp");
        made_dir = d;
        atexit(remove_work_dir);
        return made_dir;
    }();
    return dir;
}

bool write_file(const std::string& path, const std::vector<uint8_t>& bytes)
{
    FILE* f = fopen(path.c_str(), "wb");
    if (!f)
        return false;
    bool ok = bytes.empty() || fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return fclose(f) == 0 && ok;
}

struct Outcome {
    std::string printed;
    int status = 0;
    bool fatal = false;
    bool operator==(const Outcome& o) const = default;
};

// Runs P on the named set with standard output sent to a file, and collects what it
// printed.
Outcome print_archive(const std::string& path, const std::string& mask)
{
    static int capture = [] {
        std::string name = work_dir() + "/printed";
        return open(name.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    }();
    Outcome result;
    if (capture < 0)
        return result;
    if (ftruncate(capture, 0) != 0 || lseek(capture, 0, SEEK_SET) != 0)
        return result;
    host_console_muted = true;
    reset_frame_state();
    reset_archive_state();
    options.std_output = 1;
    snprintf(options.password, sizeof options.password, "fuzz");
    snprintf(CommandCode, sizeof CommandCode, "P");
    snprintf(archive_name, sizeof archive_name, "%s", dos_path_from_arg(path).c_str());
    file_list_add(mask.c_str());
    expand_archive_names();
    with_paths = true;
    fflush(stdout);
    int saved = dup(1);
    dup2(capture, 1);
    try {
        extract_files();
        result.status = exit_status;
    } catch (const FatalExit& e) {
        result.fatal = true;
        result.status = e.code;
    }
    cleanup(CLEAN_FILES);
    dup2(saved, 1);
    close(saved);
    off_t size = lseek(capture, 0, SEEK_END);
    if (size > 0) {
        result.printed.resize(size_t(size));
        if (pread(capture, result.printed.data(), size_t(size), 0) != size)
            result.printed.clear();
    }
    return result;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    size_t cut_count = (data[0] & 0x7F) % 5;
    size_t head = 1 + 3 * cut_count;
    if (size < head)
        return 0;
    std::vector<uint8_t> archive(data + head, data + size);
    testing_support::CutterLayout layout = testing_support::cutter_layout(archive);
    if (!layout.ok)
        return 0;
    std::vector<size_t> cuttable;
    for (size_t i = 0; i < layout.files.size(); i++)
        if (layout.files[i].splittable)
            cuttable.push_back(i);
    std::vector<testing_support::VolumeCut> cuts;
    for (size_t c = 0; c < cut_count && !cuttable.empty(); c++) {
        const uint8_t* p = data + 1 + 3 * c;
        size_t file = cuttable[p[0] % cuttable.size()];
        uint32_t at = uint32_t(p[1] | (p[2] << 8)) % (uint64_t(layout.files[file].pack_size) + 1);
        cuts.push_back({file, at});
    }

    unpack_output_cap = 1 << 20;
    const std::string dir = work_dir();
    auto whole = testing_support::cut_into_volumes(archive, {});
    auto set = testing_support::cut_into_volumes(archive, cuts);
    if (whole.size() != 1 || set.size() != cuts.size() + 1)
        abort();
    for (const std::string& n : testing_support::volume_names(dir + "/S", 6))
        unlink(n.c_str());
    if (!write_file(dir + "/W.VEX", whole[0]))
        return 0;
    std::vector<std::string> names = testing_support::volume_names(dir + "/S", set.size());
    for (size_t i = 0; i < set.size(); i++)
        if (!write_file(names[i], set[i]))
            return 0;

    std::string mask = "*.*";
    if ((data[0] & 0x80) && !layout.files.empty()) {
        const testing_support::CutterFile& last = layout.files.back();
        size_t n = std::min<size_t>(last.name_size, std::min<size_t>(79, last.head_size - 32));
        mask.assign(reinterpret_cast<const char*>(archive.data() + last.start + 32), n);
        mask = mask.substr(0, mask.find('\0'));
        if (mask.empty())
            mask = "*.*";
    }
    Outcome one = print_archive(dir + "/W.VEX", mask);
    Outcome split = print_archive(names[0], mask);
    if (layout.regular && !layout.has_parts && !(one == split)) {
        fprintf(stderr, "split set differs: printed %zu / %zu bytes, status %d / %d\n", one.printed.size(),
                split.printed.size(), one.status, split.status);
        abort();
    }
    return 0;
}
