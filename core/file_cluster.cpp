// A file cluster: part files read or written as one stream.

#include "core/file_cluster.h"

#include <unistd.h>

#include <cerrno>
#include <climits>

#include "core/file_cluster_stream.h"
#include "core/format.h"
#include "core/unicode_utils.h"
#include "core/various_utils.h"
#include "platform/debug_output.h"

namespace arv {

namespace fs = std::filesystem;

namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Longer digit runs would overflow the part number.
constexpr size_t kMaxNumberDigits = 9;

// The part file named name in folder, its letters' case ignored.
std::optional<fs::path> FindPart(const fs::path& folder, std::string_view name) {
    // When folder is empty the search runs in the current directory, and only the found file name
    // is returned, so the result stays as relative as the name it was asked for.
    auto found = ResolveNameIgnoringCase(folder.empty() ? fs::path(".") : folder, name);
    if (!found || !WideFileExists(*found))
        return std::nullopt;
    return folder.empty() ? fs::path(found->filename()) : *found;
}

// The text up to the closing quote of a text that starts with one; a doubled
// quote stands for one.
std::string Unquoted(std::string_view s) {
    std::string out;
    // Starts at 1 to skip the opening quote; anything after the closing quote is dropped, and a
    // missing closing quote takes the rest. Example: "a""b" x gives a"b.
    for (size_t i = 1; i < s.size(); ++i) {
        if (s[i] == '"') {
            if (i + 1 < s.size() && s[i + 1] == '"') {
                out += '"';
                ++i;
                continue;
            }
            break;
        }
        out += s[i];
    }
    return out;
}

}  // namespace

// ---- TFileAtom

TFileAtom::TFileAtom(const TFileAtom& other)
    : file_name_(other.file_name_),
      cluster_offset_(other.cluster_offset_),
      capacity_(other.capacity_),
      file_size_(other.file_size_) {}

TFileAtom& TFileAtom::operator=(const TFileAtom& other) {
    if (this != &other) {
        file_name_ = other.file_name_;
        cluster_offset_ = other.cluster_offset_;
        capacity_ = other.capacity_;
        file_size_ = other.file_size_;
    }
    return *this;
}

void TFileAtom::SetFileSize(int64_t size) {
    file_size_ = size;
    // Capacity only grows: with capacity 100, SetFileSize(150) makes it 150, and a later
    // SetFileSize(50) leaves it at 150.
    capacity_ = std::max(capacity_, size);
    if (stream_)
        stream_->SetSize(size);
}

bool TFileAtom::OpenForRead() {
    // Any earlier stream is closed first, so a failed open leaves the part with no stream.
    CloseStream();
    capacity_ = file_size_;
    try {
        stream_ = std::make_unique<TWFileStream>(file_name_, fmOpenRead | fmShareDenyNone);
        // A size other than the recorded one means the file changed since it was recorded; the
        // stream is closed below and false returned.
        if (stream_->Size() == file_size_)
            return true;
        platform::OutputDebugString(
            SafeFormat("File cluster part \"%s\" changed its size", {file_name_}));
    } catch (const std::exception& e) {
        platform::OutputDebugString(SafeFormat("File cluster part \"%s\" cannot be read: %s",
                                               {file_name_, std::string(e.what())}));
    }
    CloseStream();
    return false;
}

bool TFileAtom::OpenForWrite() {
    CloseStream();
    try {
        // A missing file is created through a temporary stream that closes at the end of this
        // block, before the read-write open below.
        if (!WideFileExists(file_name_)) {
            std::string folder = WideExtractFilePath(file_name_, false);
            if (!folder.empty() && !WideForceDirectories(folder))
                return false;
            TWFileStream created(file_name_, fmCreate);
        }
        // Other processes may still read the part while it is open here, but not write it.
        stream_ = std::make_unique<TWFileStream>(file_name_, fmOpenReadWrite | fmShareDenyWrite);
        return true;
    } catch (const std::exception& e) {
        platform::OutputDebugString(SafeFormat("File cluster part \"%s\" cannot be written: %s",
                                               {file_name_, std::string(e.what())}));
        CloseStream();
        return false;
    }
}

// ---- TFileCluster

TFileCluster::TFileCluster(const TFileCluster& other) : atoms_(other.atoms_), path_(other.path_) {}

TFileCluster& TFileCluster::operator=(const TFileCluster& other) {
    if (this != &other) {
        // current_stream_ is left as it is, since a stream is tied to the cluster it was opened
        // on.
        atoms_ = other.atoms_;
        path_ = other.path_;
    }
    return *this;
}

TFileAtom& TFileCluster::Add() {
    return atoms_.emplace_back();
}

TFileAtom& TFileCluster::AddFile(const fs::path& name, int64_t requested) {
    // Parts are laid end to end by capacity, not size: a first part at 0 with capacity 1000 puts
    // the next one at 1000.
    int64_t offset = atoms_.empty() ? 0 : atoms_.back().cluster_offset_ + atoms_.back().capacity_;
    TFileAtom& atom = atoms_.emplace_back();
    atom.file_name_ = name.string();
    atom.file_size_ = GetFileSize64(name);
    // With requested -1 the capacity is just the file's own size, as a size is never below 0.
    atom.capacity_ = std::max(atom.file_size_, requested);
    atom.cluster_offset_ = offset;
    return atom;
}

void TFileCluster::LoadFromFile(const fs::path& name) {
    std::string ext = WideExtractFileExt(name.string(), true);
    // Lowered with ASCII rules, so "VOB" and "Vob" choose the VOB path too.
    for (char& c : ext)
        c = LowerCaseAsciiChar(c);
    if (ext == "vob") {
        LoadVobRun(name);
    } else if (ext == "avi" && WideFileExists(name)) {
        Clear();
        AddFile(name, -1);
    } else {
        LoadNumberedParts(name);
    }
}

void TFileCluster::LoadNumberedParts(const fs::path& name) {
    Clear();
    const std::string full = name.string();
    // The named file is always the first part, even when it is missing.
    AddFile(name, -1);
    for (int n = 1; n <= 998; ++n) {
        // Example: "movie.avi" is followed by "movie.avi.001", "movie.avi.002"..., stopping at the
        // first number with no file.
        std::string part = Format("%s.%.3d", {full, n});
        if (!WideFileExists(part))
            break;
        AddFile(part, -1);
    }
    // The "stem.NN.ext" form is tried only when no ".001" part followed.
    if (Count() > 1)
        return;
    // "stem.01.ext": the following numbers in the same width.
    const std::string ext = WideExtractFileExt(full, false);
    // Example: "movie.01.vob" gives ext ".vob" and without_ext "movie.01", whose trailing digits
    // are counted next.
    const std::string_view without_ext = std::string_view(full).substr(0, full.size() - ext.size());
    size_t digits = 0;
    while (digits < without_ext.size() && IsDigit(without_ext[without_ext.size() - 1 - digits]))
        ++digits;
    // Rejected: no trailing digits, more than 9 of them, a name made only of digits, or digits not
    // preceded by a dot.
    if (digits == 0 || digits > kMaxNumberDigits || digits == without_ext.size() ||
        without_ext[without_ext.size() - 1 - digits] != '.')
        return;
    const std::string stem(without_ext.substr(0, without_ext.size() - digits - 1));
    const int first = std::stoi(std::string(without_ext.substr(without_ext.size() - digits)));
    // For two digits the pattern is "%s.%.2d%s", so "movie.01.vob" is followed by "movie.02.vob",
    // "movie.03.vob" and so on.
    const std::string pattern = "%s.%." + std::to_string(digits) + "d%s";
    for (int n = first + 1; n > first && n <= 999'999'999; ++n) {
        std::string part = Format(pattern, {stem, n, ext});
        if (!WideFileExists(part))
            break;
        AddFile(part, -1);
    }
}

void TFileCluster::LoadVobRun(const fs::path& name) {
    Clear();
    std::string file = name.filename().string();
    // Character 7 is the m of "VTS_nn_m.VOB"; a shorter name or one with 0 or a non-digit there is
    // taken as a single part.
    if (file.size() < 8 || file[7] < '1' || file[7] > '9') {
        AddFile(name, -1);
        return;
    }
    AddFile(name, -1);
    const fs::path folder = name.parent_path();
    // Only the digit changes, so "VTS_01_3.VOB" is followed by "VTS_01_4.VOB" up to
    // "VTS_01_9.VOB", stopping at the first one not found; FindPart matches any letter case.
    for (char m = static_cast<char>(file[7] + 1); m <= '9'; ++m) {
        file[7] = m;
        auto part = FindPart(folder, file);
        if (!part)
            break;
        AddFile(*part, -1);
    }
}

void TFileCluster::LoadTitlesetVobs(const fs::path& name, bool menu) {
    Clear();
    const std::string file = name.filename().string();
    int nn = 0;
    // Example: "VTS_05_0.IFO" gives nn 5; a name with no two digits at positions 4 and 5 keeps nn
    // 0.
    if (file.size() >= 6 && IsDigit(file[4]) && IsDigit(file[5]))
        nn = (file[4] - '0') * 10 + (file[5] - '0');
    const fs::path folder = name.parent_path();
    // nn 0 stands for the video manager: the menu case adds "VIDEO_TS.VOB", the title case leaves
    // the cluster empty.
    if (nn == 0) {
        if (menu)
            if (auto part = FindPart(folder, "VIDEO_TS.VOB"))
                AddFile(*part, -1);
        return;
    }
    // The menu takes only m 0, "VTS_nn_0.VOB"; the titles take m 1 to 9, stopping at the first
    // missing part.
    for (int m = menu ? 0 : 1; m <= (menu ? 0 : 9); ++m) {
        auto part = FindPart(folder, Format("VTS_%.2d_%d.VOB", {nn, m}));
        if (!part)
            break;
        AddFile(*part, -1);
    }
}

std::unique_ptr<TFileCluster> TFileCluster::CreateForTitleset(const fs::path& name, bool menu) {
    auto cluster = std::make_unique<TFileCluster>();
    // The path is set before loading, so Path names the folder even when no part is found.
    cluster->SetPath(WideExtractFilePath(name.string(), true));
    cluster->LoadTitlesetVobs(name, menu);
    return cluster;
}

void TFileCluster::PrepareOutputVobs(int nn, bool menu) {
    Clear();
    // Clear has already run, so with no path set Path returns an empty folder and the parts get
    // bare names.
    const std::string folder = Path();
    auto add = [&](const std::string& file) {
        // Fixed part boundaries, whatever a stale file of that name holds.
        TFileAtom& atom = AddFile(folder + file, -1);
        // With capacity fixed here, the next AddFile places part m at (m - 1) * kVobPartCapacity.
        atom.capacity_ = kVobPartCapacity;
        atom.file_size_ = std::min(atom.file_size_, kVobPartCapacity);
    };
    if (menu) {
        add("VIDEO_TS.VOB");
        return;
    }
    // All nine parts are added whether their files exist or not; a write stream creates them as
    // data reaches them.
    for (int m = 1; m <= 9; ++m)
        add(Format("VTS_%.2d_%d.VOB", {nn, m}));
}

void TFileCluster::LoadFromList(std::span<const std::string> names) {
    Clear();
    // Missing names are skipped silently; the remaining ones keep the list's order.
    for (const std::string& name : names)
        if (WideFileExists(name))
            AddFile(name, -1);
}

std::unique_ptr<TFileCluster> TFileCluster::CreateFromList(std::span<const std::string> names) {
    auto cluster = std::make_unique<TFileCluster>();
    // The path comes from the first name even when that file does not exist.
    if (!names.empty())
        cluster->SetPath(WideExtractFilePath(names.front(), true));
    cluster->LoadFromList(names);
    return cluster;
}

std::unique_ptr<TFileCluster> TFileCluster::CreateFromText(std::string_view text) {
    std::vector<std::string> names;
    size_t start = 0;
    // The "<=" also handles the piece after the last ";". Example: a.vob; "b c.vob"; gives a.vob
    // and b c.vob, and the empty last piece is dropped.
    while (start <= text.size()) {
        size_t end = text.find(';', start);
        if (end == std::string_view::npos)
            end = text.size();
        std::string piece = Trim(text.substr(start, end - start));
        if (!piece.empty() && piece.front() == '"')
            piece = Unquoted(piece);
        if (!piece.empty())
            names.push_back(std::move(piece));
        start = end + 1;
    }
    return CreateFromList(names);
}

bool TFileCluster::CheckFiles(std::string& name) const {
    for (const TFileAtom& atom : atoms_) {
        // A missing part is judged by whatever size GetFileSize64 reports for it, so it fails
        // whenever that differs from the recorded size.
        if (GetFileSize64(atom.file_name_) != atom.file_size_) {
            name = atom.file_name_;
            return false;
        }
    }
    // On success name is cleared, so a caller never sees a stale name.
    name.clear();
    return true;
}

bool TFileCluster::DeleteFiles() {
    bool all = true;
    for (TFileAtom& atom : atoms_) {
        // The stream is closed first so this process no longer holds the file when it is deleted.
        atom.CloseStream();
        // errno is reset so that only an ENOENT from this delete counts a missing file as deleted.
        errno = 0;
        if (!WideDeleteFile(atom.file_name_) && errno != ENOENT)
            all = false;
        // The recorded size is zeroed even when the delete failed.
        atom.file_size_ = 0;
    }
    return all;
}

int64_t TFileCluster::GetTotalSize() const {
    int64_t total = 0;
    // Sizes, not capacities, are summed, so room left between parts is not counted.
    for (const TFileAtom& atom : atoms_)
        total += atom.file_size_;
    return total;
}

std::string TFileCluster::Path() const {
    if (path_.empty() && !atoms_.empty())
        return WideExtractFilePath(atoms_.front().file_name_, true);
    return path_;
}

void TFileCluster::SetPath(std::string_view path) {
    // The trailing separator lets callers append a bare file name, as PrepareOutputVobs does.
    path_ = WideIncludeTrailingBackslash(path);
}

std::unique_ptr<TFileClusterReadOnlyStream> TFileCluster::OpenReadStream() {
    // The stream's constructor opens every part and throws EStreamError when one cannot be used.
    return std::make_unique<TFileClusterReadOnlyStream>(*this);
}

std::unique_ptr<TFileClusterRWStream> TFileCluster::OpenWriteStream() {
    return std::make_unique<TFileClusterRWStream>(*this);
}

}  // namespace arv
