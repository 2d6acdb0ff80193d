/* Preloaded before libfaketime by scripts/at-date.sh, which moves the wall clock only. libfaketime
 * still moves the deadlines of waits on the monotonic clock by the whole offset: Python's
 * time.sleep then failed with EINVAL, and a timed wait on a monotonic condition variable (as the
 * call engine's events use) returned at once, so its threads spun. Here such deadlines reach the
 * kernel unmoved, and deadlines on the moved wall clock are moved back to the real one. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <stdint.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

static int64_t ns(const struct timespec *t) { return (int64_t)t->tv_sec * 1000000000 + t->tv_nsec; }

static struct timespec at(int64_t v) {
    struct timespec t = {(time_t)(v / 1000000000), (long)(v % 1000000000)};
    if (t.tv_nsec < 0) {
        t.tv_nsec += 1000000000;
        t.tv_sec -= 1;
    }
    return t;
}

static int64_t real_now(clockid_t clock) {
    struct timespec t;
    syscall(SYS_clock_gettime, clock, &t);
    return ns(&t);
}

/* How far the wall clock this process reads is moved. */
static int64_t moved_by(void) {
    struct timespec moved;
    clock_gettime(CLOCK_REALTIME, &moved);
    return ns(&moved) - real_now(CLOCK_REALTIME);
}

static int is_monotonic(clockid_t clock) {
    return clock == CLOCK_MONOTONIC || clock == CLOCK_MONOTONIC_RAW || clock == CLOCK_BOOTTIME;
}

/* The monotonic clock straight from the kernel, as libfaketime leaves it unmoved anyway: its own
 * clock_gettime starts itself on the first call, and where that call comes from inside a
 * sanitizer's allocator (the fuzzers read the monotonic clock there before main) its start-up
 * allocates again and waits on the allocator's lock forever. */
int clock_gettime(clockid_t clock, struct timespec *t) {
    if (is_monotonic(clock)) return (int)syscall(SYS_clock_gettime, clock, t);
    static int (*next)(clockid_t, struct timespec *);
    if (!next) next = (int (*)(clockid_t, struct timespec *))dlsym(RTLD_NEXT, "clock_gettime");
    return next(clock, t);
}

int clock_nanosleep(clockid_t clock, int flags, const struct timespec *request, struct timespec *remain) {
    struct timespec deadline = *request;
    if (!is_monotonic(clock) && (flags & TIMER_ABSTIME)) deadline = at(ns(request) - moved_by());
    return syscall(SYS_clock_nanosleep, clock, flags, &deadline, remain) == 0 ? 0 : errno;
}

typedef int (*timedwait_fn)(pthread_cond_t *, pthread_mutex_t *, const struct timespec *);
typedef int (*clockwait_fn)(pthread_cond_t *, pthread_mutex_t *, clockid_t, const struct timespec *);

/* The C library's own, not libfaketime's. */
static void *libc_symbol(const char *name, const char *version) {
    void *libc = dlopen("libc.so.6", RTLD_LAZY | RTLD_NOLOAD);
    return libc ? dlvsym(libc, name, version) : NULL;
}

int pthread_cond_clockwait(pthread_cond_t *cond, pthread_mutex_t *mutex, clockid_t clock, const struct timespec *abstime) {
    static clockwait_fn next;
    if (!next) next = (clockwait_fn)libc_symbol("pthread_cond_clockwait", "GLIBC_2.34");
    if (!next) return ENOSYS;
    if (is_monotonic(clock)) return next(cond, mutex, clock, abstime);
    const struct timespec deadline = at(ns(abstime) - moved_by());
    return next(cond, mutex, clock, &deadline);
}

/* The condition variable's own clock is not visible from here: a deadline near the monotonic
 * clock is one on it, any other is on the moved wall clock. */
int pthread_cond_timedwait(pthread_cond_t *cond, pthread_mutex_t *mutex, const struct timespec *abstime) {
    static timedwait_fn next;
    if (!next) next = (timedwait_fn)libc_symbol("pthread_cond_timedwait", "GLIBC_2.3.2");
    if (!next) return ENOSYS;
    const int64_t deadline = ns(abstime), moved = moved_by();
    const int64_t to_monotonic = deadline - real_now(CLOCK_MONOTONIC), to_wall = deadline - (real_now(CLOCK_REALTIME) + moved);
    if ((to_monotonic < 0 ? -to_monotonic : to_monotonic) <= (to_wall < 0 ? -to_wall : to_wall)) return next(cond, mutex, abstime);
    const struct timespec real = at(deadline - moved);
    return next(cond, mutex, &real);
}
