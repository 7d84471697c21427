// libarv-vdrive-bridge.so: loaded with LD_PRELOAD, it makes chosen /dev/sr
// paths reach virtual drives, so that programs that speak SG_IO to optical
// drives (sg3-utils, dvd+rw-tools) can be pointed at a virtual writer.
//
//   ARV_VDRIVE_BRIDGE="/dev/sr7=/path/to/drive-folder[;/dev/sr8=...]"
//
// Opening such a path gives a descriptor of /dev/null that the bridge
// remembers; SG_IO on it is answered by the virtual drive; stat calls on the
// path or the descriptor describe a CD/DVD block device (major 11). Nothing
// else is touched: every other path and descriptor goes to the C library.

#include <dlfcn.h>
#include <fcntl.h>
#include <linux/cdrom.h>
#include <linux/fs.h>
#include <scsi/sg.h>
#include <stdarg.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "device/sg_io_transport.h"
#include "device/virtual_drive.h"

namespace {

using arv::device::VirtualDrive;

// Paired with the trailing number of each bridged path in FillStat, so "/dev/sr7" reports device
// 11:7.
constexpr unsigned kCdromMajor = 11;
constexpr int kSgVersion = 30527;

// One mapping from a device path to a drive folder. Entries are copied by value into the
// descriptor table, so a descriptor keeps its own copy.
struct Bridged {
    std::string path;
    std::string folder;
    unsigned minor = 0;
};

// byPath is filled once when State first runs and is not changed afterwards. drives is keyed by
// folder, so two paths that name the same folder share one VirtualDrive.
struct BridgeState {
    std::mutex mutex;       // the tables; held briefly, never across a call out
    std::mutex driveMutex;  // one command at a time; the drive itself opens and closes files
    std::map<std::string, Bridged> byPath;
    std::map<int, Bridged> byFd;
    std::map<std::string, std::unique_ptr<VirtualDrive>> drives;
};

BridgeState& State() {
    // The function-local static is initialized once, even when several threads call State first.
    // The spec is parsed at that point, so changing the environment variable later has no effect.
    static BridgeState* state = [] {
        auto* s = new BridgeState;  // lives as long as the process: descriptors may outlive main
        const char* spec = getenv("ARV_VDRIVE_BRIDGE");
        std::string_view rest = spec ? spec : "";
        while (!rest.empty()) {
            // find gives npos when no ';' remains, and min clamps that to the size, so the last
            // item is taken whole.
            const size_t end = std::min(rest.find(';'), rest.size());
            const std::string_view item = rest.substr(0, end);
            // end + 1 skips the separator. The clamp lets the last item empty rest instead of
            // stepping past its end.
            rest.remove_prefix(std::min(end + 1, rest.size()));
            const size_t eq = item.find('=');
            // Items without '=' are dropped silently, and so are empty items such as the gap in
            // ";;".
            if (eq == std::string_view::npos)
                continue;
            Bridged b{std::string(item.substr(0, eq)), std::string(item.substr(eq + 1))};
            // For "/dev/sr7" the last non-digit is 'r' at index 6, so "7" is parsed and the minor
            // is 7. A path that ends in a non-digit gets minor 0.
            const size_t digits = b.path.find_last_not_of("0123456789");
            b.minor =
                digits + 1 < b.path.size() ? unsigned(std::stoul(b.path.substr(digits + 1))) : 0;
            // When a path appears twice, the later item wins.
            s->byPath[b.path] = b;
        }
        return s;
    }();
    return *state;
}

template <typename F>
F Next(const char* name) {
    // RTLD_NEXT skips this library and finds the next definition in lookup order, normally the C
    // library's, so a wrapper never calls itself.
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// The pointer it returns stays valid after the lock is released, because byPath is never modified
// after setup. Matching is by exact string, so "/dev/./sr7" is not bridged.
const Bridged* FindPath(const char* path) {
    if (!path)
        return nullptr;
    auto& s = State();
    std::lock_guard guard(s.mutex);
    auto it = s.byPath.find(path);
    return it == s.byPath.end() ? nullptr : &it->second;
}

// Copies the entry out while the lock is held, since other threads' open and close calls change
// byFd.
bool FindFd(int fd, Bridged* out) {
    auto& s = State();
    std::lock_guard guard(s.mutex);
    auto it = s.byFd.find(fd);
    if (it == s.byFd.end())
        return false;
    if (out)
        *out = it->second;
    return true;
}

// A real /dev/null descriptor reserves the number with the kernel, so no other open can receive it
// while it is in byFd. Of the caller's flags, only O_CLOEXEC is carried over. If the open fails,
// nothing is recorded and errno comes from the real open.
int OpenBridged(const Bridged& b, int flags) {
    using OpenFn = int (*)(const char*, int, ...);
    static auto realOpen = Next<OpenFn>("open");
    const int fd = realOpen("/dev/null", O_RDWR | (flags & O_CLOEXEC));
    if (fd < 0)
        return fd;
    auto& s = State();
    std::lock_guard guard(s.mutex);
    // Overwrites any entry left under the same number.
    s.byFd[fd] = b;
    return fd;
}

void FillStat(const Bridged& b, struct stat* st) {
    // Zeroing first leaves the size, block count and all times at zero.
    std::memset(st, 0, sizeof *st);
    st->st_mode = S_IFBLK | 0660;
    st->st_rdev = makedev(kCdromMajor, b.minor);
    st->st_dev = makedev(0, 5);
    st->st_nlink = 1;
    st->st_uid = getuid();
    st->st_gid = getgid();
    st->st_blksize = 2048;
}

// One line per command on standard error: CDB, status, sense key/ASC/ASCQ.
void Trace(const sg_io_hdr_t& h) {
    std::string line = "arv-vdrive-bridge:";
    // Eight bytes hold " -> " plus two hex digits and the terminator.
    char hex[8];
    for (unsigned i = 0; i < h.cmd_len; ++i) {
        snprintf(hex, sizeof hex, " %02x", h.cmdp[i]);
        line += hex;
    }
    snprintf(hex, sizeof hex, " -> %02x", h.status);
    line += hex;
    // Fixed-format sense puts the key in the low nibble of byte 2 and ASC/ASCQ in bytes 12 and 13.
    // Those bytes exist only if at least 14 were written.
    if (h.sb_len_wr >= 14) {
        char sense[24];
        snprintf(sense, sizeof sense, " %02x/%02x/%02x", h.sbp[2] & 0x0F, h.sbp[12], h.sbp[13]);
        line += sense;
    }
    dprintf(2, "%s resid %d\n", line.c_str(), h.resid);
}

// driveMutex is held for the whole call, including drive construction, so commands from all
// threads are serialized. The drive is built lazily on the first ioctl for its folder, so opening
// a path never touches the folder.
int AnswerIoctl(const Bridged& b, unsigned long request, void* argument) {
    auto& s = State();
    std::lock_guard guard(s.driveMutex);
    // operator[] inserts an empty pointer first. If construction throws, the pointer stays empty
    // and the next ioctl tries again.
    auto& drive = s.drives[b.folder];
    try {
        if (!drive)
            drive = std::make_unique<VirtualDrive>(b.folder);
        switch (request) {
            case SG_IO: {
                auto& header = *static_cast<sg_io_hdr_t*>(argument);
                // Trace reads status, sense and resid from the header, so it must run after this
                // call.
                const int result = arv::device::AnswerSgIo(*drive, header);
                if (getenv("ARV_VDRIVE_BRIDGE_TRACE"))
                    Trace(header);
                return result;
            }
            case SG_GET_VERSION_NUM:
                *static_cast<int*>(argument) = kSgVersion;
                return 0;
            case SG_GET_TIMEOUT:
                // The timeout is the return value, not written through the argument.
                return 60 * 100;
            case SG_SET_TIMEOUT:
                return 0;
            case SG_GET_RESERVED_SIZE:
                *static_cast<int*>(argument) = 1 << 20;
                return 0;
            case SG_SET_RESERVED_SIZE:
                return 0;
            // The block layer's own requests a burner makes around a write:
            // the virtual drive has no cache or door of its own to manage.
            case CDROM_MEDIA_CHANGED:
                return 0;
            case CDROM_LOCKDOOR:
            case CDROM_SET_OPTIONS:
            case CDROM_CLEAR_OPTIONS:
            case BLKFLSBUF:
                return 0;
            case CDROM_DRIVE_STATUS:
                // Reports a disc as present whatever the folder holds.
                return CDS_DISC_OK;
            default:
                // ENOTTY is the usual errno for an ioctl request the device does not support.
                errno = ENOTTY;
                return -1;
        }
    } catch (const std::exception& e) {
        dprintf(2, "arv-vdrive-bridge: %s: %s\n", b.path.c_str(), e.what());
        errno = EIO;
        return -1;
    }
}

// The mode is forwarded even when it is 0 and was never passed; the real open reads it only under
// O_CREAT or O_TMPFILE.
int OpenCommon(const char* path, int flags, mode_t mode, int (*real)(const char*, int, ...)) {
    if (const Bridged* b = FindPath(path))
        return OpenBridged(*b, flags);
    return real(path, flags, mode);
}

mode_t ModeArgument(int flags, va_list args) {
    // O_TMPFILE contains the O_DIRECTORY bit, so it is tested by full-mask equality; O_DIRECTORY
    // alone reads no mode. The mode is fetched as int because variadic arguments are promoted.
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? mode_t(va_arg(args, int)) : 0;
}

}  // namespace

extern "C" {

// open and openat in both spellings; the mode is read only when the flags
// say one was passed.
#define ARV_BRIDGE_OPEN(name)                                           \
    int name(const char* path, int flags, ...) {                        \
        va_list args;                                                   \
        va_start(args, flags);                                          \
        const mode_t mode = ModeArgument(flags, args);                  \
        va_end(args);                                                   \
        static auto real = Next<int (*)(const char*, int, ...)>(#name); \
        return OpenCommon(path, flags, mode, real);                     \
    }
// For bridged paths, dirfd is ignored, so a relative path that exactly matches a spec entry's text
// would also be bridged.
#define ARV_BRIDGE_OPENAT(name)                                              \
    int name(int dirfd, const char* path, int flags, ...) {                  \
        va_list args;                                                        \
        va_start(args, flags);                                               \
        const mode_t mode = ModeArgument(flags, args);                       \
        va_end(args);                                                        \
        if (const Bridged* b = FindPath(path))                               \
            return OpenBridged(*b, flags);                                   \
        static auto real = Next<int (*)(int, const char*, int, ...)>(#name); \
        return real(dirfd, path, flags, mode);                               \
    }
// These four lines define open, open64, openat and openat64.
ARV_BRIDGE_OPEN(open)
ARV_BRIDGE_OPEN(open64)
ARV_BRIDGE_OPENAT(openat)
ARV_BRIDGE_OPENAT(openat64)

int close(int fd) {
    {
        auto& s = State();
        std::lock_guard guard(s.mutex);
        // The entry is erased before the real close. Otherwise another thread could receive the
        // freed number from open and then lose its new entry to this erase. Erasing a descriptor
        // that is not bridged does nothing.
        s.byFd.erase(fd);
    }
    static auto real = Next<int (*)(int)>("close");
    return real(fd);
}

int ioctl(int fd, unsigned long request, ...) {
    va_list args;
    va_start(args, request);
    // One pointer-sized argument is always read and is forwarded unchanged to the real ioctl.
    void* argument = va_arg(args, void*);
    va_end(args);
    // A copy is taken so that the table lock is not held while the drive answers.
    Bridged b;
    if (FindFd(fd, &b))
        return AnswerIoctl(b, request, argument);
    static auto real = Next<int (*)(int, unsigned long, ...)>("ioctl");
    return real(fd, request, argument);
}

int stat(const char* path, struct stat* st) {
    // Bridged paths are answered without touching the filesystem, so the device path does not need
    // to exist.
    if (const Bridged* b = FindPath(path)) {
        FillStat(*b, st);
        return 0;
    }
    static auto real = Next<int (*)(const char*, struct stat*)>("stat");
    return real(path, st);
}

int stat64(const char* path, struct stat64* st) {
    return stat(path, reinterpret_cast<struct stat*>(st));
}

// Answered the same way as stat, since a bridged path is never reported as a link.
int lstat(const char* path, struct stat* st) {
    if (const Bridged* b = FindPath(path)) {
        FillStat(*b, st);
        return 0;
    }
    static auto real = Next<int (*)(const char*, struct stat*)>("lstat");
    return real(path, st);
}

int lstat64(const char* path, struct stat64* st) {
    return lstat(path, reinterpret_cast<struct stat*>(st));
}

// Only descriptors returned by OpenBridged and not yet closed are described as the drive.
int fstat(int fd, struct stat* st) {
    Bridged b;
    if (FindFd(fd, &b)) {
        FillStat(b, st);
        return 0;
    }
    static auto real = Next<int (*)(int, struct stat*)>("fstat");
    return real(fd, st);
}

int fstat64(int fd, struct stat64* st) {
    return fstat(fd, reinterpret_cast<struct stat*>(st));
}

int fstatat(int dirfd, const char* path, struct stat* st, int flags) {
    Bridged b;
    // AT_EMPTY_PATH with an empty path means "describe dirfd itself", so it is checked before any
    // path lookup.
    if ((flags & AT_EMPTY_PATH) && *path == '\0' && FindFd(dirfd, &b)) {
        FillStat(b, st);
        return 0;
    }
    // As in openat, dirfd plays no part in matching a bridged path.
    if (const Bridged* found = FindPath(path)) {
        FillStat(*found, st);
        return 0;
    }
    static auto real = Next<int (*)(int, const char*, struct stat*, int)>("fstatat");
    return real(dirfd, path, st, flags);
}

int fstatat64(int dirfd, const char* path, struct stat64* st, int flags) {
    return fstatat(dirfd, path, reinterpret_cast<struct stat*>(st), flags);
}

// The checked forms the C library's fortified headers call.
int __open_2(const char* path, int flags) {
    // These checked forms take no mode argument, so none is forwarded.
    if (const Bridged* b = FindPath(path))
        return OpenBridged(*b, flags);
    static auto real = Next<int (*)(const char*, int)>("__open_2");
    return real(path, flags);
}

int __open64_2(const char* path, int flags) {
    if (const Bridged* b = FindPath(path))
        return OpenBridged(*b, flags);
    static auto real = Next<int (*)(const char*, int)>("__open64_2");
    return real(path, flags);
}

// The versioned stat entries that programs built against older C libraries call.
int __xstat(int version, const char* path, struct stat* st) {
    // The version number is passed only to the real function; bridged paths ignore it.
    if (const Bridged* b = FindPath(path)) {
        FillStat(*b, st);
        return 0;
    }
    static auto real = Next<int (*)(int, const char*, struct stat*)>("__xstat");
    return real(version, path, st);
}

int __xstat64(int version, const char* path, struct stat64* st) {
    return __xstat(version, path, reinterpret_cast<struct stat*>(st));
}

int __lxstat(int version, const char* path, struct stat* st) {
    if (const Bridged* b = FindPath(path)) {
        FillStat(*b, st);
        return 0;
    }
    static auto real = Next<int (*)(int, const char*, struct stat*)>("__lxstat");
    return real(version, path, st);
}

int __lxstat64(int version, const char* path, struct stat64* st) {
    return __lxstat(version, path, reinterpret_cast<struct stat*>(st));
}

int __fxstat(int version, int fd, struct stat* st) {
    Bridged b;
    if (FindFd(fd, &b)) {
        FillStat(b, st);
        return 0;
    }
    static auto real = Next<int (*)(int, int, struct stat*)>("__fxstat");
    return real(version, fd, st);
}

int __fxstat64(int version, int fd, struct stat64* st) {
    return __fxstat(version, fd, reinterpret_cast<struct stat*>(st));
}

int access(const char* path, int mode) {
    // Returns success for every mode, including F_OK and X_OK, without consulting the folder.
    if (FindPath(path))
        return 0;  // present, readable and writable
    static auto real = Next<int (*)(const char*, int)>("access");
    return real(path, mode);
}

}  // extern "C"
