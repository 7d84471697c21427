// MODE SELECT, MODE SENSE and GET EVENT STATUS NOTIFICATION for every back end.

#include "device/block_commands.h"

#include <algorithm>
#include <array>
#include <vector>

#include "core/engine_utils.h"

namespace arv::device {

bool SendModeSelect(const TCommandSender& send, const ModeCommandForm& form, uint32_t blockLength,
                    uint8_t density, const uint8_t* page) {
    // The mode parameter header is 8 bytes for the 10-byte commands and 4 for the 6-byte ones; the
    // block descriptor length sits in its last byte either way.
    const size_t header = form.tenByte ? 8 : 4;
    std::vector<uint8_t> list(header, 0);
    // A zero block length sends no block descriptor; otherwise an 8-byte one follows with density
    // in byte 0 and the low 16 bits of the length in bytes 6-7, so 2352 puts 0x09, 0x30 there.
    if (blockLength) {
        if (form.tenByte)
            list[7] = 8;
        else
            list[3] = 8;
        list.resize(header + 8, 0);
        list[header] = density;
        PutBigEndian16(uint16_t(blockLength), &list[header + 6]);
    }
    if (page)
        list.insert(list.end(), page, page + page[1] + 2);
    if (form.tenByte) {
        std::array<uint8_t, 12> cdb{
            0x55, form.byte1, 0, 0, 0, 0, 0, uint8_t(list.size() >> 8), uint8_t(list.size()),
            0,    0,          0};
        // form.tenByteCdbLength chooses how many of the 12 prepared bytes are sent; the list
        // length goes in bytes 7-8.
        return send(std::span(cdb).first(form.tenByteCdbLength), DataDirection::Out, list,
                    form.timeout);
    }
    // The 6-byte form has a one-byte list length, so a longer list fails without sending.
    if (list.size() > 0xFF)
        return false;
    const std::array<uint8_t, 6> cdb{0x15, form.byte1, 0, 0, uint8_t(list.size()), 0};
    return send(cdb, DataDirection::Out, list, form.timeout);
}

bool SendModeSense(const TCommandSender& send, const ModeCommandForm& form, uint8_t pageCode,
                   uint32_t& blockLength, uint8_t* mediumType, uint8_t pageControl,
                   uint32_t wantedLength, uint8_t* buffer, uint8_t& density) {
    const bool ten = form.tenByte;
    // With no page wanted, byte 2 is a fixed 0x01; otherwise it carries the page code's 6 bits and
    // the page control in the top two bits.
    const uint8_t byte2 =
        wantedLength == 0 ? 0x01 : uint8_t((pageCode & 0x3F) | (pageControl << 6));
    // The allocation leaves room for the header and an 8-byte descriptor ahead of the page:
    // wanting 40 bytes asks for 56 in the 10-byte form and 52 in the 6-byte one.
    const size_t allocation = wantedLength == 0 ? (ten ? 24 : 20) : wantedLength + (ten ? 16 : 12);
    // Sizes beyond the allocation field fail without sending: above 255 for the 6-byte form, above
    // 65535 for the 10-byte one.
    if (allocation > 0xFFFF || (!ten && allocation > 0xFF))
        return false;
    std::vector<uint8_t> answer(allocation, 0);
    bool ok = false;
    if (ten) {
        std::array<uint8_t, 12> cdb{
            0x5A, form.byte1, byte2, 0, 0, 0, 0, uint8_t(allocation >> 8), uint8_t(allocation),
            0,    0,          0};
        ok = send(std::span(cdb).first(form.tenByteCdbLength), DataDirection::In, answer,
                  form.timeout);
    } else {
        const std::array<uint8_t, 6> cdb{0x1A, form.byte1, byte2, 0, uint8_t(allocation), 0};
        ok = send(cdb, DataDirection::In, answer, form.timeout);
    }
    if (!ok)
        return false;
    const size_t header = ten ? 8 : 4;
    if (mediumType)
        *mediumType = answer[ten ? 2 : 1];
    // The answer's descriptor length decides where the page starts; density and block length
    // change only when a full 8-byte descriptor fits, otherwise the caller's values stay.
    const size_t descriptorLength = ten ? GetBigEndian16(&answer[6]) : answer[3];
    if (descriptorLength >= 8 && header + 8 <= answer.size()) {
        density = answer[header];
        blockLength = GetBigEndian16(&answer[header + 6]);
    }
    const size_t at = header + descriptorLength;
    // The copy is limited by the page's own length field plus 2, by what was received and by
    // wantedLength.
    if (buffer && wantedLength && at + 2 <= answer.size()) {
        const size_t pageLength = std::min<size_t>(answer[at + 1] + 2, answer.size() - at);
        std::copy_n(answer.begin() + ptrdiff_t(at), std::min<size_t>(pageLength, wantedLength),
                    buffer);
    }
    return true;
}

bool SendMediaStatus(const TCommandSender& send, size_t allocation,
                     std::chrono::milliseconds timeout, bool& mediaPresent, bool& trayOpen) {
    // The allocation is held between 8 bytes, the header plus the status bytes read below, and
    // 65535, the field's limit.
    allocation = std::clamp<size_t>(allocation, 8, 0xFFFF);
    const std::array<uint8_t, 10> cdb{
        0x4A, 0x01, 0, 0, 0x10, 0, 0, uint8_t(allocation >> 8), uint8_t(allocation), 0};
    std::vector<uint8_t> answer(allocation, 0);
    // Fails when the answer sets bit 7 of byte 2 or when its class in the low 3 bits is not 4, the
    // class requested by bit 4 of byte 4.
    if (!send(cdb, DataDirection::In, answer, timeout) || (answer[2] & 0x80) ||
        (answer[2] & 0x07) != 0x04)
        return false;
    // Byte 5 carries the medium-present flag in bit 1 and the tray-open flag in bit 0.
    mediaPresent = answer[5] & 0x02;
    trayOpen = answer[5] & 0x01;
    return true;
}

}  // namespace arv::device
