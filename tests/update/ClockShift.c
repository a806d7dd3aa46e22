// Preloaded into a process, moves its clocks by the seconds written in the file
// $VLX_CLOCK_SHIFT_FILE, read at every call, so a test can step them while the process
// runs. The file holds the wall clock's shift (time, gettimeofday and the real-time clocks
// of clock_gettime), as NTP or the user would step it, and optionally, after a space, the
// boot-time clock's (CLOCK_BOOTTIME and /proc/uptime), which runs on while the machine
// sleeps: a suspend seen from inside. The monotonic clocks stay as they are.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

static void shifts(long* wall, long* boot) {
    *wall = 0;
    *boot = 0;
    const char* path = getenv("VLX_CLOCK_SHIFT_FILE");
    if (!path) return;
    FILE* file = fopen(path, "re");
    if (!file) return;
    if (fscanf(file, "%ld %ld", wall, boot) < 1) *wall = 0;
    fclose(file);
}

int clock_gettime(clockid_t id, struct timespec* ts) {
    static int (*real)(clockid_t, struct timespec*);
    if (!real) real = (int (*)(clockid_t, struct timespec*))dlsym(RTLD_NEXT, "clock_gettime");
    const int rc = real(id, ts);
    if (rc != 0) return rc;
    long wall = 0, boot = 0;
    shifts(&wall, &boot);
    if (id == CLOCK_REALTIME || id == CLOCK_REALTIME_COARSE) ts->tv_sec += wall;
    if (id == CLOCK_BOOTTIME || id == CLOCK_BOOTTIME_ALARM) ts->tv_sec += boot;
    return rc;
}

int gettimeofday(struct timeval* restrict tv, void* restrict tz) {
    (void)tz;
    struct timespec now;
    if (clock_gettime(CLOCK_REALTIME, &now) != 0) return -1;
    if (tv) {
        tv->tv_sec = now.tv_sec;
        tv->tv_usec = now.tv_nsec / 1000;
    }
    return 0;
}

time_t time(time_t* out) {
    struct timespec now;
    if (clock_gettime(CLOCK_REALTIME, &now) != 0) return (time_t)-1;
    if (out) *out = now.tv_sec;
    return now.tv_sec;
}

// /proc/uptime with the boot-time shift added, in a file of its own; -1 to read the real one.
static int shiftedUptime(int flags) {
    long wall = 0, boot = 0;
    shifts(&wall, &boot);
    if (boot == 0) return -1;
    static int (*realOpen)(const char*, int, ...);
    if (!realOpen) realOpen = (int (*)(const char*, int, ...))dlsym(RTLD_NEXT, "open");
    const int real = realOpen("/proc/uptime", O_RDONLY | O_CLOEXEC);
    if (real < 0) return -1;
    char text[128] = {0};
    const ssize_t got = read(real, text, sizeof text - 1);
    close(real);
    double up = 0, idle = 0;
    if (got <= 0 || sscanf(text, "%lf %lf", &up, &idle) != 2) return -1;
    const int fd = memfd_create("uptime", (flags & O_CLOEXEC) ? MFD_CLOEXEC : 0);
    if (fd < 0) return -1;
    dprintf(fd, "%.2f %.2f\n", up + (double)boot, idle);
    lseek(fd, 0, SEEK_SET);
    return fd;
}

int open(const char* path, int flags, ...) {
    static int (*real)(const char*, int, ...);
    if (!real) real = (int (*)(const char*, int, ...))dlsym(RTLD_NEXT, "open");
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list args;
        va_start(args, flags);
        mode = va_arg(args, mode_t);
        va_end(args);
    }
    if (path && strcmp(path, "/proc/uptime") == 0) {
        const int fd = shiftedUptime(flags);
        if (fd >= 0) return fd;
    }
    return real(path, flags, mode);
}
