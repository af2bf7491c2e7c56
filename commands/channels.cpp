// The data channels: packed bytes in across the parts of a file, deciphered; unpacked bytes
// out, counted and checksummed; the decoder of stored files.
#include "commands/channels.h"
#include "archive/checksum.h"
#include "frame/fatal.h"
#include "frame/files.h"
#include "host/host.h"
#include "services/crypt.h"
#include "services/progress.h"

#include <cerrno>

void channel_begin_file(ExtractChannel& c, int source, uint32_t pack_size, uint32_t unp_size, int crc_kind)
{
    c.source = source;
    c.unpacked_size = unp_size;
    c.remaining_packed = pack_size;
    c.remaining_output = unp_size;
    c.crc_kind = crc_kind;
    c.crc = crc_kind == CHECKSUM_OLD ? 0 : 0xFFFFFFFFu;
    c.read_total = c.written_total = 0;
    c.extra_packed = 0;
    c.output_aborted = false;
    c.reader_gone = false;
    c.volume_missing = false;
}

void channel_set_cipher(ExtractChannel& c, int generation, const char* password)
{
    c.cipher = generation;
    if (generation) {
        SetPasswordKeys(c.cipher_state, password);
        c.cipher_state.CipherMode = uint16_t(generation);
    }
}

bool channel_next_part(ExtractChannel& c)
{
    if (c.next_part && c.next_part(c, c.next_part_context))
        return true;
    c.volume_missing = true;
    c.source = -1;
    c.continued = false;
    return false;
}

void channel_reach_last_part(ExtractChannel& c)
{
    while (c.continued && !c.volume_missing && !c.reader_gone && channel_next_part(c)) {
    }
}

// The parts of a file in consecutive volumes form one stream: a read goes on in the next
// part where one ends, so the decoders and the cipher (whose blocks may straddle a volume
// change) see the same bytes in the same reads as from a single archive. Only the end of
// the file's data, or of a volume cut short, gives fewer bytes than asked.
long read_packed(ExtractChannel& c, uint8_t* buffer, long count)
{
    long delivered = 0;
    for (;;) {
        while (c.remaining_packed == 0 && c.continued && c.source != -1)
            if (!channel_next_part(c))
                break;
        if (delivered >= count || c.remaining_packed == 0 || c.source == -1)
            break;
        uint32_t n = uint32_t(count - delivered);
        if (c.remaining_packed < n)
            n = c.remaining_packed;
        long r = read_or_die(c.source, buffer + delivered, n);
        c.read_total += uint64_t(r);
        delivered += r;
        c.remaining_packed -= uint32_t(r);
        if (uint32_t(r) < n)
            break;  // the volume ends early
    }
    if (delivered > 0 && c.cipher)
        decipher_packed(c.cipher_state, buffer, size_t(delivered));
    return delivered;
}

long write_unpacked(ExtractChannel& c, const uint8_t* buffer, long count)
{
    if (count <= 0)
        return count;
    if (!c.no_output && !c.reader_gone) {
        long w;
        if (c.destination == 1) {
            w = host_stdout_write_raw(buffer, size_t(count));
            if (w < 0 && errno == EPIPE) {
                // The reader of standard output went away: stop quietly.
                c.reader_gone = true;
                c.remaining_output = 0;
                w = count;
            } else if (w < 0) {
                fatal_exit(ERR_WRITE, EXIT_WRITE);
            }
        } else {
            w = host_write(c.destination, buffer, size_t(count));
        }
        if ((c.strict_write || c.destination != 1) && w != count)
            fatal_exit(ERR_WRITE, EXIT_WRITE);
    }
    c.written_total += uint32_t(count);
    if (!c.no_checksum)
        c.crc = checksum(c.crc, buffer, size_t(count), c.crc_kind);
    if (c.show_progress)
        show_extract_progress(c.written_total, c.unpacked_size);
    if (c.on_written && c.on_written(c.on_written_context, c.written_total))
        c.output_aborted = true;
    return count;
}

void copy_stored(ExtractChannel& c)
{
    uint8_t buffer[8192 + 16];  // room for a whole last cipher block
    for (;;) {
        long n = read_packed(c, buffer, 8192);
        if (n <= 0)
            break;
        if (c.remaining_output < uint32_t(n))
            n = long(c.remaining_output);
        write_unpacked(c, buffer, n);
        c.remaining_output -= uint32_t(n);
        if (c.output_aborted || c.reader_gone)
            break;
    }
}
