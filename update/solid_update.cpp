// The update of a solid archive (see solid_update.h): the old stream decoded, checked and
// either continued (append) or packed again file by file (recompress).
//
// The decoders run over one packed-data reader and one write channel of this file:
//
//   test mode     the decoded bytes only go into the output CRC (decode_solid_until); in
//                 append mode the 2.0 decoder's window is the compressor's window, so that
//                 after the last old file the window holds the old data where the
//                 compressor goes on
//   capture mode  each flush of the decoder records where its one or two pieces lie in
//                 the decoder's window and suspends the decoder; the compressor's read
//                 channel (decoder mode) copies from the pieces and resumes the decoder
//                 when they are used up, so the read sizes of the compressor follow the
//                 flushes exactly
//
// A stored old file (method "0") leaves the decoders alone; it is read in pieces of 8192
// bytes. No piece ever passes the file's unpacked size, although a decoder may hand out a
// last match whole.
#include "update/solid_update.h"
#include "archive/checksum.h"
#include "archive/state.h"
#include "frame/fatal.h"
#include "frame/memory.h"
#include "frame/files.h"
#include "frame/log.h"
#include "frame/state.h"
#include "host/host.h"
#include "services/progress.h"
#include "pack/block_coder.h"
#include "pack/match_finder.h"
#include "ui/message.h"
#include "ui/toolkit.h"
#include "update/update.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

constexpr uint32_t STORED_PIECE_SIZE = 8192;

SolidUpdate& update_of(void* context) { return *static_cast<SolidUpdate*>(context); }

bool no_data_entry(const FileHeader& f) { return (f.attr & 0x18) != 0; }

// ---- The packed-data reader and the write channel -----------------------------------

// Up to maximum packed bytes of the old file, never past its packed size.
int read_old_packed(void* context, uint8_t* buffer, int maximum)
{
    SolidUpdate& s = update_of(context);
    uint32_t n = std::min<uint32_t>(uint32_t(maximum), s.packed_left);
    if (n == 0)
        return 0;
    long got = host_read(s.old, buffer, n);
    if (got < 0)
        fatal_exit(ERR_READ, EXIT_FATAL);
    s.packed_left -= uint32_t(got);
    return int(got);
}

// The decoded bytes, cut at the unpacked size: into the output CRC (test mode) or recorded
// as a piece for the compressor, which then gets its turn (capture mode).
void take_output(SolidUpdate& s, const uint8_t* buffer, int count, uint16_t& suspended)
{
    uint32_t allowed = s.output_total < s.unpacked_size ? s.unpacked_size - s.output_total : 0;
    uint32_t n = std::min<uint32_t>(uint32_t(count > 0 ? count : 0), allowed);
    s.output_total += n;
    if (!s.capture) {
        s.output_crc = checksum(s.output_crc, buffer, n, CHECKSUM_CRC32);
        return;
    }
    suspended = 1;
    if (n > 0 && s.piece_count < 2)
        s.pieces[s.piece_count++] = CapturedPiece{buffer, n};
}

int write_decoded20(void* context, const uint8_t* buffer, int count)
{
    SolidUpdate& s = update_of(context);
    take_output(s, buffer, count, s.io.UnpackSuspended);
    return count;
}

int write_decoded15(void* context, const uint8_t* buffer, int count)
{
    SolidUpdate& s = update_of(context);
    take_output(s, buffer, count, s.unpack15->state.UnpackSuspended);
    return count;
}

// ---- Decoding one old file ----------------------------------------------------------

Unpack20State& decoder20(SolidUpdate& s)
{
    if (!s.unpack20) {
        s.unpack20 = std::make_unique<Unpack20State>();
        // Append mode decodes into the compressor's window (the window stays zeroed until
        // the first file, which clears it anyway).
        if (!s.recompress)
            s.unpack20->window = s.writer->z->window.data();
    }
    return *s.unpack20;
}

SolidUnpack15& decoder15(SolidUpdate& s)
{
    if (!s.unpack15)
        s.unpack15 = std::make_unique<SolidUnpack15>();
    return *s.unpack15;
}

// The old file of archive_info.file, its packed data at the old archive's position, set
// up for decoding: limits, CRC, the decoder's solid flag for a 2.0 file, and the 1.5 rule
// (the stream goes on after any earlier file of this command).
void begin_old_file(SolidUpdate& s, bool capture)
{
    const FileHeader& f = archive_info.file;
    s.packed_left = f.pack_size;
    s.unpacked_size = f.unp_size;
    s.output_total = 0;
    s.output_crc = 0xFFFFFFFFu;
    s.unp_ver = f.unp_ver;
    s.stored = f.method == '0';
    s.capture = capture;
    s.decoder_started = false;
    s.decoder_done = false;
    s.piece_count = 0;
    s.stored_piece.clear();
    if (s.unp_ver > 15)
        s.decoder_solid = (f.head_flags & FILE_SOLID) ? 1 : 0;
    s.decode_solid = s.unp_ver > 15 ? s.decoder_solid != 0 : s.files_decoded > 0 && decoder15(s).started;
}

// The decoder of the file runs once: to its end in test mode, to its next flush in capture
// mode. Returns whether the file is over for the decoder.
bool run_decoder(SolidUpdate& s)
{
    if (s.unp_ver <= 15) {
        SolidUnpack15& d = decoder15(s);
        if (!s.decoder_started) {
            d.state.RemainingOutput = s.unpacked_size;
            d.state.UnpackSuspended = 0;
            d.state.UnpackAborted = 0;
        }
        s.decoder_started = true;
        d.started = true;
        Unpack15(d.window.data(), d.state, read_old_packed, write_decoded15, &s, s.decode_solid ? 1 : 0);
        bool suspended = d.state.UnpackSuspended && d.state.RemainingOutput > 0;
        if (!suspended)
            d.state.UnpackSuspended = 0;
        return !suspended;
    }
    Unpack20State& d = decoder20(s);
    if (!s.decoder_started) {
        s.io = UnpackIo{};
        s.io.read = read_old_packed;
        s.io.write = write_decoded20;
        s.io.context = &s;
        s.io.RemainingOutput = s.unpacked_size;
    }
    s.decoder_started = true;
    s.decoded_2_0 = true;
    UnpackStatus st = Unpack20Compact(d, s.io, s.decode_solid);
    if (st == UnpackStatus::ReadFailed)
        fatal_exit(ERR_READ, EXIT_FATAL);
    if (st == UnpackStatus::Suspended)
        return false;
    s.io.UnpackSuspended = 0;
    return true;
}

// A stored file's next piece of at most 8192 bytes, into the output CRC (test mode) or
// ready for the compressor. Returns its size (0: the file is over).
uint32_t next_stored_piece(SolidUpdate& s)
{
    uint32_t allowed = s.output_total < s.unpacked_size ? s.unpacked_size - s.output_total : 0;
    uint32_t n = std::min({STORED_PIECE_SIZE, s.packed_left, allowed});
    s.stored_piece.resize(STORED_PIECE_SIZE);
    uint32_t got = n > 0 ? uint32_t(read_old_packed(&s, s.stored_piece.data(), int(n))) : 0;
    s.output_total += got;
    if (!s.capture)
        s.output_crc = checksum(s.output_crc, s.stored_piece.data(), got, CHECKSUM_CRC32);
    else if (got > 0)
        s.pieces[s.piece_count++] = CapturedPiece{s.stored_piece.data(), got};
    return got;
}

// The end of an old file: the solid state for the next one.
void end_old_file(SolidUpdate& s)
{
    s.files_decoded++;
    if (s.unp_ver <= 15)
        s.decoder_solid = 1;
    s.capture = false;
    s.piece_count = 0;
}

[[noreturn]] void crc_failure()
{
    message_printf(gb("%#w\n %s:%s  CRC 错误  "), archive_name, archive_info.name);
    snprintf(log_current_file, sizeof log_current_file, "%s", archive_info.name);
    log_error(3, gb("CRC 失败了"));
    beep(1);
    fatal_exit(ERR_NONE, EXIT_CRC);
}

// The count of the heading just printed, at the column where the heading ended.
void show_counter(SolidUpdate& s, uint32_t count)
{
    message_printf(gb("%wf%`%5d\b\b\b\b\b"), s.counter_column, s.counter_row, int(count));
}

void show_heading(SolidUpdate& s, const char* heading)
{
    message_printf(heading);
    s.counter_column = where_x();
    s.counter_row = cursor_row();
}

// ---- The compressor's read channel in decoder mode ----------------------------------

// Bytes of one piece only; the decoder runs again when the pieces are used up, until it
// has finished the file.
int read_decoded(void* context, uint8_t* buffer, uint16_t maximum)
{
    SolidUpdate& s = update_of(context);
    for (;;) {
        for (int i = 0; i < s.piece_count; i++) {
            CapturedPiece& p = s.pieces[i];
            if (p.left == 0)
                continue;
            uint32_t n = std::min<uint32_t>(p.left, maximum);
            memcpy(buffer, p.bytes, n);
            p.bytes += n;
            p.left -= n;
            return int(n);
        }
        if (s.decoder_done)
            return 0;
        s.piece_count = 0;
        if (s.stored) {
            if (next_stored_piece(s) == 0)
                s.decoder_done = true;
            continue;
        }
        s.decoder_done = run_decoder(s);
        // A run that brought nothing new ends the file here (its CRC then fails).
        bool fresh = false;
        for (int i = 0; i < s.piece_count; i++)
            fresh |= s.pieces[i].left > 0;
        if (!fresh)
            s.decoder_done = true;
    }
}

// ---- Refusals -----------------------------------------------------------------------

[[noreturn]] void refuse_dictionary()
{
    message_printf(gb("%wf%#w\n 这个 VEX 版本不能更新紧密压缩包              \n 由于字典长度大于64K字节            "));
    fatal_exit(ERR_NONE, EXIT_FATAL);
}

} // namespace

void begin_solid_update(SolidUpdate& s, ArchiveWriter& writer, bool recompress)
{
    s.on = true;
    s.recompress = recompress;
    s.writer = &writer;
    s.old = writer.old;
    s.decode_pos = archive_info.sfx_offset;
}

void prepare_solid_update(SolidUpdate& s)
{
    if (s.recompress) {
        if (memory_solid_short()) {
            message_box(gb("错 误"), gb("没有足够的内存用于更新紧密压缩包          "), 4);
            fatal_exit(ERR_NONE, EXIT_MEMORY);
        }
        progress_add_total(s.kept_total);
    }
    if (options.password[0]) {
        message_box(gb("错 误"), gb(" 无法更新带有口令的紧密压缩包中的文件     "), 4);
        fatal_exit(ERR_NONE, EXIT_USER);
    }
    if (s.writer->settings.level == 0)
        s.writer->settings.level = 1;
    s.decode_pos = archive_info.sfx_offset;
}

void check_solid_entry(SolidUpdate&)
{
    const FileHeader& f = archive_info.file;
    if (f.head_flags & FILE_ENCRYPTED) {
        message_printf(gb("%wf%#w\n %s: 已被加密 "), archive_info.name);
        message_printf(gb("%wf%#w\n 不能修改,因为这个紧密压缩包已经被加密了.              "));
        fatal_exit(ERR_NONE, EXIT_USER);
    }
    if (f.unp_ver < 13 || f.unp_ver > 20) {
        message_printf(gb("%wf%#w\n %s: 不知道的方式  "), archive_info.name);
        fatal_exit(ERR_NONE, EXIT_FATAL);
    }
    uint16_t dictionary = f.head_flags & FILE_DICT_MASK;
    bool directory = f.attr & 0x10;
    if (dictionary != 0 && !(dictionary == FILE_DIRECTORY && directory))
        refuse_dictionary();
    if (!no_data_entry(f) && (f.method < '0' || f.method > '5')) {
        message_printf(gb("%wf%#w\n %s: 不知道的方式  "), archive_info.name);
        fatal_exit(ERR_NONE, EXIT_FATAL);
    }
}

void decode_solid_until(SolidUpdate& s, uint32_t limit)
{
    int h = s.old;
    uint32_t counter = 0;
    seek_or_die(h, s.decode_pos, SEEK_SET);
    for (;;) {
        check_user_break();
        if (read_block(BLOCK_FILE) <= 0)
            break;
        uint32_t start = archive_info.block_start;
        if (start >= limit) {
            seek_or_die(h, start, SEEK_SET);
            break;
        }
        if (counter == 0) {
            show_heading(s, gb("%wf\n 正在检测分析被压缩的文件: "));
            s.files_recompressed = 0;
        }
        show_counter(s, ++counter);
        s.files_analysed++;
        const FileHeader& f = archive_info.file;
        uint32_t next = archive_info.next_block;
        s.decode_pos = next;
        if (no_data_entry(f)) {
            seek_or_die(h, next, SEEK_SET);
            continue;
        }
        seek_or_die(h, int64_t(next) - f.pack_size, SEEK_SET);
        check_solid_entry(s);
        begin_old_file(s, false);
        if (s.stored) {
            while (next_stored_piece(s) > 0) {
            }
        } else {
            run_decoder(s);
        }
        end_old_file(s);
        if (~f.file_crc != s.output_crc || s.output_total != f.unp_size)
            crc_failure();
        seek_or_die(h, next, SEEK_SET);
    }
    s.decode_pos = uint32_t(seek_or_die(h, 0, SEEK_CUR));
}

void recompress_kept_file(SolidUpdate& s, uint32_t position)
{
    ArchiveWriter& w = *s.writer;
    decode_solid_until(s, position);
    check_user_break();
    seek_or_die(s.old, position, SEEK_SET);
    if (read_block(BLOCK_FILE) <= 0 || archive_info.block_start != position)
        fatal_exit(ERR_DAMAGED, EXIT_CRC);
    const FileHeader old = archive_info.file;
    const std::string name = archive_info.stored_name;
    uint32_t next = archive_info.next_block;
    if (s.files_recompressed == 0)
        show_heading(s, gb("%wf\n 正在压缩压缩包中的文件为: "));
    show_counter(s, ++s.files_recompressed);
    check_solid_entry(s);
    if (no_data_entry(old)) {
        copy_kept_file(w, position);
        s.decode_pos = next;
        return;
    }
    seek_or_die(s.old, int64_t(next) - old.pack_size, SEEK_SET);
    begin_old_file(s, true);
    s.decode_pos = next;

    // The header keeps name, date and time, attributes, method and its file comment (the
    // bytes after the name); its other flags are those of a file of the new stream. Packed
    // size, CRC, host and version come when the data is complete. A stored file is packed
    // at level 1.
    FileHeader h = old;
    h.head_flags = uint16_t(FLAG_ADD_SIZE | (old.head_flags & FILE_COMMENT) | (w.solid_next ? FILE_SOLID : 0));
    unsigned level = old.method == '0' ? 1u : unsigned(old.method - '0');
    h.method = uint8_t('0' + level);
    w.old_after_name = position + 32u + old.name_size;
    w.decoder_read = read_decoded;
    w.decoder_context = &s;
    repack_kept_file(w, h, name.c_str(), SEARCH_DEPTH[level]);
    w.decoder_read = nullptr;
    w.decoder_context = nullptr;
    if (s.unp_ver <= 15 && !s.stored)
        decoder15(s).state.UnpackSuspended = 0;
    s.io.UnpackSuspended = 0;
    end_old_file(s);
    if (~old.file_crc != w.crc || s.output_total != old.unp_size) {
        archive_info.file = old;
        crc_failure();
    }
}

void prime_solid_stream(SolidUpdate& s)
{
    ArchiveWriter& w = *s.writer;
    int64_t saved = seek_or_die(s.old, 0, SEEK_CUR);
    s.decode_pos = archive_info.sfx_offset;
    decode_solid_until(s, uint32_t(saved));
    seek_or_die(s.old, saved, SEEK_SET);
    // Only a stream the 2.0 decoder holds can go on; old files that are all stored leave
    // nothing to continue, and the next file starts a stream of its own.
    w.solid_next = s.decoded_2_0;
    if (!s.decoded_2_0)
        return;
    Compressor& z = *w.z;
    const Unpack20State& d = *s.unpack20;
    z.window_holds_data = z.window_holds_data || d.window_holds_data;
    z.decoder_wrapped = z.decoder_wrapped || d.window_wrapped;
    z.resume_position = d.flush_pos;
    load_previous_tables(z.coder, d.PreviousLengths.data(), d.audio_flag != 0, d.current_channel);
    load_audio_state(z.audio, d.channels, d.current_channel, d.channel_delta, d.channel_count);
    rebuild_match_finder(z, z.hash_mask);
}
