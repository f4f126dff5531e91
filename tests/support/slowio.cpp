// Preloaded into a kavlina run by the kill tests: writes to one watched file are slowed and the
// process is killed part-way, at a given byte, as a power cut or kill -9 would end it.
//   KAVLINA_SLOWIO_FILE      the watched file's name (the end of its path)
//   KAVLINA_SLOWIO_DELAY_US  a pause before each write, cut or sync of it
//   KAVLINA_SLOWIO_KILL_AT   SIGKILL once this many bytes of it were written (before the next
//                            byte, cut or sync)
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

static long long written = 0;

static int watched(int fd) {
    const char* name = getenv("KAVLINA_SLOWIO_FILE");
    if (!name || !*name) return 0;
    char link[64], path[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, path, sizeof path - 1);
    if (n <= 0) return 0;
    path[n] = 0;
    size_t len = strlen(name), have = (size_t)n;
    return have > len && path[have - len - 1] == '/' && strcmp(path + have - len, name) == 0;
}

static void pause_us(void) {
    const char* d = getenv("KAVLINA_SLOWIO_DELAY_US");
    long us = d ? atol(d) : 0;
    if (us <= 0) return;
    struct timespec t = {us / 1000000, (us % 1000000) * 1000};
    while (nanosleep(&t, &t) != 0) {}
}

static long long kill_at(void) {
    const char* k = getenv("KAVLINA_SLOWIO_KILL_AT");
    return k && *k ? atoll(k) : -1;
}

// How much of a write of n bytes may go through before the kill; n when all of it.
static size_t before_kill(size_t n) {
    long long at = kill_at();
    if (at < 0) return n;
    if (written >= at) kill(getpid(), SIGKILL);
    return (long long)n > at - written ? (size_t)(at - written) : n;
}

typedef ssize_t (*pwrite_fn)(int, const void*, size_t, off_t);
typedef ssize_t (*write_fn)(int, const void*, size_t);
typedef int (*trunc_fn)(int, off_t);
typedef int (*sync_fn)(int);

static ssize_t watched_pwrite(pwrite_fn real, int fd, const void* buf, size_t n, off_t off) {
    if (!watched(fd)) return real(fd, buf, n, off);
    pause_us();
    size_t allowed = before_kill(n);
    ssize_t r = real(fd, buf, allowed, off);
    if (r > 0) written += r;
    if (allowed < n) kill(getpid(), SIGKILL);
    return r;
}

extern "C" {

ssize_t pwrite(int fd, const void* buf, size_t n, off_t off) {
    return watched_pwrite((pwrite_fn)dlsym(RTLD_NEXT, "pwrite"), fd, buf, n, off);
}
ssize_t pwrite64(int fd, const void* buf, size_t n, off_t off) {
    return watched_pwrite((pwrite_fn)dlsym(RTLD_NEXT, "pwrite64"), fd, buf, n, off);
}

ssize_t write(int fd, const void* buf, size_t n) {
    write_fn real = (write_fn)dlsym(RTLD_NEXT, "write");
    if (fd <= 2 || !watched(fd)) return real(fd, buf, n);
    pause_us();
    size_t allowed = before_kill(n);
    ssize_t r = real(fd, buf, allowed);
    if (r > 0) written += r;
    if (allowed < n) kill(getpid(), SIGKILL);
    return r;
}

static int watched_cut(const char* which, int fd, off_t len) {
    trunc_fn real = (trunc_fn)dlsym(RTLD_NEXT, which);
    if (watched(fd)) {
        pause_us();
        before_kill(0);
    }
    return real(fd, len);
}
int ftruncate(int fd, off_t len) { return watched_cut("ftruncate", fd, len); }
int ftruncate64(int fd, off_t len) { return watched_cut("ftruncate64", fd, len); }

static int watched_sync(const char* which, int fd) {
    sync_fn real = (sync_fn)dlsym(RTLD_NEXT, which);
    if (watched(fd)) {
        pause_us();
        before_kill(0);
    }
    return real(fd);
}
int fsync(int fd) { return watched_sync("fsync", fd); }
int fdatasync(int fd) { return watched_sync("fdatasync", fd); }

}  // extern "C"
