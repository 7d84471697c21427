// The copy of a project's source files into the DVD folder, and folder sizes.
#include "app/jobs/browse_tree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "platform/unique_fd.h"

namespace arv::app {

namespace fs = std::filesystem;
using platform::UniqueFd;

namespace {

// Strips every trailing '/' but keeps a lone "/": "/media/dvd//" gives "/media/dvd", and "/" stays
// "/".
std::string WithoutTrailingSeparator(const fs::path& folder) {
    std::string text = folder.string();
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

// Counts decimal digits: 9 gives 1, 10 gives 2, 120 gives 3, and 0 gives 1.
int DigitsOf(size_t count) {
    int digits = 1;
    for (; count >= 10; count /= 10)
        ++digits;
    return digits;
}

// Left-pads with zeros to the width: (3, 2, "a.mpg") gives "03 - a.mpg"; a number wider than
// digits is kept whole.
std::string NumberedName(size_t position, int digits, const std::string& name) {
    std::string number = std::to_string(position);
    if (static_cast<int>(number.size()) < digits)
        number.insert(0, static_cast<size_t>(digits) - number.size(), '0');
    return number + " - " + name;
}

// Writes all of data, resuming after a partial write.
bool WriteAll(int fd, const uint8_t* data, size_t size) {
    // A signal interrupting the write is retried; a write of 0 bytes counts as failure, so the
    // loop cannot spin forever.
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Reads up to size bytes; fewer only at the end of the file or on an error.
ssize_t ReadSome(int fd, uint8_t* data, size_t size) {
    // Returns 0 at the end of the file and -1 on an error other than EINTR.
    ssize_t n;
    do {
        n = ::read(fd, data, size);
    } while (n < 0 && errno == EINTR);
    return n;
}

}  // namespace

// The root and files added by full path hold a complete source path; every other entry appends its
// name to its parent's path, recursively.
fs::path TFileEntry::SourcePath() const {
    if (added_by_path_ || !parent_)
        return source_name_;
    return parent_->SourcePath() / source_name_;
}

// Destinations always nest under the parent, so a file added by path lands in the root's
// destination folder under its numbered name.
fs::path TFileEntry::DestinationPath() const {
    if (!parent_)
        return destination_name_;
    return parent_->DestinationPath() / destination_name_;
}

bool TFileEntry::ReadAttributes(const fs::path& path) {
    struct stat st {};
    // stat follows symbolic links, so a link whose target is missing fails here and its entry is
    // dropped.
    if (::stat(path.c_str(), &st) != 0)
        return false;
    folder_ = S_ISDIR(st.st_mode);
    // Keeps the permission bits together with the setuid, setgid and sticky bits, which fchmod
    // later gives to the copy.
    mode_ = st.st_mode & 07777;
    access_time_ = st.st_atim;
    write_time_ = st.st_mtim;
    // Folders weigh 0 here, so totals only ever count file bytes.
    size_ = folder_ ? 0 : static_cast<int64_t>(st.st_size);
    return true;
}

void TFileEntry::Enumerate(bool recursive, int64_t& total) {
    std::error_code ec;
    fs::directory_iterator it(SourcePath(), ec);
    if (ec) {
        owner_->LogFmt(EVT_WARNING, "Can't list the folder \"%s\"", {SourcePath().string()});
        return;
    }
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        auto child = std::make_unique<TFileEntry>(owner_, this);
        child->source_name_ = name;
        child->destination_name_ = name;
        if (!child->ReadAttributes(it->path()))
            continue;
        if (child->folder_) {
            // Only folders are tested; a file whose name starts with "." is still listed and
            // copied.
            if (name.starts_with('.'))
                continue;
            // Without recursive, a sub-folder is still kept, as an entry with no children, and
            // CopyChildren will create it empty.
            if (recursive)
                child->Enumerate(true, total);
        } else {
            total += child->size_;
        }
        children_.push_back(std::move(child));
    }
}

// Each format that the LogFmt calls in this file pass appears here, word for word.
const std::vector<std::string>& TBrowseTree::TextsEnglish() {
    static const std::vector<std::string> lines = {
        "Can't list the folder \"%s\"",
        "COPY ORIGINAL: Can't create destination folder \"%s\"",
        "Copying \"%s\" -> \"%s\"",
        "COPY ORIGINAL: Can't open File \"%s\"",
        "COPY ORIGINAL: Can't create destination File \"%s\"",
        "COPY ORIGINAL: Can't set file time to file \"%s\"",
        "COPY ORIGINAL: Can't set file attributes to file \"%s\"",
        "COPY ORIGINAL: Can't read File \"%s\"",
        "COPY ORIGINAL: Can't write File \"%s\"",
    };
    return lines;
}

// The tree always has a root; Reset swaps in a fresh one instead of leaving it null.
TBrowseTree::TBrowseTree() : root_(std::make_unique<TFileEntry>(this, nullptr)) {}

TBrowseTree::~TBrowseTree() {
    // Setting cancel_ makes CopyBytes stop before its next block, so the join returns soon;
    // FinishCopy is not called, so OnCopyEnd is not raised.
    cancel_ = true;
    if (worker_.joinable())
        worker_.join();
}

bool TBrowseTree::Browse(const fs::path& folder, bool recursive) {
    if (listing_ || copying_)
        return false;
    // listing_ stays true while the handlers and Enumerate run, so a Browse called from
    // OnBrowseStart or OnBrowseEnd returns false.
    listing_ = true;
    Reset();
    root_->source_name_ = WithoutTrailingSeparator(folder);
    root_->folder_ = true;
    if (OnBrowseStart)
        OnBrowseStart(*this);
    // The listing runs on the caller's thread; OnBrowseEnd sees the final bytes_total_.
    root_->Enumerate(recursive, bytes_total_);
    if (OnBrowseEnd)
        OnBrowseEnd(*this);
    listing_ = false;
    return true;
}

void TBrowseTree::Reset() {
    if (copying_)
        return;  // the worker reads the list
    root_ = std::make_unique<TFileEntry>(this, nullptr);
    bytes_copied_ = 0;
    bytes_total_ = 0;
}

bool TBrowseTree::AddFiles(const std::vector<fs::path>& paths) {
    if (paths.empty() || copying_)
        return false;
    // The width comes from the number of paths given, not the number accepted: with 12 paths the
    // names run "01".."12", and a skipped path leaves a gap in the numbers.
    const int digits = DigitsOf(paths.size());
    bool added = false;
    for (size_t i = 0; i < paths.size(); ++i) {
        auto entry = std::make_unique<TFileEntry>(this, root_.get());
        entry->source_name_ = paths[i].string();
        // The probe only proves the file opens for reading; UniqueFd closes it at the end of each
        // pass. Folders are refused as well.
        const UniqueFd probe(::open(paths[i].c_str(), O_RDONLY | O_CLOEXEC));
        if (!probe.valid() || !entry->ReadAttributes(paths[i]) || entry->folder_)
            continue;
        entry->added_by_path_ = true;
        entry->destination_name_ = NumberedName(i + 1, digits, paths[i].filename().string());
        bytes_total_ += entry->size_;
        root_->children_.push_back(std::move(entry));
        added = true;
    }
    return added;
}

bool TBrowseTree::StartCopy(const fs::path& destination) {
    if (root_->children_.empty() || copying_)
        return false;
    // The block buffer lives only for the length of one copy; FinishCopy releases it.
    buffer_.assign(kCopyBlock, 0);
    root_->destination_name_ = WithoutTrailingSeparator(destination);
    copying_ = true;
    // The flags are reset before the thread starts, so Tick cannot see done_ left over from the
    // previous copy.
    cancel_ = false;
    done_ = false;
    succeeded_ = false;
    bytes_copied_ = 0;
    current_ = nullptr;
    if (OnCopyStart)
        OnCopyStart(*this);
    // worker_ is never joinable here: copying_ only turns false in FinishCopy, after the join.
    worker_ = std::thread([this] { Work(); });
    return true;
}

bool TBrowseTree::Cancel(bool no_wait) {
    // Once cancel_ is set, later calls return false; with no_wait the end is left to Tick, which
    // calls FinishCopy after the worker sets done_.
    if (!copying_ || cancel_)
        return false;
    cancel_ = true;
    if (!no_wait)
        FinishCopy();
    return true;
}

void TBrowseTree::Tick() {
    if (!copying_)
        return;
    if (done_) {
        FinishCopy();
        return;
    }
    const TFileEntry* entry = current_;
    if (entry && OnCopyProgress) {
        const int64_t total = bytes_total_;
        // Example: 131072 of 262144 bytes gives 32767; an empty total reports 0 and avoids
        // dividing by zero.
        const int progress =
            total > 0 ? static_cast<int>(bytes_copied_ * kProgressScale / total) : 0;
        OnCopyProgress(*this, std::min(progress, kProgressScale), entry);
    }
}

void TBrowseTree::FinishCopy() {
    if (worker_.joinable())
        worker_.join();
    buffer_ = {};
    current_ = nullptr;
    // A cancel wins over success, so a copy stopped after its last block still reports Cancelled.
    const TCopyResult result = cancel_      ? TCopyResult::Cancelled
                               : succeeded_ ? TCopyResult::Copied
                                            : TCopyResult::Failed;
    if (OnCopyEnd)
        OnCopyEnd(*this, result);
    // copying_ is cleared after OnCopyEnd, so within that handler Copying() is still true and a
    // StartCopy made there returns false.
    copying_ = false;
}

void TBrowseTree::Work() {
    std::error_code ec;
    fs::create_directories(root_->DestinationPath(), ec);
    if (ec) {
        LogFmt(EVT_ERROR, "COPY ORIGINAL: Can't create destination folder \"%s\"",
               {root_->DestinationPath().string()});
        succeeded_ = false;
    } else {
        // succeeded_ is stored before done_, so once Tick sees done_ the result FinishCopy reads
        // is final.
        succeeded_ = CopyChildren(*root_);
    }
    done_ = true;
}

bool TBrowseTree::CopyChildren(const TFileEntry& folder) {
    bool all = true;
    for (const auto& child : folder.children_) {
        if (child->folder_) {
            std::error_code ec;
            fs::create_directories(child->DestinationPath(), ec);
            // CopyChildren runs first, so a folder that could not be created is still tried file
            // by file, and an earlier failure does not stop later copies.
            all = CopyChildren(*child) && !ec && all;
        } else {
            // CopyFile is called before "&& all", so a previous failure never skips the rest of
            // the list.
            all = CopyFile(*child) && all;
        }
    }
    return all;
}

bool TBrowseTree::CopyFile(const TFileEntry& entry) {
    // Publishes the file for Tick's progress report, on the owner's thread.
    current_ = &entry;
    const fs::path source = entry.SourcePath();
    const fs::path target = entry.DestinationPath();
    LogFmt(EVT_INFO, "Copying \"%s\" -> \"%s\"", {source.string(), target.string()});
    ::unlink(target.c_str());

    const UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in.valid()) {
        LogFmt(EVT_ERROR, "COPY ORIGINAL: Can't open File \"%s\"", {source.string()});
        return false;
    }
    // The file is created 0644; the source's bits are given by fchmod once the data are written.
    const UniqueFd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!out.valid()) {
        LogFmt(EVT_ERROR, "COPY ORIGINAL: Can't create destination File \"%s\"", {target.string()});
        return false;
    }
    const bool copied = CopyBytes(entry, in.get(), out.get());
    if (copied) {
        // Times are set after the data, since writing would change the write time; futimens takes
        // the access time first, then the write time.
        const struct timespec times[2] = {entry.access_time_, entry.write_time_};
        if (::futimens(out.get(), times) != 0)
            LogFmt(EVT_WARNING, "COPY ORIGINAL: Can't set file time to file \"%s\"",
                   {target.string()});
        // A time or mode that cannot be set is only a warning; the file still counts as copied.
        if (::fchmod(out.get(), entry.mode_) != 0)
            LogFmt(EVT_WARNING, "COPY ORIGINAL: Can't set file attributes to file \"%s\"",
                   {target.string()});
    } else {
        ::unlink(target.c_str());
    }
    return copied;
}

// The entry's size in blocks; a source that ends early or fails to read is a
// failed copy, never a retry of the same block.
bool TBrowseTree::CopyBytes(const TFileEntry& entry, int source, int destination) {
    // The size recorded at listing decides the length: bytes a file gained since then are not
    // copied.
    int64_t left = entry.size_;
    while (left > 0) {
        if (cancel_)
            return false;
        // Example: 600000 bytes go as 262144, 262144 and 75712.
        const size_t block = static_cast<size_t>(std::min<int64_t>(left, kCopyBlock));
        const ssize_t n = ReadSome(source, buffer_.data(), block);
        if (n <= 0) {
            LogFmt(EVT_ERROR, "COPY ORIGINAL: Can't read File \"%s\"",
                   {entry.SourcePath().string()});
            return false;
        }
        if (!WriteAll(destination, buffer_.data(), static_cast<size_t>(n))) {
            LogFmt(EVT_ERROR, "COPY ORIGINAL: Can't write File \"%s\"",
                   {entry.DestinationPath().string()});
            return false;
        }
        left -= n;
        // bytes_copied_ is atomic because Tick reads it from the owner's thread.
        bytes_copied_ += n;
    }
    return true;
}

}  // namespace arv::app
