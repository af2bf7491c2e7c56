// The decoders behind the data channels: one decoder record per stream, held by its
// channel, chosen per file by the unpack version and the dictionary bits. The channel is
// the context of the decoders' read and write callbacks.
#include "commands/channels.h"
#include "frame/fatal.h"
#include "unpack/unpack15.h"
#include "unpack/unpack20.h"

#include <memory>

namespace {

ExtractChannel& channel_of(void* context) { return *static_cast<ExtractChannel*>(context); }

int read_channel(void* context, uint8_t* buffer, int maximum)
{
    return int(read_packed(channel_of(context), buffer, maximum));
}

// The decoders may hand out the last match whole: at most the unpacked size is written.
int write_channel(void* context, const uint8_t* buffer, int count)
{
    ExtractChannel& c = channel_of(context);
    uint32_t size = c.unpacked_size, done = c.written_total;
    uint32_t allowed = done < size ? size - done : 0;
    long n = uint32_t(count) < allowed ? count : long(allowed);
    if (n > 0)
        write_unpacked(c, buffer, n);
    // The output cap, or a reader of standard output that went away, stops the file.
    if ((c.output_cap && c.written_total >= c.output_cap) || c.reader_gone)
        c.output_aborted = true;
    if (c.output_aborted && c.decoder_abort)
        *c.decoder_abort = 1;
    return count;
}

} // namespace

void channel_begin_archive(ExtractChannel& c)
{
    c.unpack20.reset();
    c.unpack15.reset();
}

void channel_end_archive(ExtractChannel& c)
{
    if (c.unpack20)
        ReleaseUnpackHistory(*c.unpack20, false);
    c.unpack20.reset();
    c.unpack15.reset();
}

void start_stream_record(std::unique_ptr<Unpack20State>& record)
{
    auto fresh = std::make_unique<Unpack20State>();
    if (record) {
        // The window is cleared at the start (as far as decoding has written it: the count
        // goes with it) and the history pages are not read before the stream has written
        // them: both are kept, to spare their allocation.
        if (!record->own_window.empty()) {
            fresh->own_window = std::move(record->own_window);
            fresh->window = fresh->own_window.data();
            fresh->own_window_used = record->own_window_used;
        }
        if (record->history_ready) {
            fresh->pages = std::move(record->pages);
            fresh->history_ready = true;
        }
    }
    record = std::move(fresh);
}

void start_stream_record(std::unique_ptr<Unpack15Stream>& record)
{
    record = std::make_unique<Unpack15Stream>();
}

void unpack_file(ExtractChannel& c, uint8_t unp_ver, bool solid, bool large_dictionary)
{
    if (unp_ver <= 15) {
        // A record that has not decoded a file yet always starts fresh.
        bool continue_stream = solid && c.unpack15 && c.unpack15->started;
        if (!continue_stream)
            start_stream_record(c.unpack15);
        Unpack15Stream& s = *c.unpack15;
        s.state.RemainingOutput = c.unpacked_size;
        s.state.UnpackSuspended = 0;
        s.state.UnpackAborted = 0;
        c.decoder_abort = &s.state.UnpackAborted;
        Unpack15(s.window.data(), s.state, read_channel, write_channel, &c, continue_stream ? 1 : 0);
        s.started = true;
        c.decoder_abort = nullptr;
        c.remaining_output = s.state.RemainingOutput;
        return;
    }
    if (!c.unpack20 || !solid)
        start_stream_record(c.unpack20);
    UnpackIo io;
    io.read = read_channel;
    io.write = write_channel;
    io.context = &c;
    io.RemainingOutput = c.unpacked_size;
    io.UnpackSuspended = 0;
    io.UnpackAborted = 0;
    c.decoder_abort = &io.UnpackAborted;
    UnpackStatus s = large_dictionary ? Unpack20Paged(*c.unpack20, io, solid) : Unpack20Compact(*c.unpack20, io, solid);
    c.remaining_output = io.RemainingOutput;
    c.decoder_abort = nullptr;
    if (s == UnpackStatus::ReadFailed)
        fatal_exit(ERR_READ, EXIT_FATAL);
    if (s == UnpackStatus::WriteFailed)
        fatal_exit(ERR_WRITE, EXIT_WRITE);
}
