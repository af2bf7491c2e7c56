// Arbitrary bytes as an archive given a new comment: C with a comment source or with typed
// keys, CF with typed keys. The walk that checks the archive, the copy of its blocks, the
// header regions without their old comments and the replacement must never crash, hang or
// read outside their blocks; a rewrite that succeeds leaves an archive that opens again.
// The first byte picks the command, the second the length of the text that follows it; the
// rest is the archive.
#include "archive/archive.h"
#include "archive/state.h"
#include "frame/fatal.h"
#include "frame/files.h"
#include "fuzz/fuzz_support.h"
#include "host/keyboard.h"
#include "update/comment_update.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2 || size > 40000)
        return 0;
    uint8_t mode = data[0];
    size_t text_size = std::min<size_t>(data[1], size - 2);
    std::string text(reinterpret_cast<const char*>(data + 2), text_size);
    if (!prepare_archive_command(data + 2 + text_size, size - 2 - text_size, mode & 1 ? "CF" : "C"))
        return 0;
    snprintf(temp_directory, sizeof temp_directory, "%s",
             std::string(archive_name, size_t(name_part(archive_name) - archive_name)).c_str());
    static const std::string source = fuzz_temp_file("note");
    host_reset_input();
    host_keyboard_fake(true);
    if (!(mode & 1) && (mode & 2)) {
        FILE* f = fopen(source.c_str(), "wb");
        if (!f)
            return 0;
        fwrite(text.data(), 1, text.size(), f);
        fclose(f);
        snprintf(comment_file_name, sizeof comment_file_name, "%s", dos_path_from_arg(source).c_str());
    } else {
        // Typed: the bytes as keys, Enter for a line feed; the end of input ends the text.
        host_push_keys(text.data(), int(text.size()));
    }
    bool done = false;
    try {
        if (mode & 1)
            file_comment_command();
        else
            archive_comment_command();
        done = true;
    } catch (const FatalExit&) {
    }
    cleanup(CLEAN_FILES);
    if (done && exit_status == 0) {
        int h = host_open(archive_name, OPEN_READ);
        if (h >= 0) {
            archive_info.handle = h;
            if (identify_archive() == 0 || archive_info.main_damaged)
                abort();  // a rewrite left something that is no archive
            host_close(h);
            archive_info.handle = 0;
        }
    }
    host_keyboard_fake(false);
    host_reset_input();
    return 0;
}
