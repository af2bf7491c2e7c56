// Authenticity blocks: their layout, the identity of the creator, reading and checking a
// block and the report of the reading commands.
#include "services/authenticity.h"
#include "archive/archive.h"
#include "archive/checksum.h"
#include "archive/state.h"
#include "frame/log.h"
#include "frame/options.h"
#include "frame/state.h"
#include "host/bytes.h"
#include "host/host.h"
#include "services/crypt.h"
#include "ui/message.h"
#include "unpack/unpack15.h"
#include "unpack/unpack20.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

constexpr const char* MONTHS[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Reads count bytes at offset without ending the command on a failure: false for a short
// read or an error.
bool read_at(int handle, int64_t offset, uint8_t* buffer, size_t count)
{
    if (host_seek(handle, offset, SEEK_SET) != offset)
        return false;
    // host_read may deliver less than asked, so the loop goes on until count bytes are in; the end
    // of the file counts as a failure.
    size_t done = 0;
    while (done < count) {
        long n = host_read(handle, buffer + done, count - done);
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

// The key set-up of a block of the given version, in a cipher record of the check's own.
void set_block_keys(CipherState& cs, uint8_t version)
{
    // The password keys are set for both versions; version 0 adds the stream key and selects mode
    // 15.
    SetPasswordKeys(cs, AuthenticityPassword);
    if (version == 0) {
        cs.StreamKey15 = AuthenticityStreamKey15;
        cs.CipherMode = 15;
    } else {
        cs.CipherMode = 20;
    }
}

// The decoder's channels for the block: packed bytes from memory (already deciphered),
// the output collected up to the 305 bytes of the data; more is dropped.
struct AvChannels {
    // Borrowed from the caller, whose buffer must outlive the decoding.
    const uint8_t* packed = nullptr;
    size_t size = 0, offset = 0;
    std::vector<uint8_t> out;
};

int av_read(void* context, uint8_t* buffer, int maximum)
{
    auto* c = static_cast<AvChannels*>(context);
    // offset never passes size, so the subtraction cannot wrap; at the end of the input n is 0.
    size_t n = std::min(size_t(maximum), c->size - c->offset);
    if (n)
        memcpy(buffer, c->packed + c->offset, n);
    c->offset += n;
    return int(n);
}

int av_write(void* context, const uint8_t* buffer, int count)
{
    auto* c = static_cast<AvChannels*>(context);
    // out never grows beyond AV_DATA_SIZE, so room cannot wrap: with 300 bytes collected, a piece
    // of 20 adds 5.
    size_t room = AV_DATA_SIZE - c->out.size();
    size_t n = std::min(size_t(count > 0 ? count : 0), room);
    c->out.insert(c->out.end(), buffer, buffer + n);
    // Reports the whole piece as taken, even when part of it was dropped.
    return count;
}

// Runs the decoder that matches the version over deciphered bytes. The result may be shorter than
// AV_DATA_SIZE when the input gives out, so the caller has to check its size.
std::vector<uint8_t> unpack_block_data(const uint8_t* packed, size_t size, uint8_t version)
{
    AvChannels ch;
    ch.packed = packed;
    ch.size = size;
    if (version == 0) {
        auto st = std::make_unique<Unpack15State>();
        std::vector<uint8_t> window(UNPACK15_WINDOW_SIZE);
        st->RemainingOutput = AV_DATA_SIZE;
        Unpack15(window.data(), *st, av_read, av_write, &ch, 0);
    } else {
        auto st = std::make_unique<Unpack20State>();
        UnpackIo io;
        io.read = av_read;
        io.write = av_write;
        io.context = &ch;
        io.RemainingOutput = AV_DATA_SIZE;
        Unpack20Compact(*st, io, false);
        // Has to come before st is destroyed at the end of this block.
        ReleaseUnpackHistory(*st, false);
    }
    return std::move(ch.out);
}

// A stored text of the block as the console shows archive-supplied names.
std::string shown_field(const AvData& data, size_t offset, size_t size)
{
    return host_name_of_stored(av_text_field(data, offset, size));
}

void warn(const char* text)
{
    message_box(gb("警告!!!"), gb(text), 4);
    log_error(1, gb(text));
    beep(1);
}

} // namespace

std::array<uint8_t, AV_HEADER_SIZE> encode_av_header(const AvHeader& h)
{
    std::array<uint8_t, AV_HEADER_SIZE> b{};
    b[2] = h.head_type;
    store_le16(b.data() + 3, h.head_flags);
    store_le16(b.data() + 5, h.head_size);
    b[7] = h.unp_ver;
    b[8] = h.method;
    b[9] = h.version;
    store_le32(b.data() + 10, h.data_crc);
    // Comes last because the CRC covers bytes 2..13, which must be final by then.
    store_le16(b.data(), av_header_crc(b.data()));
    return b;
}

// Only splits the bytes into fields and checks nothing; b must hold AV_HEADER_SIZE bytes.
AvHeader decode_av_header(const uint8_t* b)
{
    AvHeader h;
    h.head_crc = load_le16(b);
    h.head_type = b[2];
    h.head_flags = load_le16(b + 3);
    h.head_size = load_le16(b + 5);
    h.unp_ver = b[7];
    h.method = b[8];
    h.version = b[9];
    h.data_crc = load_le32(b + 10);
    return h;
}

uint16_t av_header_crc(const uint8_t* b)
{
    // Skips the two bytes that hold the CRC itself and keeps the low 16 bits of the inverted
    // CRC-32.
    return uint16_t(~checksum(0xFFFFFFFFu, b + 2, AV_HEADER_SIZE - 2, CHECKSUM_CRC32));
}

uint32_t av_data_crc(const AvData& data)
{
    return ~checksum(0xFFFFFFFFu, data.data(), data.size(), CHECKSUM_CRC32);
}

std::string authenticity_identity()
{
    std::string line;
    // A variable that is set but empty counts as not set, and the file is tried.
    const char* env = host_getenv("VEX_AV");
    if (env && *env) {
        line = env;
    } else {
        std::string path = host_resolve_case(host_program_dir() + "VEX.AV");
        int h = host_is_directory(path) ? -1 : host_open(path, OPEN_READ_SHARED);
        if (h < 0)
            return {};
        // One read is enough, as the name may have no more than AV_IDENTITY_MAX bytes.
        char buffer[1024];
        long n = host_read(h, buffer, sizeof buffer);
        host_close(h);
        if (n <= 0)
            return {};
        line.assign(buffer, size_t(n));
        size_t end = line.find('\n');
        if (end != std::string::npos)
            line.resize(end);
        // Lets a file with CR LF line ends give the same name as one with LF.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
    }
    // A zero byte inside the name is refused because av_text_field would end the creator there.
    if (line.empty() || !valid_utf8(line) || line.find('\0') != std::string::npos)
        return {};
    std::string name = utf8_to_gb2312(line);
    // Converting back and comparing finds characters that GB2312 cannot hold; such a name is
    // refused, not stored altered.
    if (name.empty() || name.size() > AV_IDENTITY_MAX || gb2312_to_utf8(name) != line)
        return {};
    return name;
}

bool authenticity_creation_on()
{
    // The identity comes last, so the environment and the file are looked at only when the options
    // allow blocks.
    return options.authenticity && !options.no_authenticity && !authenticity_identity().empty();
}

std::string authenticity_time_text(uint32_t t)
{
    // The date is in the high half and the time in the low half, with seconds in steps of two: a
    // low half of 0x6DAF gives 13:45:30.
    unsigned date = t >> 16, tod = t & 0xFFFF;
    unsigned month = (date >> 5) & 0x0F;
    char text[64];
    snprintf(text, sizeof text, "%02u:%02u:%02u  %u %s %u", tod >> 11, (tod >> 5) & 0x3F, (tod & 0x1F) * 2,
             date & 0x1F, month >= 1 && month <= 12 ? MONTHS[month - 1] : "???", ((date >> 9) & 0x7F) + 1980);
    return text;
}

AvData make_authenticity_data(uint32_t dos_datetime, bool existed, std::string_view file_name,
                              std::string_view creator)
{
    // Starting from zeros pads the short texts and leaves the archive CRC at 0 until it is filled
    // in.
    AvData d{};
    std::string time = authenticity_time_text(dos_datetime);
    memcpy(d.data() + AV_TIME_TEXT, time.data(), std::min(time.size(), AV_TIME_TEXT_SIZE));
    d[AV_EXISTED] = existed ? 1 : 0;
    // A name of 80 bytes or more fills the field with no zero after it; av_text_field allows for
    // that.
    memcpy(d.data() + AV_NAME, file_name.data(), std::min(file_name.size(), AV_NAME_SIZE));
    // The limit of 159 in a field of 160 leaves at least one zero at the end.
    memcpy(d.data() + AV_CREATOR, creator.data(), std::min(creator.size(), AV_IDENTITY_MAX));
    return d;
}

std::vector<uint8_t> encipher_stored_data(const AvData& data)
{
    std::vector<uint8_t> out(data.begin(), data.end());
    CipherState cs;
    set_block_keys(cs, AV_BLOCK_VERSION);
    // 305 is 19 * 16 + 1, so the last round starts at 288 and byte 304 stays plain.
    // read_authenticity_block uses the same bound.
    for (size_t i = 0; i + 16 <= AV_DATA_SIZE; i += 16)
        EncryptBlock16(cs, out.data() + i);
    return out;
}

uint32_t archive_crc(int handle, uint32_t end)
{
    int64_t saved = host_seek(handle, 0, SEEK_CUR);
    uint32_t crc = 0xFFFFFFFFu;
    uint8_t buffer[4096];
    if (host_seek(handle, 0, SEEK_SET) == 0) {
        uint32_t done = 0;
        while (done < end) {
            // Asks for no more than is left, so bytes from end on stay out of the CRC: an end of
            // 10000 is read as 4096, 4096 and 1808.
            long n = host_read(handle, buffer, std::min<size_t>(sizeof buffer, end - done));
            if (n <= 0)
                break;
            crc = checksum(crc, buffer, size_t(n), CHECKSUM_CRC32);
            done += uint32_t(n);
        }
    }
    if (saved >= 0)
        host_seek(handle, saved, SEEK_SET);
    // If the seek to the start fails, this is still the initial all-ones value.
    return crc;
}

std::string av_text_field(const AvData& data, size_t offset, size_t size)
{
    const char* p = reinterpret_cast<const char*>(data.data() + offset);
    // strnlen stops at size, so a field filled to its last byte needs no zero.
    return std::string(p, strnlen(p, size));
}

AvReading read_authenticity_block(int handle, uint32_t start, uint32_t av_pos)
{
    AvReading r;
    int64_t saved = host_seek(handle, 0, SEEK_CUR);
    // Every return below goes through this, so the file position is put back on failures too.
    auto done = [&](AvResult result) {
        if (saved >= 0)
            host_seek(handle, saved, SEEK_SET);
        r.result = result;
        return r;
    };
    int64_t size = host_file_size(handle);
    uint8_t b[AV_HEADER_SIZE];
    // The sums are made in 64 bits because start and av_pos may lie near the 32-bit limit. The
    // read comes last and happens only for a header that lies wholly inside the file.
    if (size < 0 || int64_t(av_pos) < int64_t(start) + 20 || int64_t(av_pos) > size - int64_t(AV_HEADER_SIZE) ||
        !read_at(handle, av_pos, b, sizeof b))
        return done(AvResult::Corrupt);
    AvHeader h = decode_av_header(b);
    // Tested before the header CRC, so version numbers out of range give UnknownFormat even if the
    // CRC is wrong as well.
    if (h.version > 20 || h.unp_ver > 20 || h.unp_ver < 15)
        return done(AvResult::UnknownFormat);
    // The lower bound on head_size keeps the subtraction for stored from wrapping.
    if (h.head_type != 0x76 || h.head_crc != av_header_crc(b) || h.head_size < AV_HEADER_SIZE)
        return done(AvResult::Corrupt);
    size_t stored = h.head_size - AV_HEADER_SIZE;
    // Checked before the buffer is allocated and read, so a size reaching past the end of the file
    // stops here.
    if (int64_t(av_pos) + h.head_size > size)
        return done(AvResult::Corrupt);
    // Room for the deciphering of whole 16-byte blocks.
    std::vector<uint8_t> bytes((stored + 15) & ~size_t(15));
    if (!read_at(handle, int64_t(av_pos) + AV_HEADER_SIZE, bytes.data(), stored))
        return done(AvResult::Corrupt);
    CipherState cs;
    set_block_keys(cs, h.version);
    std::vector<uint8_t> data;
    if (h.method == AV_METHOD_STORED) {
        // Stored data may be longer than 305 bytes; the rest is ignored. A shorter block would
        // make the deciphering and the copy run past the data.
        if (stored < AV_DATA_SIZE)
            return done(AvResult::Corrupt);
        if (h.version == 0) {
            // The old cipher covers all 305 bytes, unlike the block cipher below, which leaves the
            // last one plain.
            OldCipher(cs, bytes.data(), AV_DATA_SIZE, 2);
        } else {
            for (size_t i = 0; i + 16 <= AV_DATA_SIZE; i += 16)
                DecryptBlock16(cs, bytes.data() + i);
        }
        data.assign(bytes.begin(), bytes.begin() + AV_DATA_SIZE);
    } else {
        // Deciphers in place; the decoder then reads only the stored bytes, not the padding after
        // them.
        decipher_packed(cs, bytes.data(), stored);
        data = unpack_block_data(bytes.data(), stored, h.version);
    }
    if (data.size() < AV_DATA_SIZE)
        return done(AvResult::Corrupt);
    std::copy(data.begin(), data.begin() + AV_DATA_SIZE, r.data.begin());
    // Taken over the deciphered, unpacked data, so it also catches a wrong key or a decoding
    // error. r.data is already filled here, so callers must look at the result before using it.
    if (av_data_crc(r.data) != h.data_crc)
        return done(AvResult::Corrupt);
    return done(AvResult::Valid);
}

void check_authenticity(int report)
{
    const ArchiveInfo& a = archive_info;
    if (a.handle <= 0 || a.format != 2 || !(a.main_flags & MAIN_AUTHENTICITY) || options.no_authenticity ||
        CommandCode[0] == CMD_VIEW_EXTRACTED)
        return;
    AvReading r = read_authenticity_block(a.handle, a.sfx_offset, a.main.av_pos);
    // The archive is read through only for a valid block and only when report is set; Modified can
    // come from nowhere else.
    if (r.result == AvResult::Valid && report) {
        message_printf(gb("\n\n 正在校验文件正确性信息的正确性........ "));
        // Covers the file from byte 0, a self-extracting module included, up to the block. Both
        // sides are the register without the final inversion.
        if (archive_crc(a.handle, a.main.av_pos) != load_le32(r.data.data() + AV_ARCHIVE_CRC))
            r.result = AvResult::Modified;
    }
    // On closing, a block that is not valid is passed over in silence.
    if (!report) {
        if (r.result != AvResult::Valid)
            return;
        message_printf("\n");
        message_printf(gb("\n%~ 压缩包  %s\n %s 在 %s"), 15, 1, shown_field(r.data, AV_NAME, AV_NAME_SIZE),
                       program_text(r.data[AV_EXISTED] ? gb("被修改  ") : gb("建  立 ")),
                       shown_field(r.data, AV_TIME_TEXT, AV_TIME_TEXT_SIZE));
        message_printf(gb("\n%~ by %s\n"), 15, 1, shown_field(r.data, AV_CREATOR, AV_CREATOR_SIZE));
        return;
    }
    switch (r.result) {
    case AvResult::Valid:
        message_printf(" Ok\n");
        break;
    case AvResult::UnknownFormat:
        warn(" 不知道的文件正确性信息格式            ");
        break;
    case AvResult::Corrupt:
        warn("用来确定文件正确性信息是正确的  ");
        break;
    case AvResult::Modified:
        // A changed archive is reported in the running text and the log, without the box that warn
        // opens.
        message_printf(gb("%#w 失  败\n"));
        log_error(1, gb("用来确定压缩文件正确性的信息无效"));
        beep(1);
        break;
    }
}
