// The DVD folder of a conversion: its name and the checks that keep files safe.
#include "app/jobs/output_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>

#include "core/format.h"
#include "core/various_utils.h"

namespace arv {

namespace fs = std::filesystem;

namespace {

// The place a path names, links and "." / ".." resolved as far as it exists.
fs::path Resolved(const fs::path& path) {
    // Each failure falls back instead of failing: without an absolute form the path is used as
    // given, and without a canonical form the absolute path is only normalized lexically, so its
    // "." and ".." elements still go.
    std::error_code ec;
    fs::path absolute = fs::absolute(path, ec);
    if (ec)
        absolute = path;
    fs::path canonical = fs::weakly_canonical(absolute, ec);
    return ec ? absolute.lexically_normal() : canonical;
}

// Compares whole path elements, not characters: folder "/v/Movie" and file "/v/Movie2/a.mkv"
// differ at "Movie" against "Movie2", so the file is outside; a file equal to the folder counts as
// inside.
bool IsInside(const fs::path& folder, const fs::path& file) {
    auto f = folder.begin();
    auto p = file.begin();
    for (; f != folder.end(); ++f, ++p) {
        if (f->empty() && std::next(f) == folder.end())
            break;  // the empty element of a trailing separator
        if (p == file.end() || *f != *p)
            return false;
    }
    return true;
}

}  // namespace

std::string DvdFolderName(const fs::path& first_source) {
    std::string name = Trim(first_source.stem().string());
    // Blanks are trimmed once, before the points go, so a stem of "Movie ." gives "Movie " with
    // its blank kept.
    while (!name.empty() && name.back() == '.')
        name.pop_back();
    return name;
}

TOutputFolder PlanOutputFolder(const fs::path& working_folder, std::span<const fs::path> sources) {
    TOutputFolder plan;
    // No sources give an empty name as well, and then both paths stay empty.
    const std::string name = sources.empty() ? std::string() : DvdFolderName(sources.front());
    if (name.empty()) {
        plan.problem = EOutputFolderProblem::EmptyName;
        return plan;
    }
    plan.dvd_folder = working_folder / name;
    plan.video_ts = plan.dvd_folder / "VIDEO_TS";
    // The paths stay filled when a source lies inside the planned folder.
    if (AnyFileUnder(plan.dvd_folder, sources))
        plan.problem = EOutputFolderProblem::SourceInside;
    return plan;
}

bool AnyFileUnder(const fs::path& folder, std::span<const fs::path> files) {
    const fs::path base = Resolved(folder);
    for (const fs::path& file : files)
        if (IsInside(base, Resolved(file)))
            return true;
    return false;
}

std::optional<std::string> WorkingFolderProblem(std::string_view folder) {
    if (folder.empty())
        return "no working folder is set";
    // Tested before the path is built, since c_str() of a path with a NUL in it would end the name
    // early at stat.
    if (folder.find('\0') != std::string_view::npos)
        return "the setting is damaged";
    const fs::path path(folder);
    if (!path.is_absolute())
        return "it is not a full path";
    // stat follows links, so a link to a folder passes and the owner tested is that of the folder
    // it leads to.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return std::nullopt;  // made when the first DVD folder is
    if (!S_ISDIR(st.st_mode))
        return "it is not a folder";
    if (st.st_uid != ::geteuid())
        return "it belongs to another user";
    return std::nullopt;
}

std::string PrintablePath(std::string_view path) {
    std::string text(path);
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20)
            c = '?';
    return text;
}

std::optional<std::string> FreeSpaceShortage(const fs::path& folder, int64_t targetMegabytes,
                                             const TTextStorage& texts) {
    // A negative target counts as zero; 700 gives 700 × 1048576 = 734003200 bytes.
    const int64_t target = std::max<int64_t>(targetMegabytes, 0) * 1048576;
    if (GetDiskFreeBytes(folder) >= target)
        return std::nullopt;
    return texts.Format("There is not enough free space left on your drive %s", {folder.string()}) +
           "\r\n" +
           texts.Format("Make sure this drive has at least %s Free.", {FormatByteSize(target)});
}

}  // namespace arv
