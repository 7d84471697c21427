// The common base of an IFO file and its tables: bounds-checked fields.

#include "conversion/dvd/ifo_part.h"

#include <algorithm>

#include "conversion/dvd/bcd_time.h"
#include "conversion/dvd/ifo.h"
#include "core/byte_order.h"
#include "core/format.h"
#include "core/various_utils.h"

namespace arv {

using namespace dvd;

bool TIfoPart::Attach(uint8_t* address, size_t available) {
    // A new address releases any owned buffer, since the part will now view foreign bytes.
    // Re-attaching to its own current buffer keeps that buffer.
    if (address != data_ || address == nullptr) {
        own_.clear();
        own_.shrink_to_fit();
    }
    data_ = address;
    // limit_ is set before Measure runs, because Measure reads through Field, which checks every
    // access against it.
    limit_ = address ? available : 0;
    size_ = 0;
    if (!address) {
        Detach();
        return true;
    }
    try {
        const int64_t length = Measure();
        Check(length >= 0 && length <= static_cast<int64_t>(limit_));
        // Sector-rounded tables are padded, then capped by the window and by INT32_MAX. For
        // example, length 3000 becomes 4096 with 8192 bytes available, but 3500 when only 3500 are
        // available.
        int64_t size = RoundsToSector() ? AlignUp64(kDvdSectorSize, length) : length;
        size = std::min<int64_t>({size, static_cast<int64_t>(limit_), INT32_MAX});
        size_ = static_cast<int32_t>(size);
        return true;
    } catch (const EIfoError&) {
        Detach();
        return false;
    }
}

void TIfoPart::Detach() {
    own_.clear();
    own_.shrink_to_fit();
    data_ = nullptr;
    limit_ = 0;
    size_ = 0;
}

void TIfoPart::Need(uint64_t offset, uint64_t length) const {
    // The offset is checked first, so `limit_ - offset` cannot wrap and the sum is never formed.
    Check(offset <= limit_ && length <= limit_ - offset);
}

void TIfoPart::Check(bool fits) {
    if (!fits)
        throw EIfoError("IFO table does not fit in its file");
}

int64_t TIfoPart::ClampEndByte(size_t field, int64_t computed) {
    // For example, computed 44 with a stored end byte of 60 rewrites it to 43 and answers 44; a
    // stored 30 is kept and gives 31.
    Need(0, static_cast<uint64_t>(computed));
    if (GetBE32(field) >= computed)
        SetBE32(field, static_cast<uint32_t>(computed - 1));
    return int64_t{GetBE32(field)} + 1;
}

int64_t TIfoPart::LengthFromEndByte(size_t field, uint64_t minimum) const {
    // Widened to 64 bits so that an end byte of 0xFFFFFFFF gives 2^32 rather than wrapping to 0.
    const uint64_t length = uint64_t{GetBE32(field)} + 1;
    Check(length >= minimum);
    Need(0, length);
    return static_cast<int64_t>(length);
}

void TIfoPart::SetSizeWithEndByte(int64_t size, size_t field) {
    // Shrinking to 0 first drops any buffer, so the next call always allocates fresh zeroed bytes
    // whether or not the part owned its data.
    SetSize(0);
    SetSize(static_cast<int32_t>(size));
    SetBE32(field, static_cast<uint32_t>(size - 1));
}

bool TIfoPart::AttachToParent(int64_t offset) {
    if (offset < 0)
        return false;
    Detach();
    if (offset == 0)
        return true;
    // The owner must hold bytes past the offset; the window handed to Attach runs to the owner's
    // end.
    if (!owner_ || owner_->IsEmpty() || offset >= owner_->GetSize())
        return false;
    auto available = static_cast<size_t>(owner_->GetSize() - offset);
    if (!Attach(owner_->GetData() + offset, available)) {
        Detach();
        return false;
    }
    return true;
}

bool TIfoPart::SetSize(int32_t new_size) {
    if (new_size < 0)
        new_size = 0;
    // An attached part gets a new zeroed buffer, no longer viewing the foreign bytes; an owned one
    // keeps its bytes up to the new size. A size of 0 leaves data_ null and answers false.
    if (!OwnsData()) {
        own_.assign(static_cast<size_t>(new_size), 0);
    } else {
        own_.resize(static_cast<size_t>(new_size), 0);
    }
    data_ = own_.empty() ? nullptr : own_.data();
    size_ = new_size;
    limit_ = own_.size();
    return data_ != nullptr;
}

void TIfoPart::SetFrameRate(int rate) {
    // On a bad rate the exception leaves frame_rate_ unchanged.
    if (rate != 25 && rate != 30)
        throw EIfoError(
            Format("Invalid Frame Per Second value %d - Only 25 or 30 allowed", {rate}));
    frame_rate_ = rate;
}

int64_t TIfoPart::LoadFromStream(TStream& stream) {
    if (GetSize() > 0)
        stream.ReadBuffer(std::span<uint8_t>(Field(0, GetSize()), GetSize()));
    return GetSize();
}

void TIfoPart::SaveToStream(TStream& stream) const {
    if (GetSize() > 0)
        stream.WriteBuffer(std::span<const uint8_t>(Field(0, GetSize()), GetSize()));
}

uint8_t* TIfoPart::Field(size_t offset, size_t width) const {
    // The null check and the order of the comparisons keep `limit_ - offset` from wrapping.
    if (!data_ || offset > limit_ || width > limit_ - offset)
        throw EIfoError(Format("IFO field at byte %d lies outside its table",
                               {static_cast<long long>(offset)}));
    return data_ + offset;
}

uint16_t TIfoPart::GetBE16(size_t offset) const {
    return arv::GetBE16(Field(offset, 2));
}
uint32_t TIfoPart::GetBE32(size_t offset) const {
    return arv::GetBE32(Field(offset, 4));
}
void TIfoPart::SetBE16(size_t offset, uint32_t value) {
    PutBE16(Field(offset, 2), static_cast<uint16_t>(value));
}
void TIfoPart::SetBE32(size_t offset, uint32_t value) {
    PutBE32(Field(offset, 4), value);
}

void TIfoPart::SetBcdTime(size_t offset, uint32_t frames) {
    StoreBcdTime(Field(offset, 4), frames, static_cast<unsigned>(frame_rate_));
}

std::string TIfoPart::GetLanguageCode(size_t offset) const {
    const uint8_t* p = Field(offset, 2);
    return Trim(std::string_view(reinterpret_cast<const char*>(p), 2));
}

void TIfoPart::SetLanguageCode(size_t offset, std::string_view code) {
    uint8_t* p = Field(offset, 2);
    // A code shorter than two characters clears both bytes; only the first two characters of a
    // longer one are kept.
    if (code.size() < 2) {
        p[0] = p[1] = 0;
        return;
    }
    p[0] = static_cast<uint8_t>(LowerCaseAsciiChar(code[0]));
    p[1] = static_cast<uint8_t>(LowerCaseAsciiChar(code[1]));
}

}  // namespace arv
