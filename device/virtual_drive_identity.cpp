// The virtual drive's identification and capabilities: INQUIRY, GET
// CONFIGURATION, mode pages, performance and speeds.
#include <algorithm>
#include <cstring>

#include "core/engine_utils.h"
#include "device/virtual_drive_commands.h"

namespace arv::device::vdrive {
namespace {

// Profiles the drive can use, in the order a feature 0000h list gives them.
constexpr uint16_t kDriveProfiles[] = {0x43, 0x41, 0x2B, 0x1B, 0x1A, 0x15, 0x14,
                                       0x13, 0x12, 0x11, 0x10, 0x09, 0x08};

// Writes text into out at the given offset, padded with spaces up to width and cut at width: "ARV"
// at width 8 becomes "ARV" and five spaces. out must already hold at + width bytes.
void PutText(std::vector<uint8_t>& out, size_t at, std::string_view text, size_t width) {
    for (size_t i = 0; i < width; ++i)
        out[at + i] = i < text.size() ? uint8_t(text[i]) : uint8_t(' ');
}

// Big-endian, high byte first: 0x1234 appends 12 then 34.
void Append16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}

// Two big-endian halves, high half first: 0x00010002 appends 00 01 00 02.
void Append32(std::vector<uint8_t>& out, uint32_t v) {
    Append16(out, uint16_t(v >> 16));
    Append16(out, uint16_t(v));
}

// False when the tray holds no medium, so every feature keyed on a family reads as not current
// then.
bool FamilyIs(const VirtualDriveState& s, MediumFamily family) {
    const auto* m = s.LoadedMedium();
    return m && TraitsOf(m->kind).family == family;
}

// One feature descriptor: code, version/persistent/current byte, its data.
void AppendFeature(std::vector<uint8_t>& out, uint16_t code, bool current,
                   std::vector<uint8_t> body, uint8_t version = 0) {
    // Layout of a feature descriptor header: the code in two bytes, then one flags byte, then the
    // body length in a single byte. Bodies therefore stay under 256 bytes; the profile list body
    // here is 13 × 4 = 52.
    Append16(out, code);
    // Version goes in bits 2–5, the persistent bit (0x02) is set only for features 0000h–0003h,
    // and the current bit is bit 0. Example: feature 0001h, version 1, current gives 0x04 | 0x02 |
    // 0x01 = 0x07.
    out.push_back(uint8_t(version << 2 | (code <= 0x0003 ? 0x02 : 0) | (current ? 1 : 0)));
    out.push_back(uint8_t(body.size()));
    out.insert(out.end(), body.begin(), body.end());
}

// Four bytes per profile: its number, a byte whose bit 0 marks the profile equal to current, and a
// reserved byte, in kDriveProfiles' order.
std::vector<uint8_t> ProfileListBody(uint16_t current) {
    std::vector<uint8_t> body;
    for (uint16_t p : kDriveProfiles) {
        Append16(body, p);
        body.push_back(p == current ? 1 : 0);
        body.push_back(0);
    }
    return body;
}

// All features with their current flags, in ascending order.
std::vector<uint8_t> FeatureList(const VirtualDriveState& s) {
    // Built in ascending code order so that AnswerGetConfiguration can copy descriptors in
    // sequence. Each feature's current flag is derived from the profile and the loaded medium.
    // writable needs a recordable kind whose disc is not closed.
    const uint16_t profile = CurrentProfile(s);
    const auto* m = s.LoadedMedium();
    const bool dvd = FamilyIs(s, MediumFamily::Dvd);
    const bool bd = FamilyIs(s, MediumFamily::Bd);
    const bool writable = m && !m->discClosed && TraitsOf(m->kind).recordable;
    std::vector<uint8_t> f;
    AppendFeature(f, 0x0000, true, ProfileListBody(profile));
    AppendFeature(f, 0x0001, true, {0, 0, 0, 2, 0, 0, 0, 0}, 1);  // core: ATAPI
    AppendFeature(f, 0x0002, true, {0x02, 0, 0, 0}, 1);           // morphing: async events
    AppendFeature(f, 0x0003, true, {0x29, 0, 0, 0});              // tray, eject, lock
    // Body: logical block size 2048 (0x0800) and blocking 16, marked current whenever any medium
    // is loaded.
    AppendFeature(f, 0x0010, m != nullptr, {0, 0, 0x08, 0, 0, 0x10, 1, 0});  // random readable
    AppendFeature(f, 0x001E, profile == 0x09, {0, 0, 0, 0}, 2);              // CD read
    AppendFeature(f, 0x001F, dvd, {0, 0, 0, 0}, 1);                          // DVD read
    AppendFeature(f, 0x0021, profile == 0x11 || profile == 0x14 || profile == 0x15,
                  {0x00, 0x01, 0x00, 0x00}, 1);  // incremental streaming
    AppendFeature(f, 0x0023, profile == 0x13 || profile == 0x1A || profile == 0x43,
                  {0, 0, 0, 0, 0, 0, 0, 0});                        // formattable
    AppendFeature(f, 0x0026, profile == 0x13, {}, 0);               // restricted overwrite
    AppendFeature(f, 0x002A, profile == 0x1A, {0x01, 0, 0, 0}, 1);  // DVD+RW write
    AppendFeature(f, 0x002B, profile == 0x1B || profile == 0x2B, {0x01, 0, 0, 0});  // DVD+R
    AppendFeature(f, 0x002D, profile == 0x09, {0x40, 0, 0, 0x3F}, 2);  // CD track at once
    AppendFeature(f, 0x002F, profile == 0x11 || profile == 0x14 || profile == 0x15, {0x42, 0, 0, 0},
                  1);                                                          // DVD-R/-RW write
    AppendFeature(f, 0x0033, profile == 0x15, {0, 0, 0, 1, 0x10, 0, 0, 0});    // layer jump
    AppendFeature(f, 0x003B, profile == 0x2B, {0x01, 0, 0, 0});                // DVD+R DL
    AppendFeature(f, 0x0040, bd, std::vector<uint8_t>(28, 0), 1);              // BD read
    AppendFeature(f, 0x0041, bd && writable, std::vector<uint8_t>(20, 0), 1);  // BD write
    AppendFeature(f, 0x0107, true, {0x1F, 0, 0, 0}, 4);  // real-time streaming
    return f;
}

// Page 2Ah: 32 fixed bytes followed by one 4-byte descriptor per write speed. The speeds are
// written from the last one back to the first, and the last one is also taken as the maximum. The
// host's requested write speed is reported clamped to that maximum.
std::vector<uint8_t> CapabilitiesPage(const VirtualDriveState& s) {
    const auto* m = s.LoadedMedium();
    const auto speeds = WriteSpeedsKBps(m ? TraitsOf(m->kind).family : MediumFamily::Dvd);
    const uint16_t maxWrite = uint16_t(speeds.back());
    const uint16_t currentWrite = uint16_t(std::min<uint32_t>(s.writeSpeed, maxWrite));
    std::vector<uint8_t> p(32, 0);
    p[0] = 0x2A;
    p[2] = 0x3B;  // reads CD-R, CD-RW, DVD-ROM, DVD-R, DVD-RAM
    p[3] = 0x31;  // writes CD-R, DVD-R, DVD-RAM
    p[4] = 0x70;
    p[5] = 0x00;
    p[6] = uint8_t(0x29 | (s.preventRemoval ? 0x02 : 0));  // tray, eject, lock (state)
    PutBigEndian16(22160, &p[8]);                          // maximum read speed
    PutBigEndian16(2048, &p[12]);                          // buffer, KB
    PutBigEndian16(22160, &p[14]);                         // current read speed
    PutBigEndian16(maxWrite, &p[18]);
    PutBigEndian16(currentWrite, &p[20]);
    PutBigEndian16(currentWrite, &p[28]);
    PutBigEndian16(uint16_t(speeds.size()), &p[30]);
    for (auto it = speeds.rbegin(); it != speeds.rend(); ++it) {
        p.push_back(0);
        p.push_back(0);
        Append16(p, uint16_t(*it));
    }
    // The page length excludes the code and length bytes and is set only after the descriptors are
    // appended. Example: four speeds give 32 + 16 = 48 bytes, so p[1] = 46.
    p[1] = uint8_t(p.size() - 2);
    return p;
}

// A page 05h stored by MODE SELECT is returned exactly as stored. AnswerModeSelect clears the top
// bits of its first byte so that it reads 05h here. Without a stored page, a 52-byte default is
// returned, with page length 0x32 = 50.
std::vector<uint8_t> WriteParametersPage(const VirtualDriveState& s) {
    if (s.writeParameters.size() >= 2 && s.writeParameters[0] == 0x05)
        return s.writeParameters;
    std::vector<uint8_t> p(52, 0);
    p[0] = 0x05;
    p[1] = 0x32;
    p[2] = 0x40 | 0x02;  // buffer-underrun-free on, disc at once
    p[3] = 0x05;         // track mode 5
    p[4] = 0x08;         // data block type: mode 1
    PutBigEndian16(150, &p[14]);
    return p;
}

// An empty vector stands for a page the drive lacks; AnswerModeSense refuses a request that yields
// only empty pages.
std::vector<uint8_t> ModePage(const VirtualDriveState& s, uint8_t code) {
    switch (code) {
        case 0x01:
            return {0x01, 0x0A, 0x80, 0x10, 0, 0, 0, 0, 0x10, 0, 0, 0};
        case 0x05:
            return WriteParametersPage(s);
        case 0x2A:
            return CapabilitiesPage(s);
        // The book-type settings page of drives that change the book type.
        case 0x30:
            return {0x30, 0x02, s.bookTypePlusRw, s.bookTypePlusR};
        default:
            return {};
    }
}

}  // namespace

// With the EVPD bit set, byte 2 selects the page. Page 00h lists pages 00h and 80h. The serial is
// "ARV" plus at most 9 characters of the product name, so at most 12 bytes. Any other page, or a
// page code given without EVPD, is an invalid field.
void AnswerInquiry(CommandContext& c) {
    if (c.Cdb(1) & 0x01) {  // vital product data
        switch (c.Cdb(2)) {
            case 0x00:
                c.dataIn = {0x05, 0x00, 0x00, 0x02, 0x00, 0x80};
                return;
            case 0x80: {
                const std::string serial = "ARV" + c.state.product.substr(0, 9);
                c.dataIn = {0x05, 0x80, 0x00, uint8_t(serial.size())};
                c.dataIn.insert(c.dataIn.end(), serial.begin(), serial.end());
                return;
            }
            default:
                c.InvalidField();
                return;
        }
    }
    if (c.Cdb(2) != 0) {
        c.InvalidField();
        return;
    }
    std::vector<uint8_t> d(96, 0);
    d[0] = 0x05;  // CD/DVD device
    d[1] = 0x80;  // removable
    d[2] = 0x05;
    d[3] = 0x32;
    // Additional length counts the bytes after byte 4: 96 − 5 = 91.
    d[4] = uint8_t(d.size() - 5);
    PutText(d, 8, c.state.vendor, 8);
    PutText(d, 16, c.state.product, 16);
    PutText(d, 32, c.state.revision, 4);
    PutText(d, 36, c.unitTag, 8);
    c.dataIn = std::move(d);
}

// Request type 2 returns only the feature whose code equals start. Type 1 returns current features
// from start upward. Type 0, and the reserved type 3, return all features from start upward. The
// list is walked one descriptor at a time using each descriptor's own length byte.
void AnswerGetConfiguration(CommandContext& c) {
    const uint8_t requestType = c.Cdb(1) & 0x03;
    const uint16_t start = c.Cdb16(2);
    const auto all = FeatureList(c.state);
    std::vector<uint8_t> out(8, 0);
    for (size_t at = 0; at + 4 <= all.size();) {
        const uint16_t code = GetBigEndian16(&all[at]);
        const size_t length = 4 + all[at + 3];
        const bool current = all[at + 2] & 1;
        const bool wanted = requestType == 2   ? code == start
                            : requestType == 1 ? code >= start && current
                                               : code >= start;
        if (wanted)
            out.insert(out.end(), all.begin() + at, all.begin() + at + length);
        at += length;
    }
    // The data length excludes its own four bytes. Example: type 2 with start 0003h copies one
    // 8-byte descriptor, so out is 16 bytes and the length is 12.
    PutBigEndian32(uint32_t(out.size() - 4), &out[0]);
    PutBigEndian16(CurrentProfile(c.state), &out[6]);
    c.dataIn = std::move(out);
}

// 5Ah is the ten-byte form, otherwise the six-byte form is assumed. Byte 2 holds the page control
// in its top two bits: 0 is current, 1 is changeable, 2 is default (answered as current), and 3
// (saved) is refused. Page code 3Fh gathers 01h, 05h and 2Ah. Page 30h comes only when it is asked
// for by its own code, and it never gets the changeable mask.
void AnswerModeSense(CommandContext& c) {
    const bool ten = c.Cdb(0) == 0x5A;
    const uint8_t code = c.Cdb(2) & 0x3F;
    const uint8_t control = c.Cdb(2) >> 6;
    if (control == 3) {  // saved values are not kept
        c.Fail(0x05, 0x39, 0x00);
        return;
    }
    std::vector<uint8_t> pages;
    const uint8_t codes[] = {0x01, 0x05, 0x2A};
    for (uint8_t each : codes)
        if (code == 0x3F || code == each) {
            auto page = ModePage(c.state, each);
            if (control == 1)  // changeable: only the write parameters are
                std::fill(page.begin() + 2, page.end(), each == 0x05 ? 0xFF : 0x00);
            pages.insert(pages.end(), page.begin(), page.end());
        }
    if (code == 0x30)
        pages = ModePage(c.state, 0x30);
    if (pages.empty()) {
        c.InvalidField();
        return;
    }
    // Neither header form carries a block descriptor. The ten-byte form's data length excludes 2
    // bytes; the six-byte form's excludes 1 byte and is capped at 255.
    std::vector<uint8_t> out(ten ? 8 : 4, 0);
    out.insert(out.end(), pages.begin(), pages.end());
    if (ten)
        PutBigEndian16(uint16_t(out.size() - 2), &out[0]);
    else
        out[0] = uint8_t(std::min<size_t>(out.size() - 1, 255));
    c.dataIn = std::move(out);
}

// Parameter list length comes from CDB bytes 7–8 (ten-byte form) or byte 4 (six-byte form). A list
// shorter than its header fails with a parameter list length error. An 8-byte block descriptor
// must give a block length equal to kSectorSize.
void AnswerModeSelect(CommandContext& c) {
    const bool ten = c.Cdb(0) == 0x55;
    const size_t length = ten ? c.Cdb16(7) : c.Cdb(4);
    const auto params = c.Parameters(length);
    const size_t header = ten ? 8 : 4;
    if (params.size() < header) {
        c.Fail(0x05, 0x1A, 0x00);
        return;
    }
    const size_t descriptors = ten ? GetBigEndian16(&params[6]) : params[3];
    size_t at = header + descriptors;
    if (descriptors == 8 && GetBigEndian24(&params[header + 5]) != kSectorSize) {
        c.Fail(0x05, 0x26, 0x00);
        return;
    }
    // Page 05h is stored whole; pages 01h and 2Ah are accepted and ignored; any other code is an
    // invalid parameter field. A single trailing byte, too short for a page header, is ignored.
    while (at + 2 <= params.size()) {
        const uint8_t code = params[at] & 0x3F;
        const size_t pageLength = size_t(params[at + 1]) + 2;
        if (at + pageLength > params.size()) {
            c.Fail(0x05, 0x1A, 0x00);
            return;
        }
        if (code == 0x05)
            c.state.writeParameters.assign(params.begin() + at, params.begin() + at + pageLength);
        else if (code != 0x01 && code != 0x2A) {
            c.Fail(0x05, 0x26, 0x00);
            return;
        }
        at += pageLength;
    }
    // Clears the PS and SPF bits so that the stored page's first byte reads 05h, which
    // WriteParametersPage requires.
    if (!c.state.writeParameters.empty())
        c.state.writeParameters[0] &= 0x3F;
}

// end is the last writable sector, or 0 without a medium; a WritableLimit of 0 also gives max(0,
// 1) − 1 = 0.
void AnswerGetPerformance(CommandContext& c) {
    const uint8_t type = c.Cdb(10);
    const uint16_t maxDescriptors = c.Cdb16(8);
    const auto* m = c.state.LoadedMedium();
    const uint32_t end = m ? std::max<uint32_t>(WritableLimit(*m), 1) - 1 : 0;
    const auto speeds = WriteSpeedsKBps(m ? TraitsOf(m->kind).family : MediumFamily::Dvd);
    std::vector<uint8_t> out(8, 0);
    // Type 00h returns a single descriptor with the same speed at sector 0 and at end, that is, a
    // flat speed over the disc. Bit 2 of byte 1 picks the write speed over the fixed read speed of
    // 22160 and sets the write flag in header byte 4.
    if (type == 0x00) {
        const bool write = c.Cdb(1) & 0x04;
        out[4] = write ? 0x02 : 0x00;
        if (maxDescriptors > 0) {
            const uint32_t speed = write ? speeds.back() : 22160;
            Append32(out, 0);
            Append32(out, speed);
            Append32(out, end);
            Append32(out, speed);
        }
    } else if (type == 0x03) {
        for (size_t i = 0; i < speeds.size() && i < maxDescriptors; ++i) {
            const uint32_t speed = speeds[speeds.size() - 1 - i];  // fastest first
            out.push_back(0x00);
            out.insert(out.end(), 3, 0);
            Append32(out, end);
            Append32(out, 22160);
            Append32(out, speed);
        }
    } else {
        c.InvalidField();
        return;
    }
    PutBigEndian32(uint32_t(out.size() - 4), &out[0]);
    c.dataIn = std::move(out);
}

// Only type 00h, the performance descriptor, is accepted, and it needs 28 parameter bytes. Speed
// is size × 1000 / time; for example, writeSize 11080 with writeTime 1000 gives 11080. Zero times
// are refused before the division, and the 64-bit product keeps size × 1000 from overflowing.
void AnswerSetStreaming(CommandContext& c) {
    const auto params = c.Parameters(c.Cdb16(9));
    if (c.Cdb(8) != 0x00) {  // only the performance descriptor
        c.InvalidField();
        return;
    }
    if (params.size() < 28) {
        c.Fail(0x05, 0x1A, 0x00);
        return;
    }
    const uint32_t readSize = GetBigEndian32(&params[12]);
    const uint32_t readTime = GetBigEndian32(&params[16]);
    const uint32_t writeSize = GetBigEndian32(&params[20]);
    const uint32_t writeTime = GetBigEndian32(&params[24]);
    if (readTime == 0 || writeTime == 0) {
        c.Fail(0x05, 0x26, 0x02);
        return;
    }
    c.state.readSpeed = uint32_t(uint64_t(readSize) * 1000 / readTime);
    c.state.writeSpeed = uint32_t(uint64_t(writeSize) * 1000 / writeTime);
}

// Speeds are stored exactly as the CDB gives them; only CapabilitiesPage clamps the write speed,
// and only when reporting it.
void AnswerSetCdSpeed(CommandContext& c) {
    c.state.readSpeed = c.Cdb16(2);
    c.state.writeSpeed = c.Cdb16(4);
}

// Buffer size and free space are equal, so the buffer always reads as empty. The length field
// counts the 10 bytes after itself.
void AnswerReadBufferCapacity(CommandContext& c) {
    std::vector<uint8_t> out(12, 0);
    PutBigEndian16(10, &out[0]);
    PutBigEndian32(2 * 1024 * 1024, &out[4]);
    PutBigEndian32(2 * 1024 * 1024, &out[8]);  // always drained: writes land at once
    c.dataIn = std::move(out);
}

}  // namespace arv::device::vdrive
