#pragma once
// File-system routines by name that both deliverables use. Names are UTF-8
// paths; sizes are 64-bit. No routine raises: failures answer -1, false, 0 or
// an empty text, with errno left as the system set it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace arv {

// The wide file interface always exists here; kept so callers read as before.
inline constexpr bool WideApiAvailable = true;

// CodePageList: core/code_page_list.h.

// Stream open modes: access in bits 0-1, share mode in bits 4-7, and the one
// value fmCreate. Share modes are checked for range but not enforced: Linux has
// no mandatory sharing, and advisory locks would also block our own second
// handle on a file.
inline constexpr uint16_t fmOpenRead = 0x0000;
inline constexpr uint16_t fmOpenWrite = 0x0001;
inline constexpr uint16_t fmOpenReadWrite = 0x0002;
inline constexpr uint16_t fmShareCompat = 0x0000;
inline constexpr uint16_t fmShareExclusive = 0x0010;
inline constexpr uint16_t fmShareDenyWrite = 0x0020;
inline constexpr uint16_t fmShareDenyRead = 0x0030;
inline constexpr uint16_t fmShareDenyNone = 0x0040;
inline constexpr uint16_t fmCreate = 0xFFFF;

inline constexpr int kInvalidHandle = -1;

// Opens an existing file with an open mode; answers a close-on-exec file
// descriptor, or -1 for an empty name, an access above 2, share bits above $40
// or a failed open.
int WideFileOpen(const std::filesystem::path& name, uint32_t mode);

enum class TCreateDisposition {
    CreateNew,         // fails when the file exists
    CreateAlways,      // creates, or empties an existing file
    OpenExisting,      // fails when the file is missing
    OpenAlways,        // opens, creating when missing
    TruncateExisting,  // empties an existing file, fails when missing
};

// Opens or creates a file with an access kind (fmOpenRead/Write/ReadWrite);
// answers a close-on-exec descriptor or -1.
int WideCreateFile(const std::filesystem::path& name, uint32_t access,
                   TCreateDisposition disposition);

bool WideDeleteFile(const std::filesystem::path& name);

// Size of the named file (any size, 64-bit); 0 when missing or a folder.
int64_t WideFileSize(const std::filesystem::path& name);
// True for an existing name that is not a folder (links followed).
bool WideFileExists(const std::filesystem::path& name);
bool WideDirectoryExists(const std::filesystem::path& name);
// True when the folder can't be listed at all or holds no entries.
bool WideDirectoryIsEmpty(const std::filesystem::path& name);
// Creates every missing level; false when one can't be made (a level that is
// a file, no permission).
bool WideForceDirectories(const std::filesystem::path& path);

// The name inside folder: the exact name when it exists, else the first, in
// byte order, of the entries whose names equal it ignoring ASCII case (DVD
// folders copied from discs often hold "vts_01_1.vob"). nullopt when none or
// when the folder can't be listed.
std::optional<std::filesystem::path> ResolveNameIgnoringCase(const std::filesystem::path& folder,
                                                             std::string_view name);

// Path text, no file-system access. "/" is the folder delimiter.
std::string WideIncludeTrailingBackslash(std::string_view path);
std::string WideExcludeTrailingBackslash(std::string_view path);
std::string WideExtractFileName(std::string_view path);
std::string WideExtractFilePath(std::string_view path, bool with_delimiter);
std::string WideExtractFileExt(std::string_view path, bool without_dot);
std::string WideExtractFileBaseName(std::string_view path);
// The extension carries its own dot (".idx").
std::string WideChangeFileExt(std::string_view path, std::string_view extension);

}  // namespace arv
