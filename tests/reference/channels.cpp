/*
 * Feeds an in-memory packed vector to the unpacker and gathers what it writes. The constructor
 * puts both callbacks and the object's own address into io, so a copied object would still lead
 * back to the first. start() loads a file, and unpack_file runs one decode on fresh channels.
 */
#include "channels.h"

#include <algorithm>
#include <cstring>

namespace testing_unpack {
namespace {

int read_memory(void* context, uint8_t* buffer, int maximum)
{
    auto& c = *static_cast<MemoryChannels*>(context);
    // A count of 2 lets two reads through and fails the later ones, since it then stays at zero; a
    // negative count never fails.
    if (c.fail_read_after == 0) return -1;
    if (c.fail_read_after > 0) c.fail_read_after--;
    size_t n = std::min<size_t>({size_t(maximum), size_t(c.read_chunk), c.packed.size() - c.read_at});
    if (n) std::memcpy(buffer, c.packed.data() + c.read_at, n);
    c.read_at += n;
    return int(n);
}

int write_memory(void* context, const uint8_t* buffer, int count)
{
    auto& c = *static_cast<MemoryChannels*>(context);
    if (c.fail_write_after == 0) return -1;
    if (c.fail_write_after > 0) c.fail_write_after--;
    c.out.insert(c.out.end(), buffer, buffer + count);
    c.write_sizes.push_back(size_t(count));
    c.pieces.push_back(buffer);
    if (c.capture) c.io.UnpackSuspended = 1;
    // The decrement comes after the test, so 0 aborts on this very write and the resulting -1
    // turns the hook off.
    if (c.abort_after >= 0 && c.abort_after-- == 0) c.io.UnpackAborted = 1;
    return count;
}

} // namespace

MemoryChannels::MemoryChannels()
{
    io.read = read_memory;
    io.write = write_memory;
    io.context = this;
}

void MemoryChannels::start(std::vector<uint8_t> data, uint32_t unp_size)
{
    packed = std::move(data);
    read_at = 0;
    io.RemainingOutput = unp_size;
    io.UnpackSuspended = 0;
    io.UnpackAborted = 0;
}

std::vector<uint8_t> unpack_file(Unpack20State& st, bool paged, bool solid, uint32_t unp_size,
                                 const std::vector<uint8_t>& packed, UnpackStatus* status)
{
    MemoryChannels ch;
    ch.start(packed, unp_size);
    UnpackStatus s = paged ? Unpack20Paged(st, ch.io, solid) : Unpack20Compact(st, ch.io, solid);
    if (status) *status = s;
    return std::move(ch.out);
}

} // namespace testing_unpack
