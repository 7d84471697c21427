// The container of tagged, length-framed records that language packs use.

#include "core/store_file.h"

#include <algorithm>
#include <cstring>
#include <system_error>
#include <vector>

#include "core/byte_order.h"
#include "core/wfile_stream.h"

namespace arv {

namespace {

// A record's L counts these 8 bytes plus the payload, and its trailer holds L + kTrailer, which is
// the distance from one record's start to the next. For example, a 4-byte integer payload gives L
// = 12 and a trailer of 16, so the record takes 16 bytes.
constexpr int32_t kFrame = 8;  // leading length and tag
constexpr int32_t kTrailer = 4;

// Lengths, tags and values are signed 32-bit little-endian numbers.
void PutInt32(uint8_t* p, int32_t v) {
    PutLE32(p, static_cast<uint32_t>(v));
}

int32_t GetInt32(const uint8_t* p) {
    return static_cast<int32_t>(GetLE32(p));
}

}  // namespace

TStorefile::TStorefile() = default;

TStorefile::~TStorefile() {
    Close();
}

void TStorefile::SetOpen(bool open) {
    if (!open) {
        Close();
        return;
    }
    // An already open container, or one with no name, is left as it is.
    if (file_ || filename_.empty())
        return;
    if (!filename_.has_parent_path()) {
        std::error_code ec;
        filename_ = std::filesystem::current_path(ec) / filename_;
    }
    std::error_code ec;
    const bool exists = std::filesystem::exists(filename_, ec);
    // A failed OpenExisting can leave file_ set (for example after a wrong signature), so the
    // reset here is what leaves the container closed and Active() false. A missing file in
    // read-only mode is never created.
    if (exists ? !OpenExisting() : (read_only_ || !CreateNew()))
        file_.reset();
}

bool TStorefile::OpenReadOnly(const std::filesystem::path& name, std::string_view signature) {
    Close();
    SetSignature(signature);
    SetFilename(name);
    SetReadOnly(true);
    SetOpen(true);
    return Active();
}

bool TStorefile::OpenExisting() {
    // The read-write attempt comes first unless read-only was asked for. If only the read-only
    // fallback succeeds, opened_read_only_ makes ReadOnly() true, so writes throw.
    opened_read_only_ = false;
    if (!read_only_) {
        try {
            file_ = std::make_unique<TWFileStream>(filename_, fmOpenReadWrite);
        } catch (const EFOpenError&) {
            file_.reset();  // tried again for reading below
        }
    }
    if (!file_) {
        try {
            file_ = std::make_unique<TWFileStream>(filename_, fmOpenRead | fmShareDenyWrite);
            // When read_only_ is already set, ReadOnly() is true anyway, so the flag stays false.
            opened_read_only_ = !read_only_;
        } catch (const EFOpenError&) {
            return false;  // the container stays closed; readers see it empty
        }
    }
    const auto s = static_cast<int64_t>(signature_.size());
    std::vector<uint8_t> head(signature_.size() + 4);
    file_->Seek(0, SeekOrigin::Begin);
    // The head is the signature followed by the 4-byte count. A file too short for it, or one
    // whose signature differs, fails.
    if (file_->Read(head) != head.size() || std::memcmp(head.data(), signature_.data(), s) != 0)
        return false;
    // A negative stored count is taken as 0.
    count_ = std::max(0, GetInt32(head.data() + s));
    first_ = pos_ = s + 4;
    index_ = 0;
    // end_ is the file size at open. Reads never go past it, and appends move it.
    end_ = file_->Seek(0, SeekOrigin::End);
    appended_ = false;
    return end_ >= first_;
}

bool TStorefile::CreateNew() {
    std::error_code ec;
    // Folder creation errors are ignored here; a folder that cannot be made shows up as the create
    // below throwing.
    if (filename_.has_parent_path())
        std::filesystem::create_directories(filename_.parent_path(), ec);
    try {
        file_ = std::make_unique<TWFileStream>(filename_, fmCreate);
        std::vector<uint8_t> head(signature_.begin(), signature_.end());
        head.resize(head.size() + 4, 0);
        file_->WriteBuffer(head);
    } catch (const EStreamError&) {
        return false;  // cannot be made: the container stays closed
    }
    opened_read_only_ = false;
    count_ = 0;
    index_ = 0;
    // An empty container has its first record, its current position and its end all just after the
    // signature and count.
    first_ = pos_ = end_ = static_cast<int64_t>(signature_.size()) + 4;
    appended_ = true;  // a new file gets its count written on close
    return true;
}

void TStorefile::Close() {
    if (!file_)
        return;
    // The count is written back only when records were added (or the file is new) and the file is
    // writable, so a plain read never touches the file.
    if (appended_ && !ReadOnly()) {
        uint8_t count[4];
        PutInt32(count, count_);
        // A failed write leaves only the stored count stale; the records are there.
        if (file_->SetPosition(static_cast<int64_t>(signature_.size())))
            static_cast<void>(file_->Write(count));
    }
    file_.reset();
    opened_read_only_ = false;
    count_ = index_ = 0;
    pos_ = first_ = end_ = 0;
    appended_ = false;
}

void TStorefile::CheckWritable() const {
    if (ReadOnly())
        throw EStoreReadOnly();
}

void TStorefile::Erase() {
    // The check comes first, so a read-only container is never closed or deleted. The count is
    // saved by Close before removal, and SetOpen then finds no file and creates an empty one.
    CheckWritable();
    const bool was_open = Active();
    Close();
    std::error_code ec;
    std::filesystem::remove(filename_, ec);
    if (was_open)
        SetOpen(true);
}

std::optional<int32_t> TStorefile::ReadInt32(int64_t pos) const {
    // Bounds are checked against end_, so nothing beyond the size seen at open or at the last
    // append is read.
    if (!file_ || pos < 0 || pos + 4 > end_)
        return std::nullopt;
    uint8_t b[4];
    if (file_->Seek(pos, SeekOrigin::Begin) != pos || file_->Read(b) != sizeof b)
        return std::nullopt;
    return GetInt32(b);
}

std::optional<TStorefile::Record> TStorefile::RecordAt(int64_t pos) const {
    if (pos < first_ || pos >= end_)
        return std::nullopt;
    const auto length = ReadInt32(pos);
    const auto tag = ReadInt32(pos + 4);
    // For example, with a 4-byte signature (first_ = 8), a record at 8 with L = 12 needs end_ >=
    // 24 and must hold 16 in its trailer at offset 20.
    if (!length || !tag || *length < kFrame || pos + *length + kTrailer > end_)
        return std::nullopt;
    const auto trailer = ReadInt32(pos + *length);
    if (!trailer || *trailer != *length + kTrailer)
        return std::nullopt;
    return Record{*length, *tag};
}

bool TStorefile::AtEnd() const {
    // A damaged record counts as the end, so a forward walk stops before it.
    return !file_ || !RecordAt(pos_);
}

bool TStorefile::First() {
    if (!file_)
        return false;
    pos_ = first_;
    index_ = 0;
    return true;
}

bool TStorefile::Last() {
    if (!file_)
        return false;
    pos_ = first_;
    index_ = 0;
    const auto trailer = ReadInt32(end_ - kTrailer);
    // The last trailer gives the start of the last record. If the container is empty or that
    // record is not sound, the position stays on the first record, index 0.
    if (end_ == first_ || !trailer || !RecordAt(end_ - *trailer))
        return true;
    pos_ = end_ - *trailer;
    // The index comes from the stored count, not from a walk.
    index_ = std::max(0, count_ - 1);
    return true;
}

bool TStorefile::Next() {
    const auto r = file_ ? RecordAt(pos_) : std::nullopt;
    if (!r)
        return false;
    pos_ += r->length + kTrailer;
    ++index_;
    return true;
}

bool TStorefile::Prior() {
    if (!file_ || pos_ <= first_ || index_ == 0)
        return false;
    const auto trailer = ReadInt32(pos_ - kTrailer);
    // The smallest record takes 12 bytes. The trailer before pos_ must be at least that and must
    // not reach back before the first record.
    if (!trailer || *trailer < kFrame + kTrailer || pos_ - *trailer < first_)
        return false;
    const auto r = RecordAt(pos_ - *trailer);
    // The record found there must end exactly at pos_, or the step is refused.
    if (!r || r->length + kTrailer != *trailer)
        return false;
    pos_ -= *trailer;
    --index_;
    return true;
}

void TStorefile::Seek(int32_t index) {
    if (!file_ || index < 0 || index >= count_)
        return;
    // Start from the nearest of the current record, the first and the last.
    const int32_t from_current = std::abs(index - index_);
    const int32_t from_last = count_ - 1 - index;
    // For example, with 10 records, index_ 5 and a target of 8: from_current is 3 and from_last is
    // 1, so Last() runs, then one Prior(). A target of 1 gives First() and one Next().
    if (index < from_current && index <= from_last)
        First();
    else if (from_last < from_current)
        Last();
    // A damaged record stops either walk early, leaving RecNo short of the index asked for.
    while (index_ < index && Next()) {
    }
    while (index_ > index && Prior()) {
    }
}

int32_t TStorefile::NextSize() const {
    const auto r = file_ ? RecordAt(pos_) : std::nullopt;
    return r ? r->length - kFrame : 0;
}

int32_t TStorefile::ReadBuffer(std::span<uint8_t> buffer, int32_t& size, bool advance) {
    const auto r = file_ ? RecordAt(pos_) : std::nullopt;
    if (!r) {
        size = 0;
        return 0;
    }
    const int32_t payload = r->length - kFrame;
    if (size < 0 || size > payload)
        size = payload;
    // Only n bytes are copied, so when buffer is shorter than the payload, size can report more
    // bytes than buffer received.
    const size_t n = std::min(static_cast<size_t>(size), buffer.size());
    if (n > 0 && (file_->Seek(pos_ + kFrame, SeekOrigin::Begin) != pos_ + kFrame ||
                  file_->Read(buffer.first(n)) != n))
        size = 0;
    // The move happens even when the read failed and size became 0.
    if (advance)
        Next();
    return r->tag;
}

int32_t TStorefile::ReadInteger(int32_t& value, bool advance) {
    uint8_t b[4] = {};
    int32_t size = 4;
    // A payload shorter than 4 bytes leaves the rest of b zero, so the bytes 01 02 give 513. An
    // empty payload leaves value unchanged.
    const int32_t tag = ReadBuffer(b, size, advance);
    if (size > 0)
        value = GetInt32(b);
    return tag;
}

int32_t TStorefile::ReadString(std::string& text, bool advance) {
    std::vector<uint8_t> bytes(static_cast<size_t>(NextSize()));
    // -1 asks for the whole payload. At the end NextSize() is 0, so text becomes empty.
    int32_t size = -1;
    const int32_t tag = ReadBuffer(bytes, size, advance);
    text.assign(bytes.begin(), bytes.begin() + size);
    return tag;
}

int32_t TStorefile::WriteBuffer(int32_t tag, std::span<const uint8_t> data) {
    CheckWritable();
    // Appends happen only with the position at the end, for example after Next() has passed the
    // last record. The size limit keeps L + 4 within 32 bits.
    if (!file_ || pos_ != end_ || data.size() > static_cast<size_t>(INT32_MAX - kFrame - kTrailer))
        return 0;
    const auto length = static_cast<int32_t>(data.size()) + kFrame;
    std::vector<uint8_t> record(static_cast<size_t>(length + kTrailer));
    PutInt32(record.data(), length);
    PutInt32(record.data() + 4, tag);
    std::copy(data.begin(), data.end(), record.begin() + kFrame);
    // For example, a 5-byte text gives L = 13 and a 17-byte record whose trailer is 17.
    PutInt32(record.data() + length, length + kTrailer);
    if (file_->Seek(end_, SeekOrigin::Begin) != end_)
        return 0;
    // A short write throws EWriteError before any counter moves.
    file_->WriteBuffer(record);
    end_ = pos_ = end_ + static_cast<int64_t>(record.size());
    ++index_;
    ++count_;
    // Setting appended_ makes Close store the new count.
    appended_ = true;
    return count_;
}

int32_t TStorefile::WriteString(int32_t tag, std::string_view text) {
    return WriteBuffer(tag, {reinterpret_cast<const uint8_t*>(text.data()), text.size()});
}

int32_t TStorefile::WriteInteger(int32_t tag, int32_t value) {
    uint8_t b[4];
    PutInt32(b, value);
    return WriteBuffer(tag, b);
}

}  // namespace arv
