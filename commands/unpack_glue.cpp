// The decoders behind the data channels: one decoder record per archive, chosen per file
// by the unpack version and the dictionary bits.
#include "commands/channels.h"
#include "archive/state.h"
#include "commands/state.h"
#include "frame/fatal.h"
#include "frame/state.h"
#include "services/crypt.h"
#include "unpack/unpack15.h"
#include "unpack/unpack20.h"

#include <memory>
#include <vector>

uint32_t unpack_output_cap = 0;

namespace {

std::unique_ptr<Unpack20State> state20;
CipherState channel_cipher;
// The 1.5 decoder's record and the window it keeps from file to file of a solid archive.
struct Old15 {
    Unpack15State state;
    std::vector<uint8_t> window = std::vector<uint8_t>(UNPACK15_WINDOW_SIZE);
    bool started = false;
};
std::unique_ptr<Old15> state15;

int read_channel(void*, uint8_t* buffer, int maximum) { return int(read_packed(buffer, maximum)); }

// The abort flag of the decoder in use, through which a stopped file (the output cap, the
// viewer left) stops it.
uint16_t* abort_flag_of_decoder = nullptr;

// The decoders may hand out the last match whole: at most the unpacked size is written.
int write_channel(void*, const uint8_t* buffer, int count)
{
    uint32_t size = archive_info.file.unp_size, done = data_channel.written_total;
    uint32_t allowed = done < size ? size - done : 0;
    long n = uint32_t(count) < allowed ? count : long(allowed);
    if (n > 0)
        write_unpacked(buffer, n);
    // The output cap, or a reader of P that went away, stops the file.
    if ((unpack_output_cap && data_channel.written_total >= unpack_output_cap) || data_channel.reader_gone)
        data_channel.output_aborted = true;
    if (data_channel.output_aborted && abort_flag_of_decoder)
        *abort_flag_of_decoder = 1;
    return count;
}

} // namespace

void unpack_begin_archive()
{
    state20.reset();
    state15.reset();
}

void unpack_end_archive()
{
    if (state20)
        ReleaseUnpackHistory(*state20, false);
    state20.reset();
    state15.reset();
}

void unpack_file(bool solid, bool large_dictionary)
{
    if (archive_info.file.unp_ver <= 15) {
        if (!state15)
            state15 = std::make_unique<Old15>();
        // A record that has not decoded a file yet always starts fresh.
        bool continue_stream = solid && state15->started;
        state15->state.RemainingOutput = archive_info.file.unp_size;
        state15->state.UnpackSuspended = 0;
        state15->state.UnpackAborted = 0;
        abort_flag_of_decoder = &state15->state.UnpackAborted;
        Unpack15(state15->window.data(), state15->state, read_channel, write_channel, nullptr,
                 continue_stream ? 1 : 0);
        state15->started = true;
        abort_flag_of_decoder = nullptr;
        data_channel.remaining_output = state15->state.RemainingOutput;
        return;
    }
    if (!state20)
        state20 = std::make_unique<Unpack20State>();
    UnpackIo io;
    io.read = read_channel;
    io.write = write_channel;
    io.RemainingOutput = archive_info.file.unp_size;
    io.UnpackSuspended = 0;
    io.UnpackAborted = 0;
    abort_flag_of_decoder = &io.UnpackAborted;
    UnpackStatus s = large_dictionary ? Unpack20Paged(*state20, io, solid) : Unpack20Compact(*state20, io, solid);
    data_channel.remaining_output = io.RemainingOutput;
    abort_flag_of_decoder = nullptr;
    if (s == UnpackStatus::ReadFailed)
        fatal_exit(ERR_READ, EXIT_FATAL);
    if (s == UnpackStatus::WriteFailed)
        fatal_exit(ERR_WRITE, EXIT_WRITE);
}

void channel_set_cipher(int generation)
{
    SetPasswordKeys(channel_cipher, options.password);
    channel_cipher.CipherMode = uint16_t(generation);
}

void channel_decrypt(uint8_t* buffer, long count) { decipher_packed(channel_cipher, buffer, size_t(count)); }
