// The finishing step: the authenticity block, then the recovery record.
#include "update/finish.h"
#include "archive/archive.h"
#include "frame/fatal.h"
#include "frame/files.h"
#include "frame/state.h"
#include "host/bytes.h"
#include "host/host.h"
#include "pack/pack_codec.h"
#include "services/authenticity.h"
#include "services/crypt.h"
#include "services/recovery.h"
#include "ui/message.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// The packed form of the data: a fresh stream (zero window, fresh tables) at the command's
// level (5 for level 0), without the audio coder, each piece enciphered as the packed-data
// channel enciphers it.
struct EncipheringSink {
    CipherState cipher;
    std::vector<uint8_t> bytes;
};

int write_enciphered(void* context, const uint8_t* buffer, uint16_t count)
{
    auto* s = static_cast<EncipheringSink*>(context);
    std::vector<uint8_t> piece(size_t(count) + 16);
    memcpy(piece.data(), buffer, count);
    size_t n = encipher_packed(s->cipher, piece.data(), count);
    s->bytes.insert(s->bytes.end(), piece.begin(), piece.begin() + long(n));
    return count;
}

std::vector<uint8_t> pack_data(const AvData& data)
{
    auto z = new_compressor();
    z->multimedia = MULTIMEDIA_OFF;
    MemorySource source{data.data(), data.size(), 0};
    EncipheringSink sink;
    SetPasswordKeys(sink.cipher, AuthenticityPassword);
    sink.cipher.CipherMode = 20;
    z->read_source = read_memory_source;
    z->read_context = &source;
    z->coder.bits.write_packed = write_enciphered;
    z->coder.bits.write_context = &sink;
    unsigned level = options.level == 0 ? 5 : std::min<unsigned>(options.level, 5);
    if (compress_file(*z, 0, SEARCH_DEPTH[level]) < 0 || encode_pending_block(z->coder) < 0 ||
        flush_bits(z->coder.bits) < 0)
        fatal_exit(ERR_WRITE, EXIT_WRITE);
    return std::move(sink.bytes);
}

} // namespace

void add_authenticity_block(int out, const ArchiveFinish& f)
{
    std::string creator = authenticity_identity();
    if (!options.authenticity || options.no_authenticity || creator.empty())
        return;
    message_printf(gb("%ws\n 正在给压缩包加入数据恢复信息     "));
    uint8_t m[13];
    seek_or_die(out, int64_t(f.start) + 7, SEEK_SET);
    if (read_or_die(out, m, sizeof m) != long(sizeof m))
        fatal_exit(ERR_READ, EXIT_FATAL);
    MainHeader main = decode_main_header(m);
    int64_t end = seek_or_die(out, 0, SEEK_END);
    if (end > int64_t(0xFFFFFFFFu) - AV_STORED_BLOCK_SIZE - 0x10000)
        fatal_exit(ERR_WRITE, EXIT_WRITE);
    uint32_t av_pos = uint32_t(end);
    main.head_flags |= MAIN_AUTHENTICITY;
    if (f.recovery)
        main.head_flags |= MAIN_RECOVERY;
    else
        main.head_flags &= uint16_t(~MAIN_RECOVERY);
    main.av_pos = av_pos;
    seek_or_die(out, int64_t(f.start) + 7, SEEK_SET);
    write_main_header(out, main);

    AvData data = make_authenticity_data(host_file_dos_time(out), f.existed, name_part(f.name.c_str()), creator);
    store_le32(data.data() + AV_ARCHIVE_CRC, archive_crc(out, av_pos));
    AvHeader h;
    h.data_crc = av_data_crc(data);
    std::vector<uint8_t> body;
    if (main.head_flags & MAIN_VOLUME) {
        h.method = AV_METHOD_STORED;
        body = encipher_stored_data(data);
    } else {
        h.method = AV_METHOD_PACKED;
        body = pack_data(data);
    }
    h.head_size = uint16_t(AV_HEADER_SIZE + body.size());
    auto header = encode_av_header(h);
    seek_or_die(out, av_pos, SEEK_SET);
    write_or_die(out, header.data(), header.size());
    write_or_die(out, body.data(), body.size());
    seek_or_die(out, 0, SEEK_END);
}

void finish_archive_file(int out, const ArchiveFinish& f)
{
    add_authenticity_block(out, f);
    // The recovery record behind the authenticity block: it covers the final bytes of the
    // archive or volume, the block included.
    append_recovery_record(out, f.start, f.recovery);
    // The block and the record can take an archive that fitted past the limit.
    refuse_past_archive_limit(out);
}
