#pragma once
// Files whose status does not give the size of what they read: the kernel's
// files under /proc and /sys (no size, or a page's), and files of other file
// systems that give no size but hold content (as such systems mounted on /proc
// do). The image takes what they read at the scan, so their copy on the disc is
// what a reader of them sees, whatever they read afterwards.

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace arv::image {

// More than this read from such a file is not taken (/proc/kcore reads for ever).
inline constexpr size_t kReadWholeLimit = size_t(16) << 20;

class TFilesReadWhole {
  public:
    enum class TKind {
        None,         // its status gives its size
        EmptyStatus,  // empty by its status
        KernelFile,   // on the kernel's /proc or /sys file systems
    };
    // Whether the regular file at path (st its status) is one to be read whole.
    TKind KindOf(const std::filesystem::path& path, const struct stat& st);

    // What it reads, or why that cannot be had.
    struct TContent {
        std::vector<uint8_t> bytes;
        std::optional<std::string> failure;
        bool beyondLimit = false;
    };
    // Reads it without waiting on it (a file that would block fails), up to
    // kReadWholeLimit bytes.
    static TContent Read(const std::filesystem::path& path);

  private:
    std::map<dev_t, bool> kernel_;  // per device: /proc or /sys
};

}  // namespace arv::image
