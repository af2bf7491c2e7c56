// Time, the DOS packed date and time, and the speaker.
#include "host/host.h"

#include <ctime>
#include <unistd.h>

// Reads the monotonic and wall clocks, converts between Unix seconds and packed DOS stamps by way
// of local time, and rings the terminal bell.
uint32_t host_clock_ms()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Wraps to 0 after 2^32 ms, about 49.7 days, so compare two readings by unsigned subtraction.
    return uint32_t(uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u);
}

DosTime host_local_time()
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    time_t t = ts.tv_sec;
    tm lt{};
    localtime_r(&t, &lt);
    return DosTime{lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday, lt.tm_hour, lt.tm_min, lt.tm_sec,
                   int(ts.tv_nsec / 10000000)};
}

uint32_t host_dos_datetime(int64_t unix_seconds)
{
    time_t t = time_t(unix_seconds);
    tm lt{};
    localtime_r(&t, &lt);
    int year = lt.tm_year + 1900;
    if (year < 1980)
        return uint32_t((0 << 9 | 1 << 5 | 1)) << 16;
    // The 7-bit year field ends at 1980 + 127 = 2107; later times become its last two-second step.
    if (year > 2107)
        year = 2107, lt.tm_mon = 11, lt.tm_mday = 31, lt.tm_hour = 23, lt.tm_min = 59, lt.tm_sec = 58;
    uint32_t date = uint32_t((year - 1980) << 9 | (lt.tm_mon + 1) << 5 | lt.tm_mday);
    uint32_t tod = uint32_t(lt.tm_hour << 11 | lt.tm_min << 5 | lt.tm_sec / 2);
    return date << 16 | tod;
}

int64_t host_unix_time(uint32_t dos_datetime)
{
    tm lt{};
    uint32_t date = dos_datetime >> 16, tod = dos_datetime & 0xFFFF;
    lt.tm_year = int((date >> 9) + 80);
    // A zero month gives -1, which mktime normalises: stamp 0 becomes 30 November 1979.
    lt.tm_mon = int(((date >> 5) & 15)) - 1;
    lt.tm_mday = int(date & 31);
    lt.tm_hour = int(tod >> 11);
    lt.tm_min = int((tod >> 5) & 63);
    lt.tm_sec = int((tod & 31) * 2);
    // Makes mktime work out daylight saving for that date itself.
    lt.tm_isdst = -1;
    return int64_t(mktime(&lt));
}

void host_bell()
{
    int fd = host_console_fd();
    // Keeps the bell byte out of redirected output.
    if (isatty(fd))
        (void)!::write(fd, "\a", 1);
}
