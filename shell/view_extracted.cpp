// The viewer on a file of the shown archive while it is extracted (the shell's internal
// code 1): the extraction hands the file over as it grows; the viewer reads it through a
// handle of its own and is called again whenever it has asked for bytes that were not
// there yet. While it waits for keys the extraction waits too; when the user leaves, the
// extraction is told to stop the file.
#include "shell/view_extracted.h"
#include "commands/commands.h"
#include "host/host.h"
#include "shell/viewer.h"
#include "ui/message.h"

#include <string>

namespace {

// The viewing of one file.
struct Feed {
    int handle = 0;         // the file, open for reading
    uint64_t total = 0;     // the bytes to come
    uint64_t shown = 0;     // available at the last call of the viewer
    uint32_t last_ms = 0;   // the time of that call
    bool called = false;    // the viewer has been called on the file
    bool left = false;      // the user left the viewer
};
Feed feed;

// The viewer is given more bytes at most every 100 ms or 64 KiB, and never fewer than the
// 500 it looks at to choose the line ends (unless the file is shorter).
constexpr uint64_t FEED_STEP = 65536;
constexpr uint32_t FEED_MS = 100;
constexpr uint64_t LINE_END_BYTES = 500;

void close_feed()
{
    if (feed.handle > 0)
        host_close(feed.handle);
    feed = Feed{};
}

bool feed_begin(const std::string& path, const char* archive, const char* stored, uint64_t total)
{
    close_feed();
    int h = host_open_regular(path);
    if (h < 0)
        return false;
    feed.handle = h;
    feed.total = total;
    view_file(0, 0, 0, 1);
    view_title(gb("%#I%`显示 %s"), std::string(archive) + ":" + stored, 5);
    return true;
}

bool feed_written(void*, uint64_t written)
{
    if (feed.handle <= 0 || feed.left)
        return feed.left;
    if (written >= feed.total)
        return false;  // the end of the file sees the viewer once more
    if (written < LINE_END_BYTES)
        return false;
    uint32_t now = host_clock_ms();
    if (feed.called && written - feed.shown < FEED_STEP && now - feed.last_ms < FEED_MS)
        return false;
    feed.called = true;
    feed.shown = written;
    feed.last_ms = now;
    feed.left = view_file(feed.handle, written, feed.total, 0) < 0;
    return feed.left;
}

void feed_end()
{
    if (feed.handle > 0 && !feed.left) {
        // What was written is the whole file, also when the decoder ended early.
        int64_t size = host_file_size(feed.handle);
        uint64_t n = size > 0 ? uint64_t(size) : 0;
        while (view_file(feed.handle, n, n, 0) == 0) {
        }
    }
    close_feed();
}

} // namespace

void install_view_feed()
{
    view_feed.begin = feed_begin;
    view_feed.written = feed_written;
    view_feed.end = feed_end;
}
