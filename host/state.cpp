// The reset of the host layer's state.
#include "host/state.h"
#include "host/host.h"
#include "host/keyboard.h"
#include "host/screen.h"

void reset_host_state()
{
    host_screen_close(false);
    host_screen_fake(false);
    host_keyboard_fake(false);
    host_reset_input();
    host_fault_reload();
    host_ems_reset();
    host_console_muted = false;
}
