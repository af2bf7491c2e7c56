// The listings L (names) and V (full paths and file comments).
#include "commands/commands.h"
#include "archive/archive.h"
#include "archive/state.h"
#include "archive/volumes.h"
#include "frame/fatal.h"
#include "frame/files.h"
#include "frame/names.h"
#include "frame/state.h"
#include "host/host.h"
#include "services/authenticity.h"
#include "services/comments.h"
#include "ui/message.h"

#include <clocale>
#include <cstring>
#include <langinfo.h>

// Sizes are unsigned, and totals of many files 64-bit, so the ratio is right for every size.
int16_t ratio_percent(uint64_t part, uint64_t whole, int16_t scale)
{
    // Scaling comes before the zero test because it can itself turn a small whole into 0. For
    // example, part 4000000 of 8000000 becomes 40000 of 80000, and 40000 * 100 / 80000 gives 50.
    if (part > 10000) {
        part /= 100;
        whole /= 100;
    }
    if (whole == 0)
        return 0;
    // A file that grew when packed shows the full scale, 100 for a percentage, and never more.
    if (whole < part)
        return scale;
    return int16_t(part * uint64_t(scale) / whole);
}

// Returns 0 for month first, 1 for day first and 2 for year first, taken from the first date field
// in the locale's D_FMT. "%m/%d/%Y" gives 0, "%d.%m.%Y" gives 1, "%Y-%m-%d" gives 2.
int country_date_order()
{
    static int order = -1;
    // -1 means not worked out yet, so the locale is set and read on the first call only.
    if (order < 0) {
        setlocale(LC_TIME, "");
        const char* f = nl_langinfo(D_FMT);
        order = 1;
        if (f) {
            const char* first = strchr(f, '%');
            // Skips conversions that are no date field, such as a weekday. strchr also matches the
            // terminating null, so a lone % at the end stops the loop and leaves the order at 1.
            while (first && !strchr("mdyYbBeF", first[1]))
                first = strchr(first + 1, '%');
            if (first) {
                char c = first[1];
                order = (c == 'm' || c == 'b' || c == 'B') ? 0 : (c == 'y' || c == 'Y' || c == 'F') ? 2 : 1;
            }
        }
    }
    return order;
}

// Unpacks a DOS date (high 16 bits) and time (low 16 bits) into ten digits without separators,
// which the listing cuts into pairs. 0x58A16B40 is 1 May 2024, 13:26: day first gives
// "0105241326", year first "2405011326". The fields are not checked, so a zero date prints month
// 00 and day 00.
std::string format_file_date(uint32_t ftime)
{
    unsigned date = ftime >> 16, tod = ftime & 0xFFFF;
    unsigned year = (((date >> 9) & 0x7F) + 1980) % 100, month = (date >> 5) & 0x0F, day = date & 0x1F;
    unsigned hour = tod >> 11, minute = (tod >> 5) & 0x3F;
    char buf[16];
    int order = country_date_order();
    if (order == 0)
        snprintf(buf, sizeof buf, "%02u%02u%02u%02u%02u", month % 100, day, year, hour % 100, minute % 100);
    else if (order == 2)
        snprintf(buf, sizeof buf, "%02u%02u%02u%02u%02u", year, month % 100, day, hour % 100, minute % 100);
    else
        snprintf(buf, sizeof buf, "%02u%02u%02u%02u%02u", day, month % 100, year, hour % 100, minute % 100);
    return buf;
}

namespace {

// Lists the archive already open in archive_info.handle, one pass of the outer loop for each
// volume. Counts and totals are declared inside that loop, so each volume gets its own heading and
// sums.
void list_one_archive(bool verbose, uint32_t names_found)
{
    int h = archive_info.handle;
    for (int volumes_opened_here = 0;; volumes_opened_here++) {
        // With two or more matching names, a file that is no archive is passed over without a
        // message or a warning status.
        if (identify_archive() == 0) {
            if (names_found < 2)
                message_printf(gb("\n %-14s 不是 VEX 的压缩包!\n"), archive_name);
            raise_exit_status(names_found < 2 ? EXIT_WARNING : 0);
            return;
        }
        if (archive_info.main_damaged)
            raise_exit_status(EXIT_CRC);
        show_archive_comment();
        // The first volume's report; open_next_volume begins those of the next ones.
        if (volumes_opened_here == 0)
            check_authenticity(1);
        // The blocks are read from just after the main header, wherever the calls above left the
        // position. With sfx_offset 0, format 2 and a main header of 13 bytes, that is offset 20.
        seek_or_die(h, int64_t(archive_info.sfx_offset) + (archive_info.format == 2 ? 7 : 0) +
                           archive_info.main_head_size, SEEK_SET);
        message_printf("\n ");
        if (archive_info.solid)
            message_printf(gb("固  体"));
        if (archive_info.sfx_offset)
            message_printf(gb("自解"));
        if (archive_info.kind == 2)
            message_printf(gb("分  卷"));
        else
            message_printf(archive_info.solid ? gb("压缩包!") : gb("压缩包 "));
        message_printf(" %s\n", archive_name);

        uint32_t count = 0;
        uint64_t unpacked = 0, packed = 0;
        bool heading = false;
        uint16_t last_flags = 0;
        while (read_block(BLOCK_FILE) > 0) {
            const FileHeader& f = archive_info.file;
            // Taken before the name filter: whether the archive goes on in another volume depends
            // on the last file, listed or not.
            last_flags = f.head_flags;
            if (matches_file_list(1)) {
                if (!heading) {
                    if (verbose)
                        message_printf(gb("\n 路径 / 文件注释 \n%12s"), "");
                    else
                        message_printf(gb("\n 名字       "));
                    message_printf(gb("      长度   压缩包  比率    日期   时间  属性   CRC-32  Meth Ver\n"));
                    message_printf("%$", '-', 78);
                    heading = true;
                }
                message_printf("\n%c", (f.head_flags & FILE_ENCRYPTED) ? '*' : ' ');
                if (verbose) {
                    message_printf("%-s", archive_info.name);
                    if ((f.head_flags & FILE_COMMENT) && !options.no_comments)
                        show_file_comment();
                    message_printf("\n%12s ", "");
                } else {
                    message_printf("%-12s", name_part(archive_info.name));
                }
                message_printf(" %8lu %8lu ", f.unp_size, f.pack_size);
                // A split file has only part of its packed bytes in this volume, so a percentage
                // would mislead.
                if (f.head_flags & (FILE_SPLIT_BEFORE | FILE_SPLIT_AFTER))
                    message_printf(gb(" 分离 "));
                else
                    message_printf(" %3d%% ", ratio_percent(f.pack_size, f.unp_size, 100));
                std::string d = format_file_date(f.ftime);
                message_printf(" %2.2s-%2.2s-%2.2s %2.2s:%2.2s ", d.substr(0, 2), d.substr(2, 2), d.substr(4, 2),
                               d.substr(6, 2), d.substr(8, 2));
                // DOS attribute bits, with a dot for each one not set: 0x21 prints "..R..A".
                uint32_t a = f.attr;
                message_printf("%c%c%c%c%c%c", (a & 0x08) ? 'V' : '.', (a & 0x10) ? 'D' : '.',
                               (a & 0x01) ? 'R' : '.', (a & 0x02) ? 'H' : '.', (a & 0x04) ? 'S' : '.',
                               (a & 0x20) ? 'A' : '.');
                // The method is stored as an ASCII digit and the version as tenths: 0x33 and 20
                // print as m3 and 2.0.
                message_printf(" %8.8lX  m%d  %d.%d", f.file_crc, f.method - 0x30, f.unp_ver / 10, f.unp_ver % 10);
                // A file continued from an earlier volume is not counted again, nor is its full
                // size, but its packed bytes here are added.
                if (!(f.head_flags & FILE_SPLIT_BEFORE)) {
                    count++;
                    unpacked += f.unp_size;
                }
                packed += f.pack_size;
            }
            // An absolute seek, so it does not matter how far printing a file comment moved the
            // position.
            seek_or_die(h, archive_info.next_block, SEEK_SET);
        }
        if (heading) {
            message_printf("\n%$", '-', 78);
            message_printf("\n%5lu %16llu %8llu %4d%%\n", count, unpacked, packed, ratio_percent(packed, unpacked, 100));
        } else {
            message_printf(gb(" 0 个文件\n"));
        }
        if (!(options.volumes && (last_flags & FILE_SPLIT_AFTER))) {
            check_authenticity(0);
            return;
        }
        h = open_next_volume(false);
        if (h <= 0)
            return;
        // The next pass identifies the new volume from its first byte.
        seek_or_die(h, 0, SEEK_SET);
    }
}

} // namespace

void list_command()
{
    bool verbose = CommandCode[0] == 'V';
    // Set before any archive is opened, so that it is in place when open_next_volume needs it.
    volume_authenticity_report = check_authenticity;
    uint32_t found = archive_names_found();
    if (found == 0) {
        // Nothing matched the name: the open routine reports it.
        int h = open_or_report(archive_name, OPEN_READ);
        if (h >= 0)
            host_close(h);
        raise_exit_status(EXIT_WARNING);
        return;
    }
    while (next_archive_name()) {
        int h = open_or_report(archive_name, OPEN_READ);
        if (h < 0) {
            raise_exit_status(EXIT_WARNING);
            continue;
        }
        archive_info.handle = h;
        handle_slots[SLOT_ARCHIVE] = h;
        list_one_archive(verbose, found);
        // The handle is read again from archive_info, not from h, because moving through volumes
        // can replace the file opened above.
        if (archive_info.handle > 0)
            host_close(archive_info.handle);
        archive_info.handle = 0;
        handle_slots[SLOT_ARCHIVE] = 0;
    }
}
