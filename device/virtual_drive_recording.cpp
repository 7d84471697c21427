// The virtual drive's recording commands: read, write, track reservation,
// cache, closing, blanking, formatting, DVD structures sent by the host and
// the book-type vendor commands.
#include <algorithm>
#include <cstdio>

#include "core/engine_utils.h"
#include "device/virtual_drive_commands.h"

namespace arv::device::vdrive {
namespace {

// Reports an invalid field and returns true when c.data holds fewer bytes than count sectors need.
// Reads use it too, so a read needs a data buffer of that size as well. Example: count 2 needs 2 *
// kSectorSize bytes.
bool DataRefused(CommandContext& c, size_t bytes) {
    if (c.data.size() < bytes) {  // the host gave less room than the count needs
        c.InvalidField();
        return true;
    }
    return false;
}

// The medium refuses a write: closed, read-only or not formatted.
bool WriteRefused(CommandContext& c, const MediumState& m) {
    // The checks run in a fixed order: not recordable, then not formatted, then closed. Closed
    // flags are checked only for sequential media, so overwrite media ignore them.
    const auto& t = TraitsOf(m.kind);
    if (!t.recordable) {
        c.Fail(0x05, 0x30, 0x05);
        return true;
    }
    if (t.needsFormat && !m.formatted) {
        c.Fail(0x05, 0x30, 0x10);
        return true;
    }
    if (IsSequential(m) && (m.discClosed || m.trackClosed)) {
        c.Fail(0x05, 0x21, 0x02);
        return true;
    }
    return false;
}

}  // namespace

// Stores the kind, start time and duration on the shared drive state, where serialization keeps
// them across processes. Negative durations are stored as 0.
void StartLongOperation(CommandContext& c, LongOpKind kind, int64_t durationMs) {
    c.state.longOp = kind;
    c.state.longOpStartMs = c.nowMs;
    c.state.longOpDurationMs = std::max<int64_t>(durationMs, 0);
}

void AnswerRead(CommandContext& c) {
    const auto& m = *c.state.LoadedMedium();
    // Opcode A8h is the twelve-byte form with a 32-bit count at byte 6; the other form has a
    // 16-bit count at byte 7.
    const bool twelve = c.Cdb(0) == 0xA8;
    const uint32_t lba = c.Cdb32(2);
    const uint32_t count = twelve ? c.Cdb32(6) : c.Cdb16(7);
    // The end is computed in 64 bits so that an LBA near 2^32 plus a count cannot wrap. Example:
    // 1000 readable sectors, lba 998, count 3 give end 1001, which fails.
    const uint64_t end = uint64_t(lba) + count;
    if (end > ReadableSectors(m)) {  // unwritten or beyond the medium
        c.Fail(0x05, 0x21, 0x00);
        return;
    }
    if (DataRefused(c, size_t(count) * kSectorSize))
        return;
    c.dataIn.resize(size_t(count) * kSectorSize);
    c.image.Read(lba, c.dataIn);
}

void AnswerWrite(CommandContext& c) {
    auto& m = *c.state.LoadedMedium();
    const bool twelve = c.Cdb(0) == 0xAA;
    const uint32_t lba = c.Cdb32(2);
    const uint32_t count = twelve ? c.Cdb32(6) : c.Cdb16(7);
    if (WriteRefused(c, m))
        return;
    // Sequential media accept only a write that starts exactly at the first unwritten sector.
    if (IsSequential(m) && lba != m.written) {
        c.Fail(0x05, 0x21, 0x02);
        return;
    }
    const uint64_t end = uint64_t(lba) + count;
    if (end > WritableLimit(m)) {
        c.Fail(0x05, 0x21, 0x00);
        return;
    }
    if (DataRefused(c, size_t(count) * kSectorSize))
        return;
    c.image.Write(lba, c.data.first(size_t(count) * kSectorSize));
    // Written only grows. Example: with 310 written, an overwrite of lba 0 count 5 keeps 310, and
    // a sequential write at 310 of 10 raises it to 320.
    m.written = std::max<uint32_t>(m.written, uint32_t(end));
}

void AnswerReserveTrack(CommandContext& c) {
    auto& m = *c.state.LoadedMedium();
    const uint32_t size = c.Cdb32(5);
    // When WriteRefused has already reported a failure, c.check is left as set. Otherwise a
    // non-sequential medium gets its own failure here.
    if (!IsSequential(m) || WriteRefused(c, m)) {
        if (!c.check)
            c.Fail(0x05, 0x30, 0x05);
        return;
    }
    // Only one reservation is allowed, and only before anything is written.
    if (m.reserved || m.written) {
        c.Fail(0x05, 0x72, 0x05);
        return;
    }
    // The size comes from CDB bytes 5 to 8 and must lie between 1 and the current writable limit.
    if (size == 0 || size > WritableLimit(m)) {
        c.InvalidField();
        return;
    }
    m.reserved = size;
}

void AnswerSynchronizeCache(CommandContext& c) {
    // Only the immediate bit starts a timed operation; without it nothing changes.
    if (c.Cdb(1) & 0x02)
        StartLongOperation(c, LongOpKind::Sync, c.state.syncMs);
}

void AnswerCloseTrackSession(CommandContext& c) {
    auto& m = *c.state.LoadedMedium();
    const bool immediate = c.Cdb(1) & 0x01;
    const uint8_t function = c.Cdb(2) & 0x07;
    if (!TraitsOf(m.kind).recordable) {
        c.Fail(0x05, 0x30, 0x05);
        return;
    }
    // Sequential media: function 1 closes the track, while 2, 5 and 6 close both track and disc.
    // Any other function on a medium holding data is an invalid field, and a function other than 0
    // with nothing written fails first. Overwrite media accept functions 0 to 6 without changing
    // state.
    if (IsSequential(m)) {
        if (function != 0 && m.written == 0) {
            c.Fail(0x05, 0x2C, 0x04);
            return;
        }
        switch (function) {
            case 0x01:
                m.trackClosed = true;
                break;
            case 0x02:
            case 0x05:
            case 0x06:
                m.trackClosed = true;
                m.discClosed = true;
                break;
            default:
                c.InvalidField();
                return;
        }
    } else if (function > 0x06) {
        c.InvalidField();
        return;
    }
    if (immediate)
        StartLongOperation(c, LongOpKind::Close, c.state.closeMs);
}

void AnswerBlank(CommandContext& c) {
    auto& m = *c.state.LoadedMedium();
    const uint8_t type = c.Cdb(1) & 0x07;
    if (!TraitsOf(m.kind).erasable) {
        c.Fail(0x05, 0x30, 0x05);
        return;
    }
    if (type > 1) {
        c.InvalidField();
        return;
    }
    // Resets every medium field except kind, book type and image identity, so written,
    // reservation, closing and layer 0 size all return to their defaults.
    m = MediumState{.kind = m.kind, .bookType = m.bookType, .image = m.image};
    c.image.Clear();
    // Example: blankMs 600 makes blank type 1 last 100 ms, and type 0 last the full 600.
    const int64_t duration = type == 1 ? c.state.blankMs / 6 : c.state.blankMs;
    if (c.Cdb(1) & 0x10)
        StartLongOperation(c, LongOpKind::Blank, duration);
}

void AnswerFormatUnit(CommandContext& c) {
    auto& m = *c.state.LoadedMedium();
    const auto params = c.Parameters(12);
    // Byte 1, under mask 0x17, must equal 0x11, and the parameter list must supply 12 bytes.
    if ((c.Cdb(1) & 0x17) != 0x11 || params.size() < 12) {
        c.InvalidField();
        return;
    }
    const bool immediate = params[1] & 0x02;
    const uint8_t type = params[8] >> 2;
    bool accepted = false;
    switch (m.kind) {
        case MediumKind::DvdMinusRw:
            accepted = type == 0x00 || type == 0x15;
            break;
        case MediumKind::DvdPlusRw:
            accepted = type == 0x26;
            break;
        case MediumKind::BdRe:
            accepted = type == 0x00 || type == 0x30;
            break;
        case MediumKind::DvdRam:
            accepted = type == 0x00;
            break;
        default:
            break;
    }
    if (!accepted) {
        c.Fail(0x05, 0x30, 0x06);
        return;
    }
    // Type 15h, or reformatting a DVD+RW already formatted, takes a tenth of formatMs. Example:
    // 1000 ms becomes 100 ms.
    const bool quick = type == 0x15 || (m.kind == MediumKind::DvdPlusRw && m.formatted);
    if (m.kind == MediumKind::DvdMinusRw && !m.formatted) {  // turns it to overwrite
        m.written = 0;
        c.image.Clear();
    }
    // Formatting reopens the medium, so WriteRefused stops refusing it for being closed or
    // unformatted.
    m.formatted = true;
    m.trackClosed = false;
    m.discClosed = false;
    if (immediate)
        StartLongOperation(c, LongOpKind::Format, quick ? c.state.formatMs / 10 : c.state.formatMs);
}

void AnswerSendDvdStructure(CommandContext& c) {
    auto& m = *c.state.LoadedMedium();
    const uint8_t format = c.Cdb(7);
    // The parameter length comes from CDB bytes 8 and 9.
    const auto params = c.Parameters(c.Cdb16(8));
    const auto& t = TraitsOf(m.kind);
    if (t.family != MediumFamily::Dvd || !t.recordable) {
        c.Fail(0x05, 0x30, 0x05);
        return;
    }
    if (format == 0x0F) {  // time stamp
        if (params.size() < 22) {
            c.Fail(0x05, 0x1A, 0x00);
            return;
        }
        char text[32];
        // The year is a 32-bit field and the other five are 16-bit. Each is reduced modulo so the
        // text fits its width: a year field of 12345 prints as 2345.
        std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u",
                      GetBigEndian32(&params[8]) % 10000, GetBigEndian16(&params[12]) % 100,
                      GetBigEndian16(&params[14]) % 100, GetBigEndian16(&params[16]) % 100,
                      GetBigEndian16(&params[18]) % 100, GetBigEndian16(&params[20]) % 100);
        m.timestamp = text;
        return;
    }
    if (format == 0x20 && t.dualLayer) {  // layer 0 size
        if (params.size() < 12) {
            c.Fail(0x05, 0x1A, 0x00);
            return;
        }
        const uint32_t size = GetBigEndian32(&params[8]);
        if (m.written > 0 || m.discClosed) {  // the break can no longer move
            c.Fail(0x05, 0x2C, 0x00);
            return;
        }
        // Example: capacity 1000 allows at most 500. A size of 496 is accepted; 500 is rejected
        // because 500 % 16 = 4.
        if (size == 0 || size > t.capacity / 2 || size % 16 != 0) {
            c.Fail(0x05, 0x26, 0x00);
            return;
        }
        m.layer0 = size;
        return;
    }
    c.InvalidField();
}

void AnswerVendorSetBookType(CommandContext& c) {
    const uint8_t what = c.Cdb(1);
    const uint8_t value = c.Cdb(2);
    auto* m = c.state.LoadedMedium();
    // 06h changes the loaded DVD+ medium's book type. 0Ch and 14h store drive-wide values for +RW
    // and +R that AnswerVendorGetBookType reports.
    switch (what) {
        case 0x06:  // the inserted medium's book type
            if (!m || (m->kind != MediumKind::DvdPlusRw && m->kind != MediumKind::DvdPlusR &&
                       m->kind != MediumKind::DvdPlusRDl)) {
                c.Fail(0x05, 0x30, 0x05);
                return;
            }
            m->bookType = value;
            return;
        case 0x0C:
            c.state.bookTypePlusRw = value;
            return;
        case 0x14:
            c.state.bookTypePlusR = value;
            return;
        default:
            c.InvalidField();
            return;
    }
}

void AnswerVendorGetBookType(CommandContext& c) {
    const uint8_t what = c.Cdb(1);
    if (what != 0x00 && what != 0x10) {
        c.InvalidField();
        return;
    }
    // Subcode 10h returns the +RW value and 00h the +R value, in a 6-byte answer whose header
    // length is 4.
    c.dataIn = {
        0x00, 0x04, 0x00, 0x00, what == 0x10 ? c.state.bookTypePlusRw : c.state.bookTypePlusR,
        0x00};
}

}  // namespace arv::device::vdrive
