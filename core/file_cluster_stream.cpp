// Streams over a file cluster.

#include "core/file_cluster_stream.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "core/format.h"

namespace arv {

// ---- read-only stream

TFileClusterReadOnlyStream::TFileClusterReadOnlyStream(TFileCluster& cluster, NoOpen)
    : cluster_(&cluster) {
    // Only registers as the cluster's current stream; the NoOpen constructors leave the parts
    // unopened.
    Attach();
}

TFileClusterReadOnlyStream::TFileClusterReadOnlyStream(std::unique_ptr<TFileCluster> cluster,
                                                       NoOpen)
    : cluster_(cluster.get()), owned_(std::move(cluster)) {
    // A null cluster is refused before Attach would dereference it.
    if (!cluster_)
        throw EStreamError("No file cluster");
    Attach();
}

TFileClusterReadOnlyStream::TFileClusterReadOnlyStream(TFileCluster& cluster)
    : TFileClusterReadOnlyStream(cluster, NoOpen{}) {
    // Once the delegated constructor has returned the object counts as constructed, so a throw
    // from here also runs the destructor.
    OpenAllForRead();
}

TFileClusterReadOnlyStream::TFileClusterReadOnlyStream(std::unique_ptr<TFileCluster> cluster)
    : TFileClusterReadOnlyStream(std::move(cluster), NoOpen{}) {
    OpenAllForRead();
}

TFileClusterReadOnlyStream::~TFileClusterReadOnlyStream() {
    // owned_ is destroyed only after this body, so cluster_ is still valid here even when the
    // stream owns it.
    for (int i = 0; i < cluster_->Count(); ++i)
        (*cluster_)[i].CloseStream();
    // A stream opened later may have taken the slot; only this stream's own entry is cleared.
    if (cluster_->current_stream_ == this)
        cluster_->current_stream_ = nullptr;
}

void TFileClusterReadOnlyStream::Attach() {
    cluster_->current_stream_ = this;
}

void TFileClusterReadOnlyStream::OpenAllForRead() {
    // Example: sizes 100, 50 and 70 give offsets 0, 100 and 150 and a stream size of 220.
    int64_t offset = 0;
    for (int i = 0; i < cluster_->Count(); ++i) {
        TFileAtom& atom = (*cluster_)[i];
        if (!atom.OpenForRead()) {
            // Parts 0 to i are closed, the failed one included, so nothing stays open after the
            // throw.
            for (int k = 0; k <= i; ++k)
                (*cluster_)[k].CloseStream();
            if (cluster_->current_stream_ == this)
                cluster_->current_stream_ = nullptr;
            throw EStreamError(SafeFormat("File \"%s\" missing or modified", {atom.FileName()}));
        }
        // Capacities are now the sizes: keep every part right after the one before.
        atom.SetCluster_offset(offset);
        offset += atom.FileSize();
    }
    size_ = offset;
}

std::string TFileClusterReadOnlyStream::CurrentPartName() const {
    if (current_ < 0 || current_ >= cluster_->Count())
        return {};
    return (*cluster_)[current_].FileName();
}

TFileAtom* TFileClusterReadOnlyStream::CurrentAtom() {
    if (current_ < 0 || current_ >= cluster_->Count())
        return nullptr;
    return &(*cluster_)[current_];
}

void TFileClusterReadOnlyStream::NextPart() {
    ++current_;
    TFileAtom* atom = CurrentAtom();
    if (atom && atom->Stream())
        atom->Stream()->Seek(0, SeekOrigin::Begin);
}

size_t TFileClusterReadOnlyStream::Read(std::span<uint8_t> buffer) {
    size_t done = 0;
    while (done < buffer.size()) {
        TFileAtom* atom = CurrentAtom();
        if (!atom)
            break;
        // Example: part at offset 100 with size 50, position 130 and 64 bytes wanted gives n = 20;
        // a position past the part clamps n to 0.
        const int64_t left_in_part = atom->Cluster_offset() + atom->FileSize() - position_;
        const size_t n = static_cast<size_t>(
            std::clamp<int64_t>(left_in_part, 0, static_cast<int64_t>(buffer.size() - done)));
        if (n > 0) {
            // A part with no open stream ends the read with what has been gathered so far.
            if (!atom->Stream())
                break;
            const size_t got = atom->Stream()->Read(buffer.subspan(done, n));
            position_ += static_cast<int64_t>(got);
            done += got;
            // A read error is not an end: the caller must not take the data as complete.
            if (got == 0 && atom->Stream()->LastError() != 0)
                throw EReadError(SafeFormat(
                    "Cannot read \"%s\": %s",
                    {atom->FileName(), std::string(std::strerror(atom->Stream()->LastError()))}));
            if (got < n)
                break;  // the part file ended early or failed: report what we have
        }
        // The next part is entered only when more bytes are wanted; on the last part the read just
        // returns short.
        if (done < buffer.size()) {
            if (IsLastPart())
                break;
            NextPart();
        }
    }
    return done;
}

size_t TFileClusterReadOnlyStream::Write(std::span<const uint8_t>) {
    return 0;
}

bool TFileClusterReadOnlyStream::SetSize(int64_t) {
    return false;
}

int64_t TFileClusterReadOnlyStream::Seek(int64_t offset, SeekOrigin origin) {
    int64_t target;
    switch (origin) {
        case SeekOrigin::Begin:
            target = offset;
            break;
        case SeekOrigin::Current:
            // An offset of 0 from Current only reports the position and leaves the part files
            // alone.
            if (offset == 0)
                return position_;
            target = position_ + offset;
            break;
        // Any other origin is taken as counting from the end.
        default:
            target = size_ + offset;
            break;
    }
    // A negative target is refused and the position stays as it was.
    if (target < 0)
        return -1;
    const int count = cluster_->Count();
    position_ = target;
    if (count == 0)
        return position_;
    // When no part's range holds the target, the last part stays current.
    current_ = count - 1;
    for (int i = 0; i < count; ++i) {
        const TFileAtom& atom = (*cluster_)[i];
        // Example: with capacities of kVobPartCapacity, target 0x40000000 falls in part 1 at
        // 0x8000 into its file.
        if (atom.Cluster_offset() <= target && target < atom.Cluster_offset() + atom.Capacity()) {
            current_ = i;
            if (TWFileStream* file = atom.Stream()) {
                const int64_t reached =
                    file->Seek(target - atom.Cluster_offset(), SeekOrigin::Begin);
                // The position follows what the file seek reached; when that fails, or the part
                // has no stream yet, the target is kept as the position.
                if (reached >= 0)
                    position_ = atom.Cluster_offset() + reached;
            }
            break;
        }
    }
    return position_;
}

// ---- read-write stream

TFileClusterRWStream::TFileClusterRWStream(TFileCluster& cluster)
    : TFileClusterReadOnlyStream(cluster, NoOpen{}) {
    Start();
}

TFileClusterRWStream::TFileClusterRWStream(std::unique_ptr<TFileCluster> cluster)
    : TFileClusterReadOnlyStream(std::move(cluster), NoOpen{}) {
    Start();
}

void TFileClusterRWStream::Start() {
    // The size is the sum of the recorded part sizes.
    size_ = cluster_->GetTotalSize();
    // A first part that cannot be opened now is tried again by the first write.
    if (cluster_->Count() > 0)
        static_cast<void>((*cluster_)[0].OpenForWrite());
    // Example: two parts of capacity C with the first full and the second empty give size C, so
    // the seek makes part 1 current at offset 0.
    current_ = 0;
    Seek(size_, SeekOrigin::Begin);
}

size_t TFileClusterRWStream::Write(std::span<const uint8_t> data) {
    size_t done = 0;
    while (done < data.size()) {
        TFileAtom* atom = CurrentAtom();
        if (!atom)
            break;
        // Room is measured to the capacity, not the size, so a part is filled up to its full
        // capacity.
        const int64_t room = atom->Cluster_offset() + atom->Capacity() - position_;
        const size_t n = static_cast<size_t>(
            std::clamp<int64_t>(room, 0, static_cast<int64_t>(data.size() - done)));
        if (n > 0) {
            if (!atom->Stream()) {
                // A part is opened only when bytes first reach it; a freshly opened file starts at
                // 0, so it is moved to where position_ lies inside it.
                if (!atom->OpenForWrite())
                    break;
                atom->Stream()->Seek(position_ - atom->Cluster_offset(), SeekOrigin::Begin);
            }
            const size_t put = atom->Stream()->Write(data.subspan(done, n));
            position_ += static_cast<int64_t>(put);
            done += put;
            // Recorded without resizing: the file already holds these bytes.
            atom->file_size_ = std::max(atom->file_size_, position_ - atom->Cluster_offset());
            size_ = std::max(size_, atom->Cluster_offset() + atom->file_size_);
            if (put < n)
                break;  // disk full or a write error
        }
        if (done < data.size()) {
            if (IsLastPart())
                break;
            NextPart();
        }
    }
    return done;
}

bool TFileClusterRWStream::SetSize(int64_t size) {
    if (size < 0)
        return false;
    const int count = cluster_->Count();
    if (count == 0)
        return false;
    int64_t end = 0;
    try {
        for (int i = 0; i < count; ++i) {
            TFileAtom& atom = (*cluster_)[i];
            // Example: capacities C and size C + 5 give part 0 a share of C, part 1 a share of 5,
            // and part 2 a negative share, so it is emptied.
            const int64_t share = std::min(size - atom.Cluster_offset(), atom.Capacity());
            if (share > 0) {
                // A part must be open to be resized.
                if (!atom.Stream() && !atom.OpenForWrite())
                    return false;
                atom.SetFileSize(share);
            } else {
                if (atom.Stream())
                    atom.SetFileSize(0);
                else if (atom.FileSize() > 0 || WideFileExists(atom.FileName()))
                    ::truncate(atom.FileName().c_str(), 0);
                atom.file_size_ = 0;
            }
            // For the last part this equals min(size, its offset plus capacity): with three parts
            // of C and size C + 5, 2C + (5 - C) = C + 5.
            end = atom.Cluster_offset() + share;
        }
    } catch (const std::exception&) {
        // On an exception size_ and the position keep their old values.
        return false;
    }
    size_ = end;
    Seek(end, SeekOrigin::Begin);
    return true;
}

}  // namespace arv
