/* File times on the moved clock. libfaketime moves what stat, lstat and fstat read but not what
 * fstatat and statx read (Qt and Python use those) nor what the utime calls write, so a file made
 * during a run looked as old as the offset to one reader and as new to another, and a time set
 * on a file read back moved. Here every read is moved by the offset and every write moved back,
 * as on a machine whose clock has read the moved time all along. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>
#include <utime.h>

/* Whole seconds, as the script moves by: a time set on a file then reads back exactly. */
static time_t offset(void) {
    static int known;
    static time_t seconds;
    if (!known) {
        struct timespec moved, real;
        clock_gettime(CLOCK_REALTIME, &moved);
        syscall(SYS_clock_gettime, CLOCK_REALTIME, &real);
        const int64_t ns = ((int64_t)moved.tv_sec - real.tv_sec) * 1000000000 + (moved.tv_nsec - real.tv_nsec);
        seconds = (time_t)((ns + (ns >= 0 ? 500000000 : -500000000)) / 1000000000);
        known = seconds != 0; /* none yet, if libfaketime has not started */
    }
    return seconds;
}

/* The C library's own calls, never libfaketime's: it moves stat's times again, and it sets a
 * file to its moved now where a caller asks for the kernel's now. */
static void *libc(const char *name) {
    void *handle = dlopen("libc.so.6", RTLD_LAZY | RTLD_NOLOAD);
    return handle ? dlsym(handle, name) : NULL;
}

#define NEXT(name)                        \
    static __typeof__(&name) next_##name; \
    if (!next_##name) next_##name = (__typeof__(&name))libc(#name)

static void move_stat(struct stat *s) {
    const time_t by = offset();
    s->st_atim.tv_sec += by;
    s->st_mtim.tv_sec += by;
    s->st_ctim.tv_sec += by;
}

static void move_stat64(struct stat64 *s) {
    const time_t by = offset();
    s->st_atim.tv_sec += by;
    s->st_mtim.tv_sec += by;
    s->st_ctim.tv_sec += by;
}

#define READ(name, path_type, stat_type, mover)                                     \
    int name(path_type where, struct stat_type *s) {                                \
        NEXT(name);                         \
        const int r = next_##name(where, s);                                        \
        if (r == 0) mover(s);                                                       \
        return r;                                                                   \
    }
READ(stat, const char *, stat, move_stat)
READ(lstat, const char *, stat, move_stat)
READ(fstat, int, stat, move_stat)
READ(stat64, const char *, stat64, move_stat64)
READ(lstat64, const char *, stat64, move_stat64)
READ(fstat64, int, stat64, move_stat64)

int fstatat(int dir, const char *path, struct stat *s, int flags) {
    NEXT(fstatat);
    const int r = next_fstatat(dir, path, s, flags);
    if (r == 0) move_stat(s);
    return r;
}

int fstatat64(int dir, const char *path, struct stat64 *s, int flags) {
    NEXT(fstatat64);
    const int r = next_fstatat64(dir, path, s, flags);
    if (r == 0) move_stat64(s);
    return r;
}

int statx(int dir, const char *path, int flags, unsigned int mask, struct statx *s) {
    NEXT(statx);
    const int r = next_statx(dir, path, flags, mask, s);
    if (r == 0) {
        const time_t by = offset();
        if (s->stx_mask & STATX_ATIME) s->stx_atime.tv_sec += by;
        if (s->stx_mask & STATX_MTIME) s->stx_mtime.tv_sec += by;
        if (s->stx_mask & STATX_CTIME) s->stx_ctime.tv_sec += by;
        if (s->stx_mask & STATX_BTIME) s->stx_btime.tv_sec += by;
    }
    return r;
}

/* NULL and UTIME_NOW are the kernel's now, which reads back moved; UTIME_OMIT keeps a time. */
static const struct timespec *back_ts(const struct timespec *times, struct timespec real[2]) {
    if (!times) return NULL;
    for (int i = 0; i < 2; ++i) {
        real[i] = times[i];
        if (times[i].tv_nsec != UTIME_NOW && times[i].tv_nsec != UTIME_OMIT) real[i].tv_sec -= offset();
    }
    return real;
}

static const struct timeval *back_tv(const struct timeval *times, struct timeval real[2]) {
    if (!times) return NULL;
    for (int i = 0; i < 2; ++i) {
        real[i] = times[i];
        real[i].tv_sec -= offset();
    }
    return real;
}

int utimensat(int dir, const char *path, const struct timespec times[2], int flags) {
    NEXT(utimensat);
    struct timespec real[2];
    return next_utimensat(dir, path, back_ts(times, real), flags);
}

int futimens(int fd, const struct timespec times[2]) {
    NEXT(futimens);
    struct timespec real[2];
    return next_futimens(fd, back_ts(times, real));
}

int utimes(const char *path, const struct timeval times[2]) {
    NEXT(utimes);
    struct timeval real[2];
    return next_utimes(path, back_tv(times, real));
}

int lutimes(const char *path, const struct timeval times[2]) {
    NEXT(lutimes);
    struct timeval real[2];
    return next_lutimes(path, back_tv(times, real));
}

int futimes(int fd, const struct timeval times[2]) {
    NEXT(futimes);
    struct timeval real[2];
    return next_futimes(fd, back_tv(times, real));
}

int futimesat(int dir, const char *path, const struct timeval times[2]) {
    NEXT(futimesat);
    struct timeval real[2];
    return next_futimesat(dir, path, back_tv(times, real));
}

int utime(const char *path, const struct utimbuf *times) {
    NEXT(utime);
    if (!times) return next_utime(path, NULL);
    const struct utimbuf real = {times->actime - offset(), times->modtime - offset()};
    return next_utime(path, &real);
}
