// Commands on a foreign archive (ZIP, ARJ, LZH) chosen in the shell: the command set up in
// the frame (CommandCode, the FileList of the panel's literal names) becomes the record of
// the outside archivers and runs through the archive's own program.
#include "shell/foreign_command.h"
#include "archive/state.h"
#include "frame/names.h"
#include "frame/state.h"
#include "host/host.h"
#include "shell/external.h"
#include "shell/foreign.h"
#include "shell/state.h"

#include <string>
#include <vector>

namespace {

// A name of the shell (`\` between directories) as the outside programs take it.
std::string with_slashes(std::string name)
{
    for (char& c : name)
        if (c == '\\')
            c = '/';
    return name;
}

// Every stored name of the archive, `/` between directories (directories marked by a
// trailing `/`): read again from the archive's own listing.
std::vector<std::string> stored_names()
{
    std::vector<std::string> names;
    int h = host_open(archive_name, OPEN_READ_SHARED);
    if (h < 0)
        return names;
    ForeignListing listing;
    foreign_on_handle(listing, archive_info.foreign, h);
    ForeignHeader header;
    if (foreign_start(listing))
        while (foreign_next(listing, header))
            names.push_back(with_slashes(header.name) + ((header.attr & 0x10) ? "/" : ""));
    host_close(h);
    return names;
}

bool below(const std::string& name, const std::string& directory)
{
    return name.size() > directory.size() + 1 && name.compare(0, directory.size(), directory) == 0 &&
           name[directory.size()] == '/';
}

} // namespace

void run_foreign_command()
{
    ExternalCommand c = external_command_from_frame();
    c.type = archive_info.foreign;
    std::string level = shell_state.archive_path;
    // The path inside the archive as the command set-up left it: "dir\" or "dir\*.*".
    if (shell_state.whole_level && level.size() >= 3 && level.compare(level.size() - 3, 3, "*.*") == 0)
        level.resize(level.size() - 3);
    while (!level.empty() && level.back() == '\\')
        level.pop_back();
    c.level = with_slashes(level);
    c.whole_level = shell_state.whole_level;
    std::vector<std::string> all = stored_names();
    if (c.whole_level) {
        for (const std::string& n : all)
            if (c.level.empty() || below(n, c.level) || n == c.level + "/")
                c.names.push_back(n);
    } else {
        file_list_rewind();
        while (file_list_next()) {
            std::string mask = current_mask;
            if (mask.empty() || mask[0] != LITERAL_MASK)
                continue;  // "dir\*.*" beside a selected directory: its names come below
            std::string name = with_slashes(mask.substr(1));
            bool directory = false;
            for (const std::string& n : all)
                if (below(n, name) || n == name + "/")
                    directory = true;
            if (!directory) {
                c.names.push_back(name);
                continue;
            }
            // A selected directory brings every stored name at or below it.
            for (const std::string& n : all)
                if (n == name + "/" || below(n, name))
                    c.names.push_back(n);
        }
    }
    if (c.command == CMD_VIEW_EXTRACTED || c.command == CMD_VIEW_FILE) {
        c.view_name = with_slashes(level.empty() ? shell_state.view_name : level + "\\" + shell_state.view_name);
        c.view_size = shell_state.view_size;
    }
    file_list_free();
    run_external_archiver(c);
}
