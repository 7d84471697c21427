// Reading the 2048-byte packs of DVD VOB files.

#include "conversion/decoders/vob_packs.h"

#include <algorithm>

#include "conversion/dvd/mpeg2_packs.h"
#include "core/byte_order.h"

namespace arv::decoders {
namespace {

bool IsStartCode(std::span<const uint8_t> d, size_t at) {
    return at + 4 <= d.size() && d[at] == 0 && d[at + 1] == 0 && d[at + 2] == 1;
}

// Bytes of the pack header at the start of the pack, or 0 when there is none.
size_t PackHeaderLength(std::span<const uint8_t> pack) {
    if (!IsStartCode(pack, 0) || pack[3] != 0xBA || pack.size() < 14)
        return 0;
    if ((pack[4] & 0xC0) == 0x40)
        return 14 + (pack[13] & 7);  // MPEG-2, with its stuffing
    return 12;                       // MPEG-1
}

// The PES header of a packet body (after the length field); false when it
// does not fit in the body.
bool ReadPesHeader(std::span<const uint8_t> body, TPesPacket& packet, size_t& header) {
    if (body.empty())
        return false;
    if ((body[0] & 0xC0) == 0x80) {
        // MPEG-2: flags, header data length, then the times.
        if (body.size() < 3)
            return false;
        const int flags = body[1] >> 6;
        header = 3 + size_t{body[2]};
        if (header > body.size())
            return false;
        if ((flags & 2) != 0 && body[2] >= 5)
            packet.pts = static_cast<int64_t>(DecodeTimeStamp(&body[3]));
        if (flags == 3 && body[2] >= 10)
            packet.dts = static_cast<int64_t>(DecodeTimeStamp(&body[8]));
        return true;
    }
    // MPEG-1: stuffing, buffer size, then the times.
    size_t at = 0;
    while (at < body.size() && at < 16 && body[at] == 0xFF)
        ++at;
    if (at < body.size() && (body[at] & 0xC0) == 0x40)
        at += 2;
    if (at >= body.size())
        return false;
    if ((body[at] & 0xF0) == 0x20 && at + 5 <= body.size()) {
        packet.pts = static_cast<int64_t>(DecodeTimeStamp(&body[at]));
        at += 5;
    } else if ((body[at] & 0xF0) == 0x30 && at + 10 <= body.size()) {
        packet.pts = static_cast<int64_t>(DecodeTimeStamp(&body[at]));
        packet.dts = static_cast<int64_t>(DecodeTimeStamp(&body[at + 5]));
        at += 10;
    } else {
        ++at;
    }
    header = at;
    return at <= body.size();
}

// Private stream 1: the substream byte names the stream; audio carries a frame
// count and first access unit pointer, LPCM its audio header after them.
bool ReadSubstream(std::span<const uint8_t> data, TPesPacket& packet) {
    if (data.empty())
        return false;
    const int sub = data[0];
    packet.code = sub;
    size_t skip = 1;
    if (sub >= 0x80 && sub <= 0xBF) {
        if (data.size() < 4)
            return false;
        packet.first_access = GetBE16(&data[2]);
        skip = 4;
        if (sub >= 0xA0) {
            if (data.size() < 7)
                return false;
            packet.lpcm_header = data.subspan(4, 3);
            skip = 7;
        }
    }
    packet.payload = data.subspan(skip);
    return true;
}

}  // namespace

std::vector<TPesPacket> SplitPack(std::span<const uint8_t> pack) {
    std::vector<TPesPacket> packets;
    size_t at = PackHeaderLength(pack);
    if (at == 0)
        return packets;
    while (IsStartCode(pack, at) && at + 6 <= pack.size()) {
        const int id = pack[at + 3];
        const size_t length = GetBE16(&pack[at + 4]);
        const size_t begin = at + 6;
        const size_t end = std::min(pack.size(), begin + length);
        at = end;
        const auto body = pack.subspan(begin, end - begin);
        TPesPacket packet;
        packet.code = 0x100 | id;
        if (id == 0xBF) {
            packet.payload = body;
            packets.push_back(packet);
            continue;
        }
        if (id != 0xBD && (id < 0xC0 || id > 0xEF))
            continue;  // system header, padding, stream map
        size_t header = 0;
        if (!ReadPesHeader(body, packet, header))
            continue;
        const auto data = body.subspan(header);
        if (id == 0xBD) {
            if (!ReadSubstream(data, packet))
                continue;
        } else {
            packet.payload = data;
        }
        packets.push_back(packet);
    }
    return packets;
}

std::optional<TNavInfo> ReadNavInfo(std::span<const uint8_t> pack) {
    // The DSI fields the reader uses, counted from the byte after its substream byte.
    constexpr size_t kVobStartPtm = 44;
    constexpr size_t kVobEndPtm = 48;
    constexpr size_t kNextVobu = 234 + 4 * 20;
    constexpr size_t kAudioSync = 402;
    constexpr size_t kVobuStartPtm = 12;  // in the PCI
    uint32_t vobuStart = 0;
    for (const TPesPacket& packet : SplitPack(pack)) {
        if (packet.code != 0x1BF || packet.payload.empty())
            continue;
        if (packet.payload[0] == 0 && packet.payload.size() >= 1 + kVobuStartPtm + 4)
            vobuStart = GetBE32(&packet.payload[1 + kVobuStartPtm]);
        if (packet.payload[0] != 1)
            continue;
        const auto dsi = packet.payload.subspan(1);
        if (dsi.size() < kAudioSync + 16)
            return std::nullopt;
        TNavInfo info;
        info.vobu_start_ptm = vobuStart;
        info.vob_start_ptm = GetBE32(&dsi[kVobStartPtm]);
        info.vob_end_ptm = GetBE32(&dsi[kVobEndPtm]);
        // Bit 31 flags the pointer; the end-of-cell value points nowhere.
        const uint32_t next = GetBE32(&dsi[kNextVobu]) & 0x3FFFFFFF;
        info.next_vobu = next == 0x3FFFFFFF ? 0 : next;
        for (int n = 0; n < 8; ++n) {
            // Bit 15 says the packet lies before the navigation pack.
            const int v = GetBE16(&dsi[kAudioSync + 2 * static_cast<size_t>(n)]);
            const int sectors = v & 0x7FFF;
            info.audio_sync[n] = sectors == 0x3FFF ? 0 : (v & 0x8000) != 0 ? -sectors : sectors;
        }
        return info;
    }
    return std::nullopt;
}

std::span<const uint8_t> FirstAccessUnit(const TPesPacket& packet) {
    // The pointer counts from its own last byte: 1 is the first payload byte.
    const size_t skip = packet.first_access > 0 ? static_cast<size_t>(packet.first_access) - 1 : 0;
    return skip < packet.payload.size() ? packet.payload.subspan(skip) : packet.payload;
}

}  // namespace arv::decoders
