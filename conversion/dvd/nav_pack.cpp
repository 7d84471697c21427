// The DVD-Video navigation pack: its PCI and DSI packets.

#include "conversion/dvd/nav_pack.h"

#include <algorithm>

#include "conversion/dvd/bcd_time.h"
#include "conversion/dvd/ifo_part.h"
#include "core/byte_order.h"

namespace arv {

using namespace dvd;

namespace {

// Bytes of a navigation pack after the PCI length field: 2048 less the pack
// header (14), the system header (24), the PCI start code (4) and the length (2).
constexpr int kRoomAfterPciLength = 2048 - 14 - 24 - 4 - 2;

// Reads what the stream has, up to the buffer's size; zero-fills the rest.
size_t ReadSome(TStream& stream, uint8_t* buffer, size_t size) {
    // Loops because one Read may return fewer bytes than asked; a return of 0 is taken as end of
    // stream.
    size_t done = 0;
    while (done < size) {
        size_t n = stream.Read(std::span<uint8_t>(buffer + done, size - done));
        if (n == 0)
            break;
        done += n;
    }
    std::fill(buffer + done, buffer + size, 0);
    return done;
}

}  // namespace

void TMPEG2_Nav_Pack::Clear() {
    // frame_rate_ keeps its value.
    pci_.fill(0);
    dsi_.fill(0);
    pci_length_ = dsi_length_ = 0;
    substream_ = 0;
}

size_t TMPEG2_Nav_Pack::Slot(int i, int count) {
    // Throws EIfoError for any index outside 0..count-1, so no index reaches beyond its slot
    // table.
    if (i < 0 || i >= count)
        throw EIfoError("Navigation pack entry number out of range");
    return static_cast<size_t>(i);
}

void TMPEG2_Nav_Pack::Pci32(size_t at, uint32_t v) {
    PutBE32(pci_.data() + at, v);
}
void TMPEG2_Nav_Pack::Dsi32(size_t at, uint32_t v) {
    PutBE32(dsi_.data() + at, v);
}

void TMPEG2_Nav_Pack::SetNavPackLbn(uint32_t lbn) {
    Pci32(0, lbn);
    Dsi32(4, lbn);
}

void TMPEG2_Nav_Pack::SetCellElapsedTime(uint32_t frames) {
    StoreBcdTime(pci_.data() + 24, frames, static_cast<unsigned>(frame_rate_));
    // The same four BCD bytes are also copied to DSI offset 28.
    std::copy_n(pci_.data() + 24, 4, dsi_.data() + 28);
}

void TMPEG2_Nav_Pack::SetHighlightStatus(int status) {
    // Stored as a 16-bit field; only values 0..3 survive.
    PutBE16(pci_.data() + 96, static_cast<uint32_t>(status & 3));
}

void TMPEG2_Nav_Pack::SetButtonGroupCount(int n) {
    // The group count goes in bits 5-4 of byte 110 and the group 1 display type in bits 2-0;
    // groups 2 and 3 share byte 111.
    pci_[110] = static_cast<uint8_t>((pci_[110] & ~0x30) | ((n & 3) << 4));
}
void TMPEG2_Nav_Pack::SetGroup1Display(int type) {
    pci_[110] = static_cast<uint8_t>((pci_[110] & ~0x07) | (type & 7));
}
void TMPEG2_Nav_Pack::SetGroup2Display(int type) {
    pci_[111] = static_cast<uint8_t>((pci_[111] & ~0x70) | ((type & 7) << 4));
}
void TMPEG2_Nav_Pack::SetGroup3Display(int type) {
    pci_[111] = static_cast<uint8_t>((pci_[111] & ~0x07) | (type & 7));
}

uint8_t* TMPEG2_Nav_Pack::Button(int b) {
    // 36 entries of 18 bytes start at offset 142 and end at 790, inside the 979-byte PCI.
    return pci_.data() + 142 + 18 * Slot(b, 36);
}

void TMPEG2_Nav_Pack::Six(int b, size_t at, int n) {
    // Overwrites the whole byte, so only button numbers 0..63 fit and the top two bits are
    // cleared.
    Button(b)[at] = static_cast<uint8_t>(n & 0x3F);
}

void TMPEG2_Nav_Pack::SetButtonColor(int b, int color) {
    uint8_t* p = Button(b);
    // The colour sits in bits 7-6 of byte 0; SetHigh10 masks with 0xC0, so setting X start
    // afterwards keeps it.
    p[0] = static_cast<uint8_t>((p[0] & 0x3F) | ((color & 3) << 6));
}

// A 10-bit value whose high six bits end byte `at` and low four bits open the next.
static void SetHigh10(uint8_t* p, int v) {
    p[0] = static_cast<uint8_t>((p[0] & 0xC0) | ((v >> 4) & 0x3F));
    // Example: 100 puts 6 in the low six bits of p[0] and 4 in the top nibble of p[1].
    p[1] = static_cast<uint8_t>((p[1] & 0x0F) | ((v & 0x0F) << 4));
}
// A 10-bit value in the low two bits of one byte and the whole next byte.
static void SetLow10(uint8_t* p, int v) {
    p[0] = static_cast<uint8_t>((p[0] & 0xFC) | ((v >> 8) & 3));
    // Example: 1000 puts 3 in the low two bits of p[0] and 232 in p[1]; the six bits above are
    // kept, as they hold the end of X start or Y start.
    p[1] = static_cast<uint8_t>(v & 0xFF);
}

void TMPEG2_Nav_Pack::SetButtonXStart(int b, int x) {
    SetHigh10(Button(b), x);
}
void TMPEG2_Nav_Pack::SetButtonXEnd(int b, int x) {
    // Byte 1 is shared: its top nibble ends X start and its low two bits begin X end.
    SetLow10(Button(b) + 1, x);
}
void TMPEG2_Nav_Pack::SetButtonAutoAction(int b, bool on) {
    // Bit 6 of byte 3; the high six bits of Y start occupy bits 5-0, which are kept.
    uint8_t* p = Button(b) + 3;
    *p = static_cast<uint8_t>((*p & ~0x40) | (on ? 0x40 : 0));
}
void TMPEG2_Nav_Pack::SetButtonYStart(int b, int y) {
    SetHigh10(Button(b) + 3, y);
}
void TMPEG2_Nav_Pack::SetButtonYEnd(int b, int y) {
    SetLow10(Button(b) + 4, y);
}

void TMPEG2_Nav_Pack::SetVobId(uint16_t id) {
    PutBE16(dsi_.data() + 24, id);
}

void TMPEG2_Nav_Pack::SetAudioSync(int n, uint16_t offset) {
    // Eight 16-bit audio slots run from offset 402, just before the subpicture slots at 418.
    PutBE16(dsi_.data() + 402 + 2 * Slot(n, 8), offset);
}

uint16_t TMPEG2_Nav_Pack::GetAudioSync(int n) const {
    return GetBE16(dsi_.data() + 402 + 2 * Slot(n, 8));
}

void TMPEG2_Nav_Pack::WriteTo(TStream& stream) const {
    const uint8_t pci_header[] = {0x00, 0x00, 0x01, 0xBF, 0x03, 0xD4, 0x00};
    // Lengths 0x03D4 = 980 and 0x03FA = 1018 cover the substream byte (0 for PCI, 1 for DSI) plus
    // the 979- and 1017-byte bodies; 7 + 979 + 7 + 1017 = 2010.
    const uint8_t dsi_header[] = {0x00, 0x00, 0x01, 0xBF, 0x03, 0xFA, 0x01};
    stream.WriteBuffer(pci_header);
    stream.WriteBuffer(pci_);
    stream.WriteBuffer(dsi_header);
    stream.WriteBuffer(dsi_);
}

int TMPEG2_Nav_Pack::ReadFrom(TStream& stream) {
    uint8_t len[2];
    if (ReadSome(stream, len, 2) < 2)
        return 0;
    pci_length_ = GetBE16(len);
    if (pci_length_ == 0)
        return 2;
    // A length reaching past the pack is cut to the pack.
    const int pci_length = std::min(pci_length_, kRoomAfterPciLength);
    int consumed = 2;
    if (ReadSome(stream, &substream_, 1) < 1)
        return consumed;
    // At most kPciSize bytes are stored; any excess in a longer packet is skipped below.
    const auto pci_bytes = static_cast<size_t>(std::min(pci_length - 1, kPciSize));
    const size_t got = ReadSome(stream, pci_.data(), pci_bytes);
    // Clears the bytes past the stored length, so nothing from an earlier read remains.
    std::fill(pci_.begin() + static_cast<std::ptrdiff_t>(pci_bytes), pci_.end(), 0);
    consumed += 1 + static_cast<int>(got);
    if (got < pci_bytes)
        return consumed;
    const int skip = pci_length - 1 - static_cast<int>(pci_bytes);
    if (skip > 0) {
        stream.Seek(skip, SeekOrigin::Current);
        consumed += skip;
    }

    // Room left in the pack after the PCI packet; the DSI start code, length and substream byte
    // need 7 bytes.
    int room = kRoomAfterPciLength - pci_length;
    uint8_t start[4];
    if (room < 7)
        return consumed;
    const size_t peeked = ReadSome(stream, start, 4);
    // When the next four bytes are not a DSI start code, they are given back, leaving the stream
    // where the PCI packet ended.
    if (peeked < 4 || !(start[0] == 0 && start[1] == 0 && start[2] == 1 && start[3] == 0xBF)) {
        stream.Seek(-static_cast<int64_t>(peeked), SeekOrigin::Current);
        return consumed;
    }
    consumed += 4;
    if (ReadSome(stream, len, 2) < 2)
        return consumed;
    consumed += 2;
    room -= 6;
    dsi_length_ = GetBE16(len);
    if (dsi_length_ == 0)
        return 2;
    const int dsi_length = std::min(dsi_length_, room);
    uint8_t sub = 0;
    if (ReadSome(stream, &sub, 1) < 1)
        return consumed;
    consumed += 1;
    const auto dsi_bytes = static_cast<size_t>(std::min(dsi_length - 1, kDsiSize));
    // Example for a full pack: PCI length 980 leaves room 1024, then 1018 after the DSI start code
    // and length, and consumed ends at 2 + 1 + 979 + 4 + 2 + 1 + 1017 = 2006 bytes.
    consumed += static_cast<int>(ReadSome(stream, dsi_.data(), dsi_bytes));
    std::fill(dsi_.begin() + static_cast<std::ptrdiff_t>(dsi_bytes), dsi_.end(), 0);
    return consumed;
}

}  // namespace arv
