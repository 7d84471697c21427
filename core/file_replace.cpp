// Rewriting a file whole through a file beside it renamed over it.

#include "core/file_replace.h"

#include <fstream>
#include <system_error>

#include "core/stream.h"

namespace arv {

// Example: "x.ifo" goes through "x.ifo.tmp", in the same folder, so the rename stays within one
// file system.
std::filesystem::path ReplacementFileFor(const std::filesystem::path& file) {
    auto temp = file;
    temp += ".tmp";
    return temp;
}

void ReplaceFileContents(const std::filesystem::path& file, std::string_view contents) {
    const auto temp = ReplacementFileFor(file);
    {
        // Truncation overwrites any replacement file left over from an earlier attempt.
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
        out.close();
        std::error_code ec;
        // Checked after close so a failed flush counts as a failed write too.
        if (!out) {
            std::filesystem::remove(temp, ec);
            throw EFCreateError("Cannot create file \"" + file.string() + "\"");
        }
    }
    std::error_code ec;
    // std::filesystem::rename replaces an existing target.
    std::filesystem::rename(temp, file, ec);
    if (ec) {
        // The message names the target, not the replacement file.
        std::filesystem::remove(temp, ec);
        throw EFCreateError("Cannot create file \"" + file.string() + "\"");
    }
}

}  // namespace arv
