// Arbitrary bytes as terminal input: escape sequences of the extended keys, xterm SGR
// mouse reports, UTF-8 and GB2312 text. Taken apart as one burst, every step consumes at
// least one byte and no more than there are, and yields keys the program knows (byte
// codes, or 500 plus a scan code), a mouse report, or an ignored sequence; with more bytes
// possibly on the way, a step either waits for them (consuming nothing) or does the same.
// Delivered through the keyboard queue, the burst gives at most one key per byte, then the
// end of input. All of it is done twice: as from a terminal of plain key forms, and as from
// one that sends key events (where Alt key reports may come besides).
#include "host/keyboard.h"

#include <cstdint>
#include <cstdlib>

namespace {

bool known_key(int code) { return (code >= 0 && code <= 255) || (code >= 500 && code <= 755); }

void check_step(const DecodedInput& d, size_t left, bool complete)
{
    if (d.kind == INPUT_INCOMPLETE) {
        if (complete || d.used != 0)
            abort();
        return;
    }
    if (d.used < 1 || size_t(d.used) > left)
        abort();
    if (d.kind == INPUT_KEYS) {
        if (d.count < 1 || d.count > 8)
            abort();
        for (int k = 0; k < d.count; k++)
            if (!known_key(d.codes[k]))
                abort();
    }
    if (d.left_alt < -1 || d.left_alt > 1 || d.right_alt < -1 || d.right_alt > 1)
        abort();
    if (d.interrupt && (d.kind != INPUT_KEYS || d.count != 1 || d.codes[0] != 3))
        abort();
    if (d.kind == INPUT_MOUSE && (d.mouse.column < 0 || d.mouse.row < 0 || d.mouse.button < 0 || d.mouse.button > 3))
        abort();
}

void run(const uint8_t* data, size_t size, bool key_events)
{
    for (size_t at = 0; at < size;) {
        DecodedInput waiting = decode_terminal_input(data + at, size - at, false, key_events);
        check_step(waiting, size - at, false);
        DecodedInput d = decode_terminal_input(data + at, size - at, true, key_events);
        check_step(d, size - at, true);
        if (!key_events && (d.left_alt != -1 || d.right_alt != -1 || d.interrupt))
            abort();
        if (d.kind == INPUT_MOUSE)
            host_mouse_report(d.mouse);
        at += size_t(d.used);
    }

    host_reset_input();
    host_keyboard_fake(true);
    host_key_events_fake(key_events);
    host_push_input(reinterpret_cast<const char*>(data), int(size));
    size_t keys = 0;
    for (;;) {
        int k = host_read_key();
        if (k == -1)
            break;
        if (!known_key(k) || ++keys > size)
            abort();
    }
    if (!host_input_at_end())
        abort();
    if (!key_events && host_alt_held(false))
        abort();
    host_key_events_fake(false);
    host_reset_input();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 4096)
        return 0;
    run(data, size, false);
    run(data, size, true);
    return 0;
}
