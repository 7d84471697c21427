// Preloaded into a converter process by tests to make one file's I/O fail the
// way a full disk or a failing drive does. Only files whose path contains
// ARV_FAULT_PATH are touched:
//   ARV_FAULT_WRITE_AT=N  the write that crosses byte N is cut short at N, the
//                         next write fails with ENOSPC, later writes succeed
//                         (room came back);
//   ARV_FAULT_READ_AT=N   reads from byte N on fail with EIO.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

typedef ssize_t (*io_fn)(int, void*, size_t);
typedef ssize_t (*write_fn)(int, const void*, size_t);

static int Matches(int fd) {
    const char* part = getenv("ARV_FAULT_PATH");
    if (part == NULL || *part == '\0')
        return 0;
    char link[64];
    char target[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, target, sizeof target - 1);
    if (n <= 0)
        return 0;
    target[n] = '\0';
    return strstr(target, part) != NULL;
}

static long long Limit(const char* name) {
    const char* value = getenv(name);
    return value != NULL && *value != '\0' ? atoll(value) : -1;
}

static int write_state;  // 0 before the fault, 1 short write done, 2 spent

ssize_t write(int fd, const void* data, size_t size) {
    static write_fn real;
    if (real == NULL)
        real = (write_fn)dlsym(RTLD_NEXT, "write");
    const long long at = Limit("ARV_FAULT_WRITE_AT");
    if (at >= 0 && write_state < 2 && Matches(fd)) {
        if (write_state == 1) {
            write_state = 2;
            errno = ENOSPC;
            return -1;
        }
        const off_t pos = lseek(fd, 0, SEEK_CUR);
        if (pos >= 0 && pos + (long long)size > at) {
            write_state = 1;
            const size_t room = pos < at ? (size_t)(at - pos) : 0;
            if (room == 0) {
                write_state = 2;
                errno = ENOSPC;
                return -1;
            }
            return real(fd, data, room);
        }
    }
    return real(fd, data, size);
}

ssize_t read(int fd, void* buffer, size_t size) {
    static io_fn real;
    if (real == NULL)
        real = (io_fn)dlsym(RTLD_NEXT, "read");
    const long long at = Limit("ARV_FAULT_READ_AT");
    if (at >= 0 && Matches(fd)) {
        const off_t pos = lseek(fd, 0, SEEK_CUR);
        if (pos >= at) {
            errno = EIO;
            return -1;
        }
        if (pos >= 0 && pos + (long long)size > at)
            size = (size_t)(at - pos);
    }
    return real(fd, buffer, size);
}
