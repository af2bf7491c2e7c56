// Keyboard input from standard input: raw mode while reading from a terminal, typed UTF-8
// converted to GB2312 bytes, line ends folded into one Enter.
#include "host/keyboard.h"
#include "host/host.h"

#include <cerrno>
#include <deque>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

std::deque<int> pending;  // GB2312 bytes or key codes ready to be delivered
bool at_end = false;
bool last_was_cr = false;

struct RawMode {
    termios saved{};
    bool active = false;
    RawMode()
    {
        if (isatty(0) && tcgetattr(0, &saved) == 0) {
            termios raw = saved;
            raw.c_lflag &= ~tcflag_t(ICANON | ECHO);
            raw.c_cc[VMIN] = 1;
            raw.c_cc[VTIME] = 0;
            active = tcsetattr(0, TCSANOW, &raw) == 0;
        }
    }
    ~RawMode()
    {
        if (active)
            tcsetattr(0, TCSANOW, &saved);
    }
};

// Reads one byte of standard input; -1 at its end.
int read_byte(int timeout_ms)
{
    if (timeout_ms >= 0) {
        pollfd p{0, POLLIN, 0};
        if (poll(&p, 1, timeout_ms) <= 0)
            return -2;
    }
    unsigned char b;
    for (;;) {
        ssize_t n = ::read(0, &b, 1);
        if (n == 1)
            return b;
        if (n < 0 && errno == EINTR)
            continue;
        return -1;
    }
}

// Takes in the next typed character: ASCII as it is, UTF-8 sequences as GB2312 bytes.
bool fill(int timeout_ms)
{
    if (!pending.empty())
        return true;
    if (at_end)
        return true;
    RawMode raw;
    for (;;) {
        int b = read_byte(timeout_ms);
        if (b == -2)
            return false;
        if (b == -1) {
            at_end = true;
            return true;
        }
        if (b == '\n' && last_was_cr) {
            last_was_cr = false;
            continue;
        }
        last_was_cr = b == '\r';
        if (b == '\r' || b == '\n') {
            pending.push_back(13);
            return true;
        }
        if (b < 0x80) {
            pending.push_back(b);
            return true;
        }
        int len = (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 1;
        std::string seq(1, char(b));
        for (int i = 1; i < len; i++) {
            int c = read_byte(200);
            if (c < 0)
                break;
            seq += char(c);
        }
        std::string g = len > 1 ? utf8_to_gb2312(seq) : seq;
        if (g.empty() || g == "?")
            g = seq;  // raw GB2312 bytes pass as they are
        for (unsigned char c : g)
            pending.push_back(c);
        return true;
    }
}

} // namespace

int host_read_key()
{
    fill(-1);
    if (pending.empty())
        return -1;
    int k = pending.front();
    pending.pop_front();
    return k;
}

bool host_key_waiting(int timeout_ms) { return fill(timeout_ms); }

bool host_input_at_end() { return at_end && pending.empty(); }

void drop_trail_byte()
{
    if (!pending.empty() && pending.front() >= 0xA1)
        pending.pop_front();
}

void host_push_keys(const char* bytes, int count)
{
    for (int i = 0; i < count; i++)
        pending.push_back(uint8_t(bytes[i]));
}

void host_screen_size(int& rows, int& columns)
{
    winsize ws{};
    rows = 25;
    columns = 80;
    if (ioctl(1, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0) {
        rows = ws.ws_row;
        columns = ws.ws_col;
    }
}
