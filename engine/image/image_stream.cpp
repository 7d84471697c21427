// The whole image as a read-only stream of 2048-byte sectors.

#include "engine/image/image_stream.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/byte_order.h"
#include "core/format.h"
#include "core/wfile_stream.h"
#include "engine/image/sectors.h"

namespace arv::image {

// --- TEmptyStream ---

size_t TEmptyStream::Read(std::span<uint8_t> buffer) {
    // Every read yields zeros for the whole buffer and moves the position by its size.
    std::fill(buffer.begin(), buffer.end(), 0);
    position_ += static_cast<int64_t>(buffer.size());
    return buffer.size();
}

// --- TImageStream ---

TImageStream::TImageStream(TImageTree& tree, TImageMetadata metadata)
    : tree_(tree), metadata_(std::move(metadata)), files_(tree.FilesInOrder()) {
    // Files of 0 bytes take no sector; keep only those the stream reaches.
    std::erase_if(files_, [](const TFileEntry* f) { return f->Size() == 0; });
}

TImageStream::~TImageStream() = default;

// file_index_ -1 makes the next ReadFileSectors reopen whatever file it needs.
void TImageStream::CloseFile() {
    source_.reset();
    file_ = nullptr;
    file_index_ = -1;
}

namespace {

// The system's reason why a file cannot be opened for reading (the stream's open
// error carries only the name).
std::string OpenFailureReason(const std::filesystem::path& path) {
    // Opens the path once more, only to obtain errno for the message.
    int fd = WideFileOpen(path, fmOpenRead | fmShareDenyNone);
    if (fd < 0)
        return std::strerror(errno);
    ::close(fd);
    // If the second attempt succeeds, there is no system error to report.
    return "opened on a second try";
}

}  // namespace

// Makes files_[index] the current source. In-memory content comes first. An unopenable file
// becomes zeros of the recorded size if the query hook accepts that, and otherwise raises
// EFOpenError. A size change since the scan is also put to the query hook.
void TImageStream::OpenFile(size_t index) {
    CloseFile();
    TFileEntry& entry = *files_[index];
    const std::string path = entry.Source().string();
    const auto recorded = static_cast<int64_t>(entry.Size());
    // file_ stays null here (CloseFile cleared it), so CheckShortRead sees no file error for
    // content.
    if (entry.Content()) {
        source_ = std::make_unique<TMemoryStream>(*entry.Content());
        current_source_ = path;
        file_index_ = static_cast<int64_t>(index);
        return;
    }
    try {
        auto file = std::make_unique<TWFileStream>(entry.Source(), fmOpenRead | fmShareDenyNone);
        file_ = file.get();
        source_ = std::move(file);
    } catch (const EFOpenError&) {
        std::string reason = OpenFailureReason(entry.Source());
        if (!tree_.Query(kQueryCannotOpen, path))
            throw EFOpenError(Format("Can't open file \"%s\": %s", {path, reason}));
        tree_.LogFmt(EVT_WARNING, "Can't open file \"%s\" - file will be zeroed on media.", {path});
        // A zero stream of the recorded size keeps the layout's sector count intact.
        source_ = std::make_unique<TEmptyStream>(recorded);
        current_source_ = "Zeroed file";
        file_index_ = static_cast<int64_t>(index);
        return;
    }
    // A mismatch is only a question here. ReadFileSectors still reads no more than the recorded
    // size.
    int64_t actual = source_->Size();
    if (actual != recorded) {
        bool bigger = actual > recorded;
        if (!tree_.Query(bigger ? kQueryFileBigger : kQueryFileSmaller, path)) {
            std::string text = Format(bigger ? "File \"%s\" BIGGER (%d) than expected (%d)"
                                             : "File \"%s\" SMALLER (%d) than expected (%d)",
                                      {path, actual, recorded});
            tree_.Log(EVT_WARNING, text);
            CloseFile();
            throw EFOpenError(text);
        }
        // Accepted: the layout holds the scanned size, and that much is written.
        tree_.LogFmt(EVT_WARNING,
                     bigger
                         ? "File \"%s\" changed since it was scanned: %d bytes now, its first %d "
                           "bytes are written"
                         : "File \"%s\" changed since it was scanned: %d bytes now, written as "
                           "%d bytes padded with zeros",
                     {path, actual, recorded});
    }
    current_source_ = path;
    file_index_ = static_cast<int64_t>(index);
}

// Fills count whole sectors of one file into out. The file is reopened only when the index
// changes, so consecutive calls for one file reuse its stream.
void TImageStream::ReadFileSectors(size_t index, uint32_t sector, uint32_t count, uint8_t* out) {
    if (file_index_ != static_cast<int64_t>(index))
        OpenFile(index);
    TFileEntry& entry = *files_[index];
    // For example, a file starting at sector 1000 read from sector 1003 begins at byte 6144.
    uint64_t offset = uint64_t{sector - entry.StartSector} * kSectorSize;
    uint64_t want = uint64_t{count} * kSectorSize;
    // Only the recorded size is read; a grown file is cut there.
    uint64_t take = offset < entry.Size() ? std::min<uint64_t>(want, entry.Size() - offset) : 0;
    size_t got = 0;
    if (take > 0 && source_->Seek(static_cast<int64_t>(offset), SeekOrigin::Begin) >= 0) {
        while (got < take) {
            size_t n = source_->Read(std::span(out + got, static_cast<size_t>(take - got)));
            if (n == 0)
                break;
            got += n;
        }
    }
    // A failed seek leaves got at 0 and is handled as a short read.
    if (got < take)
        CheckShortRead(entry, offset + got);
    // Whatever was not read, plus the tail of the last sector, becomes zeros.
    std::memset(out + got, 0, static_cast<size_t>(want - got));
}

// Returns only when the query hook accepts zeros for a shrunken file. A read error always raises
// EReadError.
void TImageStream::CheckShortRead(const TFileEntry& entry, uint64_t reached) {
    const std::string path = entry.Source().string();
    // A read error is never taken for the end of the file.
    if (file_ && file_->LastError() != 0) {
        int error = file_->LastError();
        CloseFile();
        throw EReadError(Format("Can't read file \"%s\": %s", {path, std::strerror(error)}));
    }
    // The file ended before its recorded size (it shrank during the transfer).
    if (!tree_.Query(kQueryFileSmaller, path)) {
        std::string text =
            Format("File \"%s\" SMALLER (%d) than expected (%d)",
                   {path, static_cast<int64_t>(reached), static_cast<int64_t>(entry.Size())});
        tree_.Log(EVT_WARNING, text);
        CloseFile();
        throw EReadError(text);
    }
}

// Each sector is served from the metadata below dataStart or at or after dataEnd. Inside the data
// area, a sector comes from the file covering it, or is zero in a gap. A file's run is copied in
// one ReadFileSectors call.
size_t TImageStream::Read(std::span<uint8_t> buffer) {
    const uint32_t total = metadata_.TotalSectors();
    const uint32_t dataStart = metadata_.MetadataEnd() + metadata_.Padding();
    const uint32_t dataEnd = metadata_.DataEnd();
    // A partial trailing sector of the buffer is never filled. For example, 5000 bytes reads 2
    // sectors.
    uint32_t wanted = static_cast<uint32_t>(buffer.size() / kSectorSize);
    uint32_t done = 0;
    while (done < wanted && sector_ < total) {
        uint8_t* out = buffer.data() + size_t{done} * kSectorSize;
        if (sector_ < dataStart || sector_ >= dataEnd) {
            if (sector_ >= dataEnd) {
                CloseFile();
                current_source_ = "Outside filesystem";
            }
            metadata_.ReadSector(sector_, std::span(out, kSectorSize));
            ++sector_;
            ++done;
            continue;
        }
        // The file holding this sector: the last one starting at or before it.
        auto it =
            std::upper_bound(files_.begin(), files_.end(), sector_,
                             [](uint32_t s, const TFileEntry* f) { return s < f->StartSector; });
        // One sector when no file covers this one (a gap in the data area).
        uint32_t count = 1;
        if (it != files_.begin()) {
            size_t index = static_cast<size_t>(it - files_.begin()) - 1;
            TFileEntry& file = *files_[index];
            // The upper_bound only works because files_ is ascending by StartSector. Zero-byte
            // files share their start with the next file, which is why the constructor drops them.
            uint64_t fileEnd = file.StartSector + SectorsOf(file.Size());
            if (sector_ < fileEnd) {
                // The run stops at the file's end or the buffer's end, whichever comes first.
                count = static_cast<uint32_t>(std::min<uint64_t>(wanted - done, fileEnd - sector_));
                ReadFileSectors(index, sector_, count, out);
                sector_ += count;
                done += count;
                // Progress is scaled to 0..65535 over the data area; the max with 1 avoids
                // division by zero when the area is empty.
                tree_.Progress(static_cast<int>((uint64_t{sector_ - dataStart} * 65535) /
                                                std::max<uint64_t>(1, dataEnd - dataStart)),
                               kProgressFileData);
                continue;
            }
        }
        std::memset(out, 0, kSectorSize);
        ++sector_;
        ++done;
    }
    return size_t{done} * kSectorSize;
}

// The position is kept as a sector number. For example, Seek(5000, Begin) lands at 4096 and
// returns 4096.
int64_t TImageStream::Seek(int64_t offset, SeekOrigin origin) {
    int64_t base = origin == SeekOrigin::Begin     ? 0
                   : origin == SeekOrigin::Current ? int64_t{sector_} * kSectorSize
                                                   : Size();
    int64_t pos = base + offset;
    // Seeking to exactly Size() is allowed; the next Read then returns 0.
    if (pos < 0 || pos > Size())
        return -1;
    sector_ = static_cast<uint32_t>(pos / kSectorSize);
    return int64_t{sector_} * kSectorSize;
}

}  // namespace arv::image
