#include "conversion/dvd/ifo_part.h"

#include <algorithm>
#include <cctype>

#include "conversion/dvd/big_endian.h"
#include "conversion/dvd/ifo.h"
#include "core/format.h"

namespace arv {

using namespace dvd;

bool TIfoPart::Attach(uint8_t* address, size_t available) {
    if (address != data_ || address == nullptr) {
        own_.clear();
        own_.shrink_to_fit();
    }
    data_ = address;
    limit_ = address ? available : 0;
    size_ = static_cast<int32_t>(std::min<size_t>(limit_, INT32_MAX));
    return true;
}

void TIfoPart::Detach() {
    own_.clear();
    own_.shrink_to_fit();
    data_ = nullptr;
    limit_ = 0;
    size_ = 0;
}

void TIfoPart::SetAttachedSize(int64_t length, bool round_to_sector) {
    int64_t size = round_to_sector ? RoundUpToSector(length) : length;
    size_ = static_cast<int32_t>(std::min<int64_t>(size, static_cast<int64_t>(limit_)));
}

bool TIfoPart::AttachToParent(int64_t offset) {
    if (offset < 0)
        return false;
    Detach();
    if (offset == 0)
        return true;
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
    if (!data_ || offset > limit_ || width > limit_ - offset)
        throw EIfoError(Format("IFO field at byte %d lies outside its table",
                               {static_cast<long long>(offset)}));
    return data_ + offset;
}

uint16_t TIfoPart::GetBE16(size_t offset) const {
    return LoadBE16(Field(offset, 2));
}
uint32_t TIfoPart::GetBE32(size_t offset) const {
    return LoadBE32(Field(offset, 4));
}
void TIfoPart::SetBE16(size_t offset, uint32_t value) {
    StoreBE16(Field(offset, 2), value);
}
void TIfoPart::SetBE32(size_t offset, uint32_t value) {
    StoreBE32(Field(offset, 4), value);
}

void TIfoPart::SetBcdTime(size_t offset, uint32_t frames) {
    StoreBcdTime(Field(offset, 4), frames, static_cast<unsigned>(frame_rate_));
}

std::string TIfoPart::GetLanguageCode(size_t offset) const {
    const uint8_t* p = Field(offset, 2);
    std::string code(reinterpret_cast<const char*>(p), 2);
    auto blank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
    while (!code.empty() && blank(code.back()))
        code.pop_back();
    while (!code.empty() && blank(code.front()))
        code.erase(code.begin());
    return code;
}

void TIfoPart::SetLanguageCode(size_t offset, std::string_view code) {
    uint8_t* p = Field(offset, 2);
    if (code.size() < 2) {
        p[0] = p[1] = 0;
        return;
    }
    p[0] = static_cast<uint8_t>(std::tolower(static_cast<unsigned char>(code[0])));
    p[1] = static_cast<uint8_t>(std::tolower(static_cast<unsigned char>(code[1])));
}

}  // namespace arv
