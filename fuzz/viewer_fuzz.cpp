// Arbitrary file bytes in the viewer, with keys: the text and hex layout of every row, the
// row walk forward and back, the search and a file that grows while it is viewed. Byte 0
// picks the screen's rows, the modes and whether the file arrives in two parts; byte 1 is
// the count of key bytes that follow; the rest is the file. The row walk must always move
// forward within the bytes, a row start found backwards must lie before the row and no
// more than 322 bytes back, and every viewing must end.
#include "frame/state.h"
#include "fuzz/temp_file.h"
#include "host/host.h"
#include "host/keyboard.h"
#include "host/screen.h"
#include "host/state.h"
#include "shell/state.h"
#include "shell/viewer.h"
#include "ui/state.h"
#include "ui/toolkit.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

const int KEYS[] = {KEY_UP,        KEY_DOWN,       KEY_PGUP,        KEY_PGDN,      KEY_HOME,   KEY_END,
                    KEY_LEFT,      KEY_RIGHT,      KEY_F1 + 1,      KEY_F1 + 3,    KEY_F1 + 5, KEY_F1 + 6,
                    KEY_SHIFT_F1 + 6, KEY_CTRL_LEFT, KEY_CTRL_RIGHT, KEY_CTRL_END, KEY_F1,     'k'};

void check_layout(const uint8_t* data, size_t n, int wrap, int line_end, int column)
{
    uint32_t cells[80];
    size_t at = 0;
    for (int row = 0; row < 60 && at < n; row++) {
        bool past;
        size_t next = text_row(data, n, at, wrap, line_end, column, &past, cells, 0, 3, 9);
        if (next <= at || next > n)
            abort();
        // Backwards from the row start reached: a start before it, not far back.
        size_t m = next < 322 ? next : 322;
        int64_t back = previous_row_start(data + next - m, m, int64_t(next), next == m, wrap, line_end);
        if (back < 0 || back >= int64_t(next) || int64_t(next) - back > 322)
            abort();
        at = next;
    }
    for (size_t o = 0; o < n && o < 4096; o += 16)
        hex_row(data + o, n - o < 16 ? n - o : 16, int64_t(o), n, cells, 5, 40, (o & 16) != 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    uint8_t mode = data[0];
    size_t key_count = data[1];
    if (2 + key_count > size)
        key_count = size - 2;
    const uint8_t* keys = data + 2;
    const uint8_t* file = keys + key_count;
    size_t file_size = size - 2 - key_count;

    check_layout(file, file_size, mode & 1, (mode >> 1) % 3, (mode >> 3) & 1 ? 40 : 0);

    static const std::string path = fuzz_temp_file("viewer");
    FILE* f = fopen(path.c_str(), "wb");
    if (!f)
        return 0;
    if (file_size)
        fwrite(file, 1, file_size, f);
    fclose(f);

    reset_frame_state();
    reset_ui_state();
    reset_host_state();
    reset_shell_state();
    host_keyboard_fake(true);
    screen_rows = (mode & 0x40) ? 50 : 25;
    host_screen_fake(true, screen_rows, 80);
    if (!ui_enter_screen())
        return 0;
    viewer.wrap = mode & 1;
    viewer.hex = (mode >> 4) & 1;
    viewer.search_text = "a\n";
    for (size_t i = 0; i < key_count; i++) {
        int key = KEYS[keys[i] % (sizeof KEYS / sizeof KEYS[0])];
        host_push_key_code(key);
        if (key == KEY_F1 + 6 && i + 1 < key_count) {
            // The search text: the next key byte, then Enter.
            char c = char(keys[++i] | 0x20);
            host_push_keys(&c, 1);
            host_push_key_code(KEY_ENTER);
        }
    }
    int h = host_open_regular(path);
    if (h > 0) {
        view_file(0, 0, 0, 1);
        uint64_t available = (mode & 0x80) ? file_size / 2 : file_size;
        int calls = 0;
        while (view_file(h, available, file_size, 0) == 0) {
            if (available == file_size || ++calls > 4)
                abort();  // a complete file never asks for more
            available = file_size;
        }
        host_close(h);
    }
    reset_ui_state();
    reset_host_state();
    return 0;
}
