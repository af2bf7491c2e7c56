// The memory plan of the work area (see memory.h).
#include "frame/memory.h"
#include "frame/fatal.h"
#include "frame/names.h"
#include "frame/state.h"
#include "host/host.h"

namespace {

// Measures the memory left beside the name lists and compares it with fixed needs, to decide
// whether to run, borrow expanded memory, reuse the shell's code space or refuse. Each answer is
// worked out afresh from the current lists, options and command; the expanded-memory handle is the
// one thing kept between calls. Holding it, or reusing the code space, lowers the unpack, comment
// and solid thresholds instead of raising the available figure.
constexpr uint64_t TOO_LITTLE = 0x2050;
constexpr uint64_t UNPACK_NEED = 0x12020;
constexpr uint64_t COMMENT_NEED = 0x42080;
constexpr uint64_t SOLID_NEED = 0x540A0;
constexpr uint64_t LARGE_HASH_NEED = 0x5C0A0;
constexpr uint64_t EMS_BYTES = 0x10000;
constexpr uint64_t SHELL_CODE_BYTES = 0x12000;
constexpr uint64_t PAGED_DECODER_BASE = 0x52080;
constexpr uint32_t EMS_PAGES = 4;

int ems_handle = -1;

// The commands that pack, run from the command line, may take the shell's code space.
bool packing_command()
{
    const char* c = CommandCode;
    if (c[0] == 'A' || c[0] == 'U' || c[0] == 'F' || c[0] == 'M')
        return c[1] == '\0' || (c[0] == 'M' && c[1] == 'F' && c[2] == '\0');
    return c[0] == 'D' && c[1] == '\0';
}

uint64_t ems_bytes() { return ems_handle >= 0 ? EMS_BYTES : 0; }
uint64_t reuse_bytes() { return shell_code_reuse() ? SHELL_CODE_BYTES : 0; }

// need - less, or 0 when less covers it.
uint64_t threshold(uint64_t need, uint64_t less) { return need > less ? need - less : 0; }

} // namespace

uint64_t memory_available()
{
    uint64_t w = host_work_area_size(), used = uint64_t(top_lists_bytes()) + 20;
    return w > used ? w - used : 0;
}

void classify_memory()
{
    if (memory_available() < TOO_LITTLE)
        fatal_exit(ERR_MEMORY, EXIT_MEMORY | EXIT_ALWAYS_FATAL);
}

void try_ems()
{
    if (ems_handle >= 0 || !options.use_ems || memory_available() >= SOLID_NEED)
        return;
    // A negative result from the allocation counts as no handle held.
    if (host_ems_present() && host_ems_free_pages() >= EMS_PAGES)
        ems_handle = host_ems_allocate(EMS_PAGES);
    classify_memory();
}

void release_ems()
{
    if (ems_handle >= 0)
        host_ems_release(ems_handle);
    ems_handle = -1;
}

bool ems_held() { return ems_handle >= 0; }

uint8_t* map_ems()
{
    if (ems_handle < 0)
        return nullptr;
    uint8_t* frame = host_ems_map(ems_handle);
    if (!frame)
        fatal_exit(ERR_MEMORY, EXIT_MEMORY | EXIT_ALWAYS_FATAL);
    return frame;
}

// Equality counts here but not in try_ems: at exactly 0x540A0 the code space is reused, yet no
// expanded memory is taken.
bool shell_code_reuse() { return !shell_mode && packing_command() && memory_available() <= SOLID_NEED; }

bool memory_unpack_short() { return memory_available() < threshold(UNPACK_NEED, ems_bytes()); }
bool memory_comment_short() { return memory_available() < threshold(COMMENT_NEED, ems_bytes() + reuse_bytes()); }
// With both helps the threshold falls to 0x540A0 - 0x10000 - 0x12000 = 0x320A0.
bool memory_solid_short() { return memory_available() < threshold(SOLID_NEED, ems_bytes() + reuse_bytes()); }

uint8_t packing_hash_mask() { return shell_code_reuse() || memory_available() < LARGE_HASH_NEED ? 127 : 255; }

int64_t paged_history_blocks()
{
    int64_t s = int64_t(memory_available()) - int64_t(PAGED_DECODER_BASE + ems_bytes() + reuse_bytes());
    int64_t free_after_input = s - 8192;
    // A floor division: a negative remainder rounds down.
    int64_t blocks = free_after_input >= 0 ? free_after_input / 65536 : -((-free_after_input + 65535) / 65536);
    // With neither help, 0x74080 available leaves 0x22000, then 131072 after the input: two
    // blocks, so the result is 1.
    return blocks - 1;
}

void check_paged_window_memory()
{
    // Unlike classify_memory, this leaves out EXIT_ALWAYS_FATAL, so the failure need not end the
    // shell.
    if (paged_history_blocks() < 1)
        fatal_exit(ERR_MEMORY, EXIT_MEMORY);
}

void reset_memory_state() { release_ems(); }
