// Archive and file comments: finding the comment blocks, unpacking, checking and showing
// them. Comment bytes never reach the terminal as controls: plain text goes through the
// printer as text from outside the program (controls shown as glyphs), text with ANSI
// sequences is drawn by the renderer into a cell buffer.
#include "services/comments.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "archive/checksum.h"
#include "archive/state.h"
#include "frame/fatal.h"
#include "frame/files.h"
#include "frame/log.h"
#include "frame/memory.h"
#include "frame/names.h"
#include "frame/options.h"
#include "frame/state.h"
#include "host/bytes.h"
#include "host/host.h"
#include "host/screen.h"
#include "services/ansi_screen.h"
#include "services/crypt.h"
#include "services/state.h"
#include "ui/message.h"
#include "ui/state.h"
#include "ui/toolkit.h"
#include "unpack/unpack15.h"
#include "unpack/unpack20.h"

namespace {

// Finds a comment inside the open archive's headers, validates or unpacks it, shows it, and on
// command writes it to a file. For the archive comment, show_archive_comment sets the position,
// show_archive_comment_at parses either layout, and display_comment_text records the bytes before
// choosing plain printing or ANSI drawing. comment_write_command relies on that recording: it
// clears comment_recorded, runs the display, then writes recorded_comment. In the windows,
// screen_under_comment carries the covered cells from prepare_comment_area to the restore. File
// comments take a shorter path that neither unpacks nor records.
constexpr size_t COMMENT_BUFFER = 65536;

// The decoder's channels for a comment: packed bytes from memory, decoded bytes collected
// in order up to the unpacked size.
struct CommentChannels {
    // Borrowed, not owned: the caller's buffer must stay alive until the decoder has returned.
    const uint8_t* packed = nullptr;
    // offset never passes size, so size - offset cannot wrap below zero.
    size_t size = 0, offset = 0;
    // Upper bound for text.size(); comment_write drops whatever would go past it.
    size_t limit = 0;
    std::vector<uint8_t> text;
};

// Hands the decoder the next packed bytes, or 0 once they are used up. With size 10, offset 8 and
// maximum 4096 it copies 2 bytes, and the call after that returns 0.
int comment_read(void* context, uint8_t* buffer, int maximum)
{
    auto* c = static_cast<CommentChannels*>(context);
    size_t n = std::min(size_t(maximum), c->size - c->offset);
    if (n)
        memcpy(buffer, c->packed + c->offset, n);
    c->offset += n;
    return int(n);
}

int comment_write(void* context, const uint8_t* buffer, int count)
{
    auto* c = static_cast<CommentChannels*>(context);
    size_t n = std::min(size_t(count), c->limit - c->text.size());
    c->text.insert(c->text.end(), buffer, buffer + n);
    // Reports the full count even when part of it was dropped, so the decoder does not take the
    // cap for a write failure.
    return count;
}

// Runs one of the two decoders over a packed comment held in memory and returns what it produced.
// The result may be shorter than unp_size when the packed data ends early, so a caller that knows
// the expected size has to compare it.
std::vector<uint8_t> unpack_comment(const uint8_t* packed, size_t size, uint32_t unp_size, bool method20)
{
    CommentChannels ch;
    ch.packed = packed;
    ch.size = size;
    // Both callers take unp_size from a 16-bit word, at most 65535, so for them the limit is
    // exactly the announced size.
    ch.limit = std::min<size_t>(unp_size, COMMENT_BUFFER);
    if (method20) {
        auto st = std::make_unique<Unpack20State>();
        UnpackIo io;
        io.read = comment_read;
        io.write = comment_write;
        io.context = &ch;
        io.RemainingOutput = unp_size;
        Unpack20Compact(*st, io, false);
        ReleaseUnpackHistory(*st, false);
    } else {
        auto st = std::make_unique<Unpack15State>();
        std::vector<uint8_t> window(UNPACK15_WINDOW_SIZE);
        st->RemainingOutput = unp_size;
        Unpack15(window.data(), *st, comment_read, comment_write, &ch, 0);
    }
    // text is a member of ch, not a local variable of its own, so without std::move the return
    // would copy it.
    return std::move(ch.text);
}

// The low 16 bits of the text's CRC-32, the form in which a comment header stores it. Empty text
// gives 0, which is also the CRC-32 of no bytes.
uint16_t text_crc16(const std::vector<uint8_t>& text)
{
    if (text.empty())
        return 0;
    return uint16_t(~checksum(0xFFFFFFFFu, text.data(), text.size(), CHECKSUM_CRC32));
}

// Comment text as console text: CR LF and a lone CR become LF; valid UTF-8 as it is, other
// text with GB2312 pairs as their characters and other high bytes as code page 437 glyphs.
std::string console_form(const uint8_t* text, size_t length)
{
    std::string s;
    s.reserve(length);
    for (size_t i = 0; i < length; i++) {
        if (text[i] == '\r') {
            s += '\n';
            // Skipping the LF of a CR LF pair keeps it one line end: "A", CR, CR, LF, "B" becomes
            // "A", two line feeds, "B". An LF without a CR before it is kept by the other branch.
            if (i + 1 < length && text[i + 1] == '\n')
                i++;
        } else {
            s += char(text[i]);
        }
    }
    return host_name_of_stored(s);
}

// Prints console text: line feeds and TABs as the program's own, every other byte as text
// from outside the program, so its controls are shown as glyphs.
void print_outside_text(const std::string& s)
{
    size_t from = 0;
    // The loop runs one step past the last byte so that a final run without a line feed is printed
    // too; the size test comes first and keeps s[i] in range. "ab", TAB, "c" goes out as "ab", the
    // TAB, then "c".
    for (size_t i = 0; i <= s.size(); i++) {
        if (i == s.size() || s[i] == '\n' || s[i] == '\t') {
            // The text is passed as an argument and not as the format, so a percent sign in a
            // comment is printed and not interpreted.
            if (i > from)
                message_printf("%s", s.substr(from, i - from));
            if (i < s.size())
                message_printf(s[i] == '\n' ? "\n" : "\t");
            from = i + 1;
        }
    }
}

// Rows of a drawn comment get terminal colours of the program's own: at a terminal with
// colour on.
bool rows_in_colour = false;

// The terminal colours of a PC attribute as the program's own select-graphic-rendition
// sequence.
std::string colour_sequence(uint8_t attr)
{
    // PC attributes keep blue in bit 0 and red in bit 2, ANSI colour numbers the other way round,
    // so the two bits are swapped: PC blue 1 becomes 4, PC red 4 becomes 1, green stays 2.
    auto ansi = [](int pc) { return ((pc & 1) << 2) | (pc & 2) | ((pc & 4) >> 2); };
    // The leading 0 clears bold and blink left by the run before. Attribute 0x1E (yellow on blue)
    // gives foreground 33, background 44 and then ";1" for the bright bit: ESC[0;33;44;1m.
    std::string s = "\x1b[0;" + std::to_string(30 + ansi(attr & 7)) + ";" + std::to_string(40 + ansi((attr >> 4) & 7));
    if (attr & 0x08)
        s += ";1";
    if (attr & 0x80)
        s += ";5";
    return s + "m";
}

// A row of the off-screen screen as a text line without trailing blanks; in colour each run
// of cells of one attribute gets its colours, reset at the line end.
void print_screen_row(const AnsiCell* row)
{
    // Only the character decides what is trailing, so blanks at the row's end are dropped even
    // when their attribute has a background colour.
    size_t end = AnsiScreen::COLUMNS;
    while (end > 0 && row[end - 1].ch == ' ')
        end--;
    size_t c = 0;
    while (c < end) {
        size_t run = c;
        std::string bytes;
        // With colour off the attributes are ignored and the whole row up to end is a single run.
        while (run < end && (!rows_in_colour || row[run].attr == row[c].attr))
            bytes += char(row[run++].ch);
        if (rows_in_colour)
            message_printf(colour_sequence(row[c].attr).c_str());
        print_outside_text(host_name_of_stored(bytes));
        c = run;
    }
    if (rows_in_colour && end > 0)
        message_printf("\x1b[0m");
    message_printf("\n");
}

void render_comment(const uint8_t* text, size_t length)
{
    bool colour = options.color != 0;
    if (std_output_mode()) {
        int rows = output_redirected ? 25 : std::max(screen_rows, 1);
        AnsiScreen s(rows);
        s.colour = colour;
        // Must be set before render_ansi_text: rows scrolled off the top are printed by
        // print_screen_row while the text is still being drawn, and it reads this flag.
        rows_in_colour = colour && !output_redirected;
        s.scrolled = print_screen_row;
        s.bell = [] { beep(0); };
        render_ansi_text(s, text, length);
        // Rows that scrolled off are already printed; what is left on the screen follows, down to
        // the last row with a non-blank character. An all-blank screen leaves last at -1 and
        // prints nothing, while blank rows between text are kept.
        int last = -1;
        for (int r = 0; r < s.rows; r++)
            for (int c = 0; c < AnsiScreen::COLUMNS; c++)
                if (s.at(r, c).ch != ' ')
                    last = r;
        for (int r = 0; r <= last; r++)
            print_screen_row(&s.at(r, 0));
        return;
    }
    // In the windows the cells are GB2312: a UTF-8 comment is converted first.
    std::string cells(reinterpret_cast<const char*>(text), length);
    if (valid_utf8(cells))
        cells = gb2312_shown(cells);
    AnsiScreen s(screen_rows);
    s.colour = colour;
    s.bell = [] { beep(0); };
    render_ansi_text(s, reinterpret_cast<const uint8_t*>(cells.data()), cells.size());
    for (int r = 0; r < s.rows; r++) {
        screen_goto(1, r + 1);
        for (int c = 0; c < AnsiScreen::COLUMNS; c++)
            screen_put(video_cell(s.at(r, c).ch, s.at(r, c).attr));
    }
}

// Records the comment and then shows it. Callers pass only text that has been read and, where the
// format has checks, has passed them, because comment_recorded tells comment_write_command that
// there is something valid to write, even if it is empty.
void display_comment_text(const uint8_t* text, size_t length)
{
    comment_recorded = true;
    if (length == 0) {
        recorded_comment.clear();
        return;
    }
    // The whole text is recorded, before the Ctrl-Z cut and the no_comments test below, so a
    // written file also holds the bytes after a Ctrl-Z and is complete when display is switched
    // off.
    recorded_comment.assign(text, text + length);
    // Display ends at the first Ctrl-Z (0x1A), the DOS end-of-text mark; when it is the first
    // byte, nothing is shown.
    const uint8_t* z = static_cast<const uint8_t*>(memchr(text, 0x1A, length));
    if (z)
        length = size_t(z - text);
    if (options.no_comments || length == 0)
        return;
    if (has_ansi_sequence(text, length))
        render_comment(text, length);
    else
        print_outside_text(console_form(text, length));
}

void comment_damaged(const char* log_line, const char* box_text)
{
    beep(1);
    log_error(1, log_line);
    message_box(gb("错 误"), box_text, 4);
}

// The output area for a comment: a line feed in standard-output mode, a cleared screen in
// the windows.
// The screen under the comment, put back when the comment has been shown.
std::vector<ScreenCell> screen_under_comment;

void prepare_comment_area()
{
    if (options.no_comments)
        return;
    if (std_output_mode()) {
        message_printf("\n");
    } else {
        screen_under_comment.clear();
        // Cells are stored row by row, left to right; show_archive_comment puts them back in the
        // same order, so the two loops must be changed together.
        for (int r = 1; r <= screen_rows; r++)
            for (int c = 1; c <= AnsiScreen::COLUMNS; c++)
                screen_under_comment.push_back(host_screen_cell(c, r));
        message_printf("%~", 7, 0);
        clear_screen();
    }
}

// The archive comment at the current position; returns whether the output area was
// prepared for it (the closing lines follow then).
bool show_archive_comment_at(int h)
{
    std::vector<uint8_t> text;
    // Old layout: a 16-bit length, then that many bytes. In a packed comment these begin with the
    // 16-bit unpacked size, so length 50 means 2 size bytes and 48 packed ones.
    if (archive_info.format == 1) {
        uint8_t l2[2];
        if (read_fully(h, l2, 2) < 2)
            return false;
        uint16_t length = load_le16(l2);
        std::vector<uint8_t> data(length);
        if (read_fully(h, data.data(), length) < long(length))
            return false;
        bool packed = archive_info.main_flags & MAIN_PACKED_COMMENT;
        if (packed && length < 2)
            return false;
        // From here on every return is true, failures included, because the caller has to put the
        // covered screen back.
        prepare_comment_area();
        if (packed && unpack_memory_short()) {
            message_box(gb("警告!!!"), gb("没有足够的内存用来释放文件的注释信息"), 4);
            return true;
        }
        if (packed) {
            uint16_t unp_size = load_le16(data.data());
            // Only the packed bytes are enciphered, the size word is not. The keystream starts
            // from the fixed key for each comment, so a fresh CipherState is needed every time.
            CipherState cs;
            SetOldCommentKeys(cs);
            OldCipher(cs, data.data() + 2, length - 2u, 0);
            text = unpack_comment(data.data() + 2, length - 2u, unp_size, false);
        } else {
            text = std::move(data);
        }
        display_comment_text(text.data(), text.size());
        return true;
    }
    int64_t pos = seek_or_die(h, 0, SEEK_CUR);
    // The main header starts 7 bytes after sfx_offset, and the comment is a block nested inside
    // it, so nothing may reach past this end. With main_head_size 60 and the search starting at
    // offset 20, 47 bytes are left for nested blocks.
    int64_t end = int64_t(archive_info.sfx_offset) + 7 + archive_info.main_head_size;
    uint8_t head[13];
    for (;;) {
        if (end - pos < 7)
            return false;
        seek_or_die(h, pos, SEEK_SET);
        // Asks for a full 13-byte comment header but never for bytes past end, since a shorter
        // block of another type may be the last one; 7 bytes are enough for its type and size.
        long n = read_fully(h, head, size_t(std::min<int64_t>(13, end - pos)));
        if (n < 7)
            return false;
        uint16_t size = load_le16(head + 5);
        if (head[2] == BLOCK_COMMENT)
            break;
        // A size below 7 could not even cover the block's own header, and a size of 0 would keep
        // pos in place and loop forever.
        if (size < 7 || pos + size > end)
            return false;
        pos += size;
    }
    uint16_t size = load_le16(head + 5);
    // The lower bound also keeps size - 13 from wrapping when the data size is computed below.
    bool sound = size >= 13 && pos + size <= end;
    if (sound)
        sound = uint16_t(~checksum(0xFFFFFFFFu, head + 2, 11, CHECKSUM_CRC32)) == load_le16(head);
    if (!sound) {
        beep(1);
        message_box(gb("错 误"), gb("注释文件头部已经损坏!"), 4);
        return false;
    }
    prepare_comment_area();
    uint16_t unp_size = load_le16(head + 7);
    uint8_t unp_ver = head[9], method = head[10];
    size_t data_size = size - 13u;
    if (method != 0x30 && unpack_memory_short()) {
        message_box(gb("警告!!!"), gb("没有足够的内存用来释放文件的注释信息"), 4);
        return true;
    }
    // Method 0x30 means stored and needs no decoder, so the version matters only for the others.
    // An unsupported one returns without a message and leaves comment_recorded false.
    if (method != 0x30 && (unp_ver < 15 || unp_ver > 20 || method > 0x35))
        return true;
    std::vector<uint8_t> data(data_size);
    // The header read stopped at pos + 13, so the data follows at the current position without a
    // seek.
    if (read_fully(h, data.data(), data_size) < long(data_size))
        return true;
    bool right;
    if (method != 0x30) {
        // Version 15 goes to the older decoder, 16 to 20 to the newer one.
        text = unpack_comment(data.data(), data_size, unp_size, unp_ver > 15);
        right = text.size() == unp_size;
    } else {
        text = std::move(data);
        right = text.size() == unp_size;
    }
    if (!right || text_crc16(text) != load_le16(head + 11)) {
        comment_damaged(gb("文件注释被损坏"), gb("文件注释被损坏 - 忽略过!"));
        return true;
    }
    display_comment_text(text.data(), text.size());
    return true;
}

}  // namespace

bool unpack_memory_short() { return memory_unpack_short(); }
bool comment_memory_short() { return memory_comment_short(); }

void show_archive_comment()
{
    if (!archive_info.has_comment)
        return;
    int h = archive_info.handle;
    int64_t saved = seek_or_die(h, 0, SEEK_CUR);
    // In format 2 the nested blocks begin 13 bytes into the main header, which itself starts at 7,
    // hence 20; in the other layout the comment's length word comes directly at 7.
    seek_or_die(h, int64_t(archive_info.sfx_offset) + (archive_info.format == 2 ? 20 : 7), SEEK_SET);
    bool prepared = show_archive_comment_at(h);
    if (prepared && !std_output_mode() && !options.no_comments) {
        // With more archives to go the command goes on by itself after a short pause.
        message_printf(gb("%~%`%^请您按任意键 "), 7, 0, 1, 0);
        // With several archives the left side is true and the first wait is skipped. With one, a
        // non-zero result from wait_for_key passes over the notice and goes straight to restoring
        // the screen.
        if (archive_names_found() > 1 || wait_for_key(9300) == 0) {
            message_printf(gb("%~%`%^ 操作将继续进行下去啦"), 7, 0, 1, 0);
            wait_for_key(700);
        }
        size_t i = 0;
        // The test of i keeps the index inside the saved cells should screen_rows have grown since
        // they were taken.
        for (int r = 1; r <= screen_rows; r++)
            for (int c = 1; c <= AnsiScreen::COLUMNS && i < screen_under_comment.size(); c++)
                host_screen_set_cell(c, r, screen_under_comment[i++]);
        screen_under_comment.clear();
        ui_refresh();
    }
    // Reached whether or not a comment was found, so the caller's archive position survives the
    // failed searches as well.
    seek_or_die(h, saved, SEEK_SET);
}

// Prints the comment nested in the current file header and restores the archive position on every
// path that moved it. It does not go through display_comment_text: nothing is recorded, a Ctrl-Z
// does not end the text, and ANSI sequences appear as glyphs instead of being drawn.
void show_file_comment()
{
    if (!(archive_info.file.head_flags & FILE_COMMENT) || options.no_comments)
        return;
    int h = archive_info.handle;
    int64_t saved = seek_or_die(h, 0, SEEK_CUR);
    message_printf("\n");
    int64_t start = archive_info.block_start;
    int64_t end = start + archive_info.file.head_size;
    if (archive_info.format == 1) {
        // The length word follows the 21 fixed header bytes and the name: a header at 100 with a
        // 12-byte name has it at 133. Length word and text must both end within the header,
        // otherwise nothing is printed.
        int64_t pos = start + 21 + archive_info.file.name_size;
        uint8_t l2[2];
        seek_or_die(h, pos, SEEK_SET);
        if (pos + 2 <= end && read_fully(h, l2, 2) == 2) {
            uint16_t length = load_le16(l2);
            std::vector<uint8_t> text(length);
            if (pos + 2 + length <= end && read_fully(h, text.data(), length) == long(length))
                print_outside_text(console_form(text.data(), text.size()));
        }
        seek_or_die(h, saved, SEEK_SET);
        return;
    }
    int64_t pos = start + 32 + archive_info.file.name_size;
    uint8_t head[13];
    for (;;) {
        if (end - pos < 7) {
            seek_or_die(h, saved, SEEK_SET);
            return;
        }
        seek_or_die(h, pos, SEEK_SET);
        long n = read_fully(h, head, size_t(std::min<int64_t>(13, end - pos)));
        uint16_t size = load_le16(head + 5);
        // After a short read the bytes in head may be left from the previous block, so both this
        // condition and the next test n before relying on them.
        if (n >= 7 && head[2] == BLOCK_COMMENT)
            break;
        if (n < 7 || size < 7 || pos + size > end) {
            seek_or_die(h, saved, SEEK_SET);
            return;
        }
        pos += size;
    }
    uint16_t size = load_le16(head + 5);
    if (size < 13 || pos + size > end ||
        uint16_t(~checksum(0xFFFFFFFFu, head + 2, 11, CHECKSUM_CRC32)) != load_le16(head)) {
        message_printf(gb("%#w\n注释文件的头部被损坏 -- 忽略过!"));
    } else if (head[9] >= 15 && head[9] <= 20 && head[10] <= 0x30) {
        // Only stored text gets here (method at most 0x30, version 15 to 20); a packed file
        // comment is passed over without a message. A block of size 63 holds 50 bytes of text, and
        // the header's size word must say 50 too.
        std::vector<uint8_t> text(size - 13u);
        bool right = read_fully(h, text.data(), text.size()) == long(text.size()) &&
                     text.size() == load_le16(head + 7) && text_crc16(text) == load_le16(head + 11);
        if (right) {
            print_outside_text(console_form(text.data(), text.size()));
        } else {
            message_printf(gb("%#w\n文件注释已经被损坏 -- 忽略过!"));
            log_error(1, gb("文件注释已经被损坏!"));
        }
    }
    seek_or_die(h, saved, SEEK_SET);
}

// Shows the archive comment and, given a target, writes the recorded bytes to it. It works with
// comment display switched off as well, since recording does not depend on that option.
void comment_write_command(const std::string& target)
{
    if (unpack_memory_short())
        fatal_exit(ERR_MEMORY, EXIT_MEMORY);
    if (!first_archive_name())
        return;
    int h = open_or_report(archive_name, OPEN_READ);
    if (h < 0) {
        raise_exit_status(EXIT_WARNING);
        return;
    }
    archive_info.handle = h;
    // The handle is registered in two places, and close_archive clears both; each return while the
    // archive is open has to go through it.
    handle_slots[SLOT_ARCHIVE] = h;
    auto close_archive = [&] {
        host_close(h);
        archive_info.handle = 0;
        handle_slots[SLOT_ARCHIVE] = 0;
    };
    if (identify_archive() == 0) {
        message_printf(gb("\n %-14s 不是 VEX 的压缩包!\n"), archive_name);
        raise_exit_status(EXIT_WARNING);
        close_archive();
        return;
    }
    // A damaged main header only raises the exit status; the comment is still tried, as it has
    // checks of its own.
    if (archive_info.main_damaged)
        raise_exit_status(EXIT_CRC);
    if (!archive_info.has_comment) {
        message_printf(gb("\n文件的注释不存在呀!"));
        raise_exit_status(EXIT_WARNING);
        close_archive();
        return;
    }
    // Cleared first so that a true value afterwards can only come from this archive's comment.
    comment_recorded = false;
    show_archive_comment();
    // The archive's identity is taken while its handle is still open; it is needed after the
    // close, to recognise a target that is the same file.
    HostFileInfo archive_file{};
    bool archive_known = host_handle_info(h, archive_file) == 0;
    close_archive();
    if (!comment_recorded) {
        // The comment was damaged or could not be unpacked: nothing to write.
        raise_exit_status(EXIT_CRC);
        return;
    }
    if (target.empty())
        return;
    if (target[0] == '*') {
        message_printf(gb("\n 指定的目标文件名字已经被修复了"));
        raise_exit_status(EXIT_WARNING);
        return;
    }
    std::string path = target;
    HostFileInfo target_file{};
    bool is_archive = archive_known && host_file_info(path, target_file) == 0 && same_file(archive_file, target_file);
    // When the target is the archive itself, create_output is not called at all, so the archive
    // cannot be overwritten by its own comment; -1 leads to the "cannot create" message.
    int out = is_archive ? -1 : create_output(path, ATTR_ARCHIVE, options.overwrite);
    // -2 ends the command quietly, without the message and warning status that other negative
    // results get.
    if (out == -2)
        return;
    if (out < 0) {
        message_printf(gb("\n 程序无法创建: %s"), path.c_str());
        raise_exit_status(EXIT_WARNING);
        return;
    }
    message_printf(gb("\n 写入文件注释,到: %s"), path.c_str());
    // An empty comment still leaves a file behind, of zero length.
    if (!recorded_comment.empty())
        write_or_die(out, recorded_comment.data(), recorded_comment.size());
    close_or_die(out);
}
