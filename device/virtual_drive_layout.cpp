// The virtual drive's answers about the medium's layout: capacity, disc and
// track information, format capacities, DVD/BD structures and the TOC.
#include <algorithm>

#include "core/engine_utils.h"
#include "device/virtual_drive_commands.h"

namespace arv::device::vdrive {
namespace {

// Where the data zone starts in physical sector numbers on DVD.
constexpr uint32_t kDvdDataZoneStart = 0x030000;

// Copies at most width bytes of text into out, starting at index at. Longer text is cut at width.
// Shorter text leaves the rest of the field as it was, which is zero in the freshly sized buffers
// that every caller passes. out must already hold at + width bytes.
void PutText(std::vector<uint8_t>& out, size_t at, std::string_view text, size_t width) {
    for (size_t i = 0; i < width && i < text.size(); ++i)
        out[at + i] = uint8_t(text[i]);
}

// Lead-in start of the blank CD-R the drive offers: 97:24:01.
constexpr uint8_t kCdLeadIn[3] = {97, 24, 1};

// Writes an LBA as a four-byte MSF field with a leading zero byte. It first adds the 150-frame
// offset, then splits at 75 frames per second and 60 seconds per minute. Example: lba 0 becomes
// address 150, giving 00:02:00; lba 4350 becomes 4500, giving 01:00:00.
void PutMsf(uint8_t* at, uint32_t lba) {
    const uint32_t address = lba + 150;
    at[0] = 0;
    at[1] = uint8_t(address / 4500);
    at[2] = uint8_t(address / 75 % 60);
    at[3] = uint8_t(address % 75);
}

// Manufacturer, media type and revision where DVD+ media keep them.
void PutDvdMediumId(std::vector<uint8_t>& out, const MediumTraits& t) {
    // out must hold at least 35 bytes here. PhysicalFormat and AdipInformation both allocate well
    // beyond that.
    PutText(out, 23, t.maker, 8);
    PutText(out, 31, t.mediaType, 3);
    out[34] = 0x01;
}

// Only media written in sequence can count as blank, and then only while nothing is written and
// the disc is not closed. Pressed and overwrite media are never blank here.
bool Blank(const MediumState& m) {
    return IsSequential(m) && m.written == 0 && !m.discClosed;
}

// Pressed or closed discs give 2. Overwrite media give 2 once they have readable sectors and 0
// before. Sequential media give 0 while nothing is written and 1 after. AnswerReadDiscInformation
// derives the session state and the address fields from this value.
uint8_t DiscStatus(const MediumState& m) {
    if (m.kind == MediumKind::DvdRom || m.discClosed)
        return 2;
    if (!IsSequential(m))  // rewritable media: complete once usable
        return ReadableSectors(m) > 0 ? 2 : 0;
    return m.written == 0 ? 0 : 1;
}

// The 4-byte header's length field counts the 2048-byte body plus the two reserved header bytes
// (2050), not the length field itself.
std::vector<uint8_t> PhysicalFormat(const MediumState& m) {
    const auto& t = TraitsOf(m.kind);
    std::vector<uint8_t> out(4 + 2048, 0);
    PutBigEndian16(2048 + 2, &out[0]);
    out[4] = m.bookType;
    out[5] = 0x0F;  // 120 mm, no maximum rate given
    // Rewritable takes precedence over recordable, and anything else gets 0x01.
    const uint8_t layerType = t.rewritable ? 0x04 : t.recordable ? 0x02 : 0x01;
    // Dual-layer media set both high bits on top of the layer type; single-layer media leave them
    // clear.
    out[6] = uint8_t((t.dualLayer ? 0x20 : 0x00) | (t.dualLayer ? 0x10 : 0) | layerType);
    out[7] = 0x10;
    // Kinds with a fixed capacity use it; the others use the sector count kept on the medium.
    // Example: 1000 sectors put the data zone at 196608 and its end at 197607.
    const uint32_t sectors = t.capacity ? t.capacity : m.romSectors;
    PutBigEndian32(kDvdDataZoneStart, &out[8]);
    PutBigEndian32(kDvdDataZoneStart + sectors - 1, &out[12]);
    // The layer 0 end uses the size the host sent, or else half the medium. Example: 1000 sectors
    // with no layer0 give 196608 + 500 - 1 = 197107.
    if (t.dualLayer)
        PutBigEndian32(kDvdDataZoneStart + (m.layer0 ? m.layer0 : sectors / 2) - 1, &out[16]);
    PutDvdMediumId(out, t);
    return out;
}

// The buffer holds two 112-byte units, and the length field excludes its own two bytes (228 - 2 =
// 226). Only the first unit is filled.
std::vector<uint8_t> BdDiscInformation(const MediumState& m) {
    const auto& t = TraitsOf(m.kind);
    std::vector<uint8_t> out(4 + 112 * 2, 0);
    PutBigEndian16(uint16_t(out.size() - 2), &out[0]);
    out[4] = 'D';
    out[5] = 'I';
    out[12] = 'B';
    out[13] = 'D';
    // BD-RE is marked 'W'; every other BD kind is marked 'R'.
    out[14] = m.kind == MediumKind::BdRe ? 'W' : 'R';
    PutText(out, 104, t.maker, 6);
    PutText(out, 110, t.mediaType, 3);
    out[113] = 0x01;
    return out;
}

// The pre-pit data of DVD-R/-RW with the manufacturer id in fields 2 and 3.
std::vector<uint8_t> PrerecordedInformation(const MediumState& m) {
    std::vector<uint8_t> out(4 + 2048, 0);
    PutBigEndian16(2048 + 2, &out[0]);
    const std::string_view maker = TraitsOf(m.kind).maker;
    out[4] = 0x01;  // field id 1
    out[10] = 0x00;
    out[20] = 0x02;  // field id 2
    // The maker name is split over two six-byte fields. A nine-character name puts its first six
    // characters at byte 21 and its last three at byte 29. Names of six characters or fewer leave
    // field 3 empty.
    PutText(out, 21, maker.substr(0, std::min<size_t>(6, maker.size())), 6);
    out[28] = 0x03;  // field id 3
    if (maker.size() > 6)
        PutText(out, 29, maker.substr(6), 6);
    return out;
}

// A 256-byte body carries the book type and the same manufacturer and media id that PhysicalFormat
// writes.
std::vector<uint8_t> AdipInformation(const MediumState& m) {
    std::vector<uint8_t> out(4 + 256, 0);
    PutBigEndian16(uint16_t(out.size() - 2), &out[0]);
    out[4] = m.bookType;
    PutDvdMediumId(out, TraitsOf(m.kind));
    return out;
}

// The flag byte is 0x80 only when AnswerSendDvdStructure has stored a layer 0 size. Otherwise the
// size reported is half the capacity. Example: capacity 4000000 with no layer0 reports 2000000.
std::vector<uint8_t> LayerBoundary(const MediumState& m) {
    std::vector<uint8_t> out(4 + 8, 0);
    PutBigEndian16(10, &out[0]);
    out[4] = m.layer0 ? 0x80 : 0x00;  // set by the host
    PutBigEndian32(m.layer0 ? m.layer0 : TraitsOf(m.kind).capacity / 2, &out[8]);
    return out;
}

}  // namespace

// Returns 0 with no medium loaded. Otherwise the medium's formatted flag chooses between the two
// profiles its traits give.
uint16_t CurrentProfile(const VirtualDriveState& s) {
    const auto* m = s.LoadedMedium();
    if (!m)
        return 0;
    const auto& t = TraitsOf(m->kind);
    return m->formatted ? t.formattedProfile : t.blankProfile;
}

// Pressed media are never sequential. Erasable recordables stay sequential until formatted, and
// the erasable check comes before the rewritable one so it decides for them. Other rewritables are
// overwrite media, and write-once media are always sequential. Capacity, writing, track and disc
// answers throughout both files branch on this result.
bool IsSequential(const MediumState& m) {
    const auto& t = TraitsOf(m.kind);
    if (!t.recordable)
        return false;
    if (t.erasable)
        return !m.formatted;  // DVD-RW until formatted for overwrite
    return !t.rewritable;
}

// Starts from the full capacity, then applies two caps. Example: capacity 1000, dual layer, layer0
// 300 gives min(1000, 300 + 500) = 800. A reservation of 200 then lowers the limit to 200. A
// reserved value of 0 means no reservation, and media that are not recordable give 0.
uint32_t WritableLimit(const MediumState& m) {
    const auto& t = TraitsOf(m.kind);
    if (!t.recordable)
        return 0;
    uint32_t limit = t.capacity;
    if (t.dualLayer && m.layer0)  // layer 1 holds no more than half the medium
        limit = std::min(limit, m.layer0 + t.capacity / 2);
    if (m.reserved)
        limit = std::min(limit, m.reserved);
    return limit;
}

// The order decides the result. DvdRom uses its stored sector count. Sequential media expose only
// what has been written. Media that need formatting expose nothing until formatted. Everything
// else exposes the full capacity.
uint32_t ReadableSectors(const MediumState& m) {
    const auto& t = TraitsOf(m.kind);
    if (m.kind == MediumKind::DvdRom)
        return m.romSectors;
    if (IsSequential(m))
        return m.written;
    if (t.needsFormat && !m.formatted)
        return 0;
    return t.capacity;
}

// Overwrite media report 0 because they can be written anywhere rather than only after the last
// written sector.
uint32_t NextWritable(const MediumState& m) {
    return IsSequential(m) ? m.written : 0;
}

// Dereferences the loaded medium, so it may be called only with a medium present. The answer is
// the last LBA, not a count: 1000 sectors report 999. An empty medium also reports 0, the same as
// a one-sector medium.
void AnswerReadCapacity(CommandContext& c) {
    const auto& m = *c.state.LoadedMedium();
    std::vector<uint8_t> out(8, 0);
    const uint32_t sectors = IsSequential(m) ? m.written : ReadableSectors(m);
    PutBigEndian32(sectors ? sectors - 1 : 0, &out[0]);
    PutBigEndian32(kSectorSize, &out[4]);
    c.dataIn = std::move(out);
}

void AnswerReadDiscInformation(CommandContext& c) {
    if ((c.Cdb(1) & 0x07) != 0) {  // only the standard disc information
        c.InvalidField();
        return;
    }
    const auto& m = *c.state.LoadedMedium();
    const auto& t = TraitsOf(m.kind);
    const uint8_t status = DiscStatus(m);
    // Maps disc status 0 to session state 0, 1 to 1 and 2 to 3.
    const uint8_t sessionState = status == 0 ? 0 : status == 1 ? 1 : 3;
    std::vector<uint8_t> out(34, 0);
    PutBigEndian16(32, &out[0]);
    // Example: a sequential DVD-RW holding data has status 1 and session state 1, giving 0x10 |
    // 0x04 | 0x01 = 0x15.
    out[2] = uint8_t((t.erasable || t.rewritable ? 0x10 : 0) | sessionState << 2 | status);
    out[3] = 1;     // first track
    out[4] = 1;     // sessions
    out[5] = 1;     // first track in the last session
    out[6] = 1;     // last track in the last session
    out[7] = 0x20;  // unrestricted use
    // A blank CD reports the lead-in start and a lead-out at the capacity, both in MSF. Other
    // incomplete media report the next writable address and the limit as LBAs. Complete discs
    // leave bytes 16 to 23 zero.
    if (t.family == MediumFamily::Cd && Blank(m)) {
        out[17] = kCdLeadIn[0];
        out[18] = kCdLeadIn[1];
        out[19] = kCdLeadIn[2];
        PutMsf(&out[20], t.capacity);
    } else if (status != 2) {
        PutBigEndian32(NextWritable(m), &out[16]);
        PutBigEndian32(WritableLimit(m), &out[20]);
    }
    c.dataIn = std::move(out);
}

void AnswerReadTrackInformation(CommandContext& c) {
    const auto& m = *c.state.LoadedMedium();
    const uint8_t addressType = c.Cdb(1) & 0x03;
    const uint32_t number = c.Cdb32(2);
    // Track FFh is the invisible track, which only media written in sequence have.
    const bool invisible = number == 0xFF && IsSequential(m);
    // The medium always has exactly one track, reachable three ways. By LBA, any address below the
    // writable limit works; the limit is raised to at least 1 so that LBA 0 always resolves. By
    // track number, track 1 works, or FFh on sequential media. By session, session 1 works.
    const bool trackOne = (addressType == 1 && (number == 1 || invisible)) ||
                          (addressType == 0 && number < std::max(WritableLimit(m), 1u)) ||
                          (addressType == 2 && number == 1);
    if (!trackOne) {
        c.InvalidField();
        return;
    }
    const bool sequential = IsSequential(m);
    const bool open = sequential && !m.trackClosed && !m.discClosed;
    const uint32_t limit = sequential ? WritableLimit(m) : ReadableSectors(m);
    std::vector<uint8_t> out(48, 0);
    PutBigEndian16(46, &out[0]);
    out[2] = 1;
    out[3] = 1;
    out[5] = 0x04 | (sequential ? 0x00 : 0x10);  // data track (copy bit on overwrite media)
    // Bits: 0x80 when a reservation exists, 0x40 for an open track with nothing written, 0x90 for
    // overwrite media. 0x01 is always set.
    out[6] = uint8_t((sequential && m.reserved ? 0x80 : 0) | (open && m.written == 0 ? 0x40 : 0) |
                     (!sequential ? 0x90 : 0) | 0x01);
    // Example: limit 1000 with 300 written gives next writable 300, free 700, and track size 1000
    // unless a reservation sets the size.
    if (open) {
        out[7] = 0x01;  // next writable address valid
        PutBigEndian32(m.written, &out[12]);
        PutBigEndian32(limit - m.written, &out[16]);
        PutBigEndian32(m.reserved ? m.reserved : limit, &out[24]);
    } else {
        // A closed sequential track's size is what was written; overwrite media report their
        // readable sectors.
        PutBigEndian32(sequential ? m.written : limit, &out[24]);
    }
    // Overwrite media report a fixed packet size of 16 blocks.
    if (!sequential)
        PutBigEndian32(16, &out[20]);
    // Example: 300 sectors written set the last-recorded-valid bit and report address 299.
    if (m.written > 0) {
        out[7] |= 0x02;
        PutBigEndian32(m.written - 1, &out[28]);
    }
    c.dataIn = std::move(out);
}

void AnswerReadFormatCapacities(CommandContext& c) {
    std::vector<uint8_t> out(4, 0);
    // Appends one 8-byte descriptor: block count, a type byte, and a 24-bit parameter. Byte 3 of
    // the header is set to the total descriptor bytes once the list is complete.
    auto descriptor = [&](uint32_t blocks, uint8_t typeByte, uint32_t parameter) {
        const size_t at = out.size();
        out.resize(at + 8, 0);
        PutBigEndian32(blocks, &out[at]);
        out[at + 4] = typeByte;
        PutBigEndian24(parameter, &out[at + 5]);
    };
    const auto* m = c.state.LoadedMedium();
    if (!m) {
        descriptor(0xFFFFFFFF, 0x03, kSectorSize);  // no medium
    } else {
        const auto& t = TraitsOf(m->kind);
        // The current descriptor is marked 0x02 only for overwrite recordables ready for use, and
        // 0x01 otherwise. Pressed kinds without a capacity report their stored sector count.
        const bool formatted = !t.needsFormat || m->formatted;
        const bool overwritable = !IsSequential(*m) && t.recordable;
        descriptor(t.capacity ? t.capacity : m->romSectors, overwritable && formatted ? 0x02 : 0x01,
                   kSectorSize);
        // Format types are shifted left by 2 because the type sits in the upper six bits of the
        // byte. AnswerFormatUnit reads it back as byte 8 >> 2. Example: DVD-RW lists four
        // descriptors, so byte 3 becomes 32.
        switch (m->kind) {
            case MediumKind::DvdMinusRw:
                descriptor(t.capacity, 0x00 << 2, 16);
                descriptor(t.capacity, 0x10 << 2, 16);
                descriptor(t.capacity, 0x15 << 2, 16);
                break;
            case MediumKind::DvdPlusRw:
                descriptor(t.capacity, 0x26 << 2, 0);
                break;
            case MediumKind::BdRe:
                descriptor(t.capacity, 0x00 << 2, 0);
                descriptor(t.capacity, 0x30 << 2, 0);
                break;
            case MediumKind::DvdRam:
                descriptor(t.capacity, 0x00 << 2, kSectorSize);
                break;
            default:
                break;
        }
    }
    out[3] = uint8_t(out.size() - 4);
    c.dataIn = std::move(out);
}

void AnswerReadDvdStructure(CommandContext& c) {
    const auto& m = *c.state.LoadedMedium();
    const auto& t = TraitsOf(m.kind);
    const uint8_t mediaType = c.Cdb(1) & 0x0F;
    const uint8_t format = c.Cdb(7);
    // Drives that change the book type read it back with 30h in byte 2.
    if (c.Cdb(2) == 0x30 && format == 0x00 && t.family == MediumFamily::Dvd) {
        c.dataIn = PhysicalFormat(m);
        return;
    }
    // Media type 1 selects the BD structure, which is given only for format 0 on BD media.
    if (mediaType == 1) {
        if (t.family != MediumFamily::Bd || format != 0x00) {
            c.Fail(0x05, 0x30, 0x02);
            return;
        }
        c.dataIn = BdDiscInformation(m);
        return;
    }
    if (t.family != MediumFamily::Dvd) {
        c.Fail(0x05, 0x30, 0x02);
        return;
    }
    // These two groups decide which of formats 0Eh and 11h a medium offers.
    const bool minusFamily = m.kind == MediumKind::DvdMinusR || m.kind == MediumKind::DvdMinusRw ||
                             m.kind == MediumKind::DvdMinusRDl;
    const bool plusFamily = m.kind == MediumKind::DvdPlusR || m.kind == MediumKind::DvdPlusRw ||
                            m.kind == MediumKind::DvdPlusRDl;
    switch (format) {
        case 0x00:
            c.dataIn = PhysicalFormat(m);
            return;
        case 0x01:
            c.dataIn = {0x00, 0x06, 0, 0, 0, 0, 0, 0};
            return;  // no protection
        case 0x0E:
            if (minusFamily) {
                c.dataIn = PrerecordedInformation(m);
                return;
            }
            break;
        case 0x11:
            if (plusFamily) {
                c.dataIn = AdipInformation(m);
                return;
            }
            break;
        case 0x20:
            if (t.dualLayer) {
                c.dataIn = LayerBoundary(m);
                return;
            }
            break;
        default:
            break;
    }
    // Formats not handled above, or handled but not offered by this medium, fall through to here.
    c.InvalidField();
}

void AnswerReadToc(CommandContext& c) {
    const auto& m = *c.state.LoadedMedium();
    // A zero format in byte 2 falls back to the top two bits of byte 9. Example: byte 2 = 0 and
    // byte 9 = 0x40 select format 1.
    const uint8_t format = (c.Cdb(2) & 0x0F) ? (c.Cdb(2) & 0x0F) : (c.Cdb(9) >> 6);
    const bool msf = c.Cdb(1) & 0x02;
    // ATIP is answered before the blank check because a blank CD-R has nothing recorded yet still
    // has ATIP.
    if (format == 0x04) {  // ATIP, recordable CDs only
        if (TraitsOf(m.kind).family != MediumFamily::Cd) {
            c.Fail(0x05, 0x24, 0x00);
            return;
        }
        std::vector<uint8_t> out(28, 0);
        PutBigEndian16(26, &out[0]);
        out[4] = 0x80;
        out[6] = 0x40;  // CD-R
        out[12] = kCdLeadIn[0];
        out[13] = kCdLeadIn[1];
        out[14] = kCdLeadIn[2];
        out[16] = 79;  // last possible lead-out start 79:59:74
        out[17] = 59;
        out[18] = 74;
        c.dataIn = std::move(out);
        return;
    }
    const uint32_t recorded = ReadableSectors(m);
    if (recorded == 0) {  // nothing to list on a blank medium
        c.Fail(0x05, 0x24, 0x00);
        return;
    }
    // Past this point only formats 0 and 1 remain: the TOC and the session info.
    if (format > 0x01) {
        c.InvalidField();
        return;
    }
    std::vector<uint8_t> out(4, 0);
    out[2] = 1;
    out[3] = 1;
    // Each entry is 8 bytes, with the address as MSF or as a 32-bit LBA depending on bit 1 of byte
    // 1.
    auto entry = [&](uint8_t track, uint32_t lba) {
        const size_t at = out.size();
        out.resize(at + 8, 0);
        out[at + 1] = 0x14;  // data track, copy permitted
        out[at + 2] = track;
        if (msf)
            PutMsf(&out[at + 4], lba);
        else
            PutBigEndian32(lba, &out[at + 4]);
    };
    entry(1, 0);
    // Format 0 adds the lead-out (AAh) at the first unrecorded sector. The length field then
    // counts 4 + 16 - 2 = 18.
    if (format == 0x00)
        entry(0xAA, recorded);
    PutBigEndian16(uint16_t(out.size() - 2), &out[0]);
    c.dataIn = std::move(out);
}

}  // namespace arv::device::vdrive
