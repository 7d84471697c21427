// Completing VOBUs: their last packs, navigation packs with search pointers, and
// writing them to the output in one piece.
#include <algorithm>
#include <cmath>

#include "conversion/dvd/dvd_mux.h"
#include "conversion/dvd/dvd_mux_internal.h"
#include "conversion/dvd/mpeg2_packs.h"
#include "conversion/dvd/nav_pack.h"

namespace arv {

namespace {

constexpr uint32_t kEndOfCell = 0x3FFFFFFF;
constexpr uint32_t kNoVideo = 0xBFFFFFFF;
// The 19 search intervals in 90 kHz ticks, shortest first.
constexpr int64_t kIntervals[19] = {45000,  90000,  135000,  180000,  225000,  270000, 315000,
                                    360000, 405000, 450000,  495000,  540000,  585000, 630000,
                                    675000, 900000, 2700000, 5400000, 10800000};

// Builds a search pointer: the sector distance is kept in its low 30 bits and the top bit is set.
// For example, a distance of 37 sectors gives 0x80000025.
uint32_t Pointer(int64_t distance) {
    return (static_cast<uint32_t>(distance) & 0x3FFFFFFFu) | 0x80000000u;
}

}  // namespace

// Ends the VOBU at the back of unwritten_vobus_, so one must already be queued. Pending video is
// always packed, but audio only when flush_audio is set. Each subpicture stream's sync pointer is
// then stored, and the VOBU's packs are added to sector_count_.
void TDvdMux::CloseVobu(bool flush_audio) {
    for (auto& st : streams_) {
        if (st->info.codec == TMuxCodec::Mpeg2Video)
            FlushVideo(*st);
        if (!flush_audio)
            continue;
        if (st->info.codec == TMuxCodec::Ac3 || st->info.codec == TMuxCodec::MpegAudio)
            FlushAudio(*st);
        if (st->info.codec == TMuxCodec::Dts)
            FlushDts(*st);
        if (st->info.codec == TMuxCodec::Lpcm && !st->pending.empty()) {
            // Whole sample frames only; a partial frame at the very end is dropped.
            const size_t frame = static_cast<size_t>(st->LpcmFrameBytes());
            // For example, with 12-byte frames and 100 bytes pending, the size becomes 96 and 4
            // bytes are lost.
            st->pending.resize(st->pending.size() - st->pending.size() % frame);
            if (!st->pending.empty()) {
                PackSpec spec = LpcmSpec(*st);
                // Called before WritePack, so it sees the VOBU as it was before this pack is
                // added.
                RecordAudioPack(*st);
                WritePack(spec, st->pending);
            }
            st->pending.clear();
        }
    }
    Vobu& v = *unwritten_vobus_.back();
    // Subpicture synchronisation: where the unit still on screen was written.
    for (auto& st : streams_) {
        if (st->info.codec != TMuxCodec::Subpicture)
            continue;
        // Stays 0x7FFFFFFF when the stream has had no unit yet, or when its last unit ended before
        // this VOBU starts.
        uint32_t sync = 0x7FFFFFFF;
        // A unit counts as still shown while its end is at or after the VOBU's start PTS. The
        // pointer is then the sector distance back to where that unit was written.
        if (st->unit_seen && st->last_unit_end >= v.start_pts)
            sync = Pointer(v.start_sector - st->last_unit_sector);
        v.subpicture_sync[st->number & 31] = sync;
    }
    // pack_count starts at 1 for the reserved navigation pack, so the navigation pack is counted
    // here too.
    sector_count_ += static_cast<uint32_t>(v.pack_count);
}

// Sets the end sector and duration of the newest cell from the newest VOBU, but only when that
// VOBU belongs to that cell. Nothing happens when there are no cells or no held VOBUs. It relies
// on sector_count_ already including that VOBU.
void TDvdMux::CloseCell() {
    if (collection_->cells.empty() || unwritten_vobus_.empty())
        return;
    TCell& cell = collection_->cells.back();
    const Vobu& last = *unwritten_vobus_.back();
    if (last.cell_index != collection_->cells.size() - 1)
        return;
    cell.last_sector = sector_count_ - 1;
    // Measured from the cell's start PTS to the end of the newest VOBU.
    cell.duration = last.start_pts + last.duration - cell.start_pts;
}

// Writes held VOBUs oldest first. When all is false, it stops while only one is held, and while
// the newest is no more than 45000 ticks (0.5 s) past the oldest in the same cell. This keeps
// later VOBUs available for the oldest one's forward pointers.
void TDvdMux::FlushVobus(bool all) {
    while (!unwritten_vobus_.empty()) {
        Vobu& oldest = *unwritten_vobus_.front();
        const Vobu* next = unwritten_vobus_.size() > 1 ? unwritten_vobus_[1].get() : nullptr;
        if (!all) {
            if (!next)
                return;
            const Vobu& newest = *unwritten_vobus_.back();
            if (newest.start_pts - oldest.start_pts <= 45000 &&
                newest.cell_index == oldest.cell_index)
                return;
        }
        // Forward links stay inside one cell; CompleteNav takes a null next as the last VOBU of
        // its cell.
        const bool same_cell_next = next && next->cell_index == oldest.cell_index;
        // The cell may go on past the VOBUs held now unless this is the end.
        const bool continues = !all && unwritten_vobus_.back()->cell_index == oldest.cell_index;
        CompleteNav(oldest, same_cell_next ? next : nullptr, continues);
        try {
            output_->WriteBuffer(oldest.packs);
        } catch (const EStreamError& e) {
            // Part of the VOBU may be on disk: writing it again, or anything after
            // it, would shift every later pack off its sector.
            failed_ = e.what();
            // Dropping every held VOBU stops any later flush from writing packs at the wrong
            // sectors.
            unwritten_vobus_.clear();
            throw;
        }

        TVobuData data;
        data.cell_id = oldest.cell_id;
        data.vob_id = oldest.vob_id;
        data.start_sector = oldest.start_sector;
        data.start_pts = oldest.start_pts;
        data.end_pts = oldest.start_pts + oldest.duration;
        collection_->vobus.push_back(data);
        collection_->last_sector =
            oldest.start_sector + static_cast<uint32_t>(oldest.pack_count) - 1;
        collection_->bytes_written += static_cast<int64_t>(oldest.packs.size());
        // cell_history_ holds only the written VOBUs of one cell and restarts when the cell
        // changes. It is appended after CompleteNav, so a VOBU's backward pointers never point to
        // itself.
        if (history_cell_ != oldest.cell_index) {
            cell_history_.clear();
            history_cell_ = oldest.cell_index;
        }
        cell_history_.push_back({oldest.start_sector, oldest.start_pts});
        unwritten_vobus_.pop_front();
    }
}

// Fills the navigation data from the VOBU and its neighbours. The program pack header and
// navigation pack are then written over the 2048 bytes reserved at the front of v.packs.
void TDvdMux::CompleteNav(Vobu& v, const Vobu* next, bool cell_continues) {
    // A still (a cell of one picture) lasts half a second; a film's last
    // group of one picture lasts its frame.
    const bool last_in_cell = next == nullptr;
    // The duration is rounded down to whole frames. For example, with frame_duration_ 3600: 45000
    // / 3600 = 12, and 12 × 3600 = 43200 ticks.
    if (last_in_cell && v.pictures.size() == 1 && v.start_pts == v.cell_start_pts)
        v.duration = (45000 / frame_duration_) * frame_duration_;

    TMPEG2_Nav_Pack nav;
    nav.Clear();
    nav.SetFrameRate(frame_rate_);
    // Made relative to the cell's base PTS, and shifted by pts_offset_ when one is set.
    const int64_t start_ptm = v.start_pts + pts_offset_.value_or(0) - v.cell_base_pts;
    nav.SetNavPackLbn(v.start_sector);
    nav.SetUserOps(v.user_operations);
    nav.SetVobuStartPtm(static_cast<uint32_t>(start_ptm));
    nav.SetVobuEndPtm(static_cast<uint32_t>(start_ptm + v.duration));
    nav.SetVobuSeqEndPtm(0);
    // Given in frames; a VOBU starting before the cell start counts as 0.
    nav.SetCellElapsedTime(static_cast<uint32_t>(
        std::max<int64_t>(0, v.start_pts - v.cell_start_pts) / frame_duration_));

    nav.SetNavPackScr(static_cast<uint32_t>(v.nav_scr / 300));
    // Counts the packs that follow the navigation pack.
    nav.SetVobuEndAddress(static_cast<uint32_t>(v.pack_count - 1));
    int refs[3] = {0, 0, 0};
    int found = 0;
    // Takes the first three pictures of type 1 or 2 whose last pack is known; unused entries stay
    // 0.
    for (const auto& p : v.pictures)
        if ((p.type == 1 || p.type == 2) && found < 3 && p.last_pack >= 0)
            refs[found++] = p.last_pack;
    nav.SetFirstRefEnd(static_cast<uint32_t>(refs[0]));
    nav.SetSecondRefEnd(static_cast<uint32_t>(refs[1]));
    nav.SetThirdRefEnd(static_cast<uint32_t>(refs[2]));
    nav.SetVobId(static_cast<uint16_t>(v.vob_id));
    nav.SetCellId(static_cast<uint8_t>(v.cell_id));
    nav.SetVobVideoStartPtm(static_cast<uint32_t>(v.vob_video_start_ptm));
    nav.SetVobVideoEndPtm(static_cast<uint32_t>(v.vob_video_end_ptm));
    for (int n = 0; n < 8; ++n)
        nav.SetAudioSync(n, static_cast<uint16_t>(
                                v.first_audio_pack[n] == kNoAudioPack ? 0 : v.first_audio_pack[n]));
    for (auto& st : streams_)
        if (st->info.codec == TMuxCodec::Subpicture)
            nav.SetSubpictureSync(st->number & 31, v.subpicture_sync[st->number & 31]);

    // Search pointers: forward among the VOBUs still held, backward among those written.
    std::vector<Written> later;
    // Follows the next links only while they stay in v's cell.
    for (const Vobu* n = next; n && n->cell_index == v.cell_index; n = n->next)
        later.push_back({n->start_sector, n->start_pts});
    // The history is used only when it belongs to v's cell; otherwise there are no backward
    // targets.
    std::vector<Written> earlier =
        history_cell_ == v.cell_index ? cell_history_ : std::vector<Written>{};
    uint32_t forward[19], backward[19];
    int previous_index = -1;
    // Each interval takes the first later VOBU at least that far ahead. 0x40000000 is added when
    // the match skips VOBUs the previous interval did not take. For example, with later VOBUs at
    // +0.4 s, +0.5 s and +1.0 s, 45000 takes index 1 (flagged, since 1 > 0) and 90000 takes index
    // 2 (not flagged).
    for (int i = 0; i < 19; ++i) {
        int found_index = -1;
        for (size_t k = 0; k < later.size(); ++k)
            if (later[k].start_pts - v.start_pts >= kIntervals[i]) {
                found_index = static_cast<int>(k);
                break;
            }
        if (found_index < 0) {
            // With no VOBU far enough ahead, 0x40000000 is still added when the cell goes on past
            // the held VOBUs.
            forward[i] = kEndOfCell | (cell_continues ? 0x40000000u : 0);
        } else {
            forward[i] = Pointer(later[found_index].sector - v.start_sector);
            if (found_index > previous_index + 1)
                forward[i] |= 0x40000000u;
            previous_index = found_index;
        }
    }
    previous_index = -1;
    for (int i = 0; i < 19; ++i) {
        int found_index = -1;
        // Scans the newest VOBU first; found_index counts back from the newest, so it can be
        // compared with previous_index as the forward loop does.
        for (int k = static_cast<int>(earlier.size()) - 1; k >= 0; --k)
            if (v.start_pts - earlier[k].start_pts >= kIntervals[i]) {
                found_index = static_cast<int>(earlier.size()) - 1 - k;
                break;
            }
        if (found_index < 0) {
            backward[i] = kEndOfCell;
        } else {
            backward[i] =
                Pointer(v.start_sector - earlier[earlier.size() - 1 - found_index].sector);
            if (found_index > previous_index + 1)
                backward[i] |= 0x40000000u;
            previous_index = found_index;
        }
    }
    uint32_t next_vobu = next ? Pointer(next->start_sector - v.start_sector) : kEndOfCell;
    uint32_t prev_vobu =
        earlier.empty() ? kEndOfCell : Pointer(v.start_sector - earlier.back().sector);
    // Forward: next video, 120 s ... 0.5 s, next VOBU. Backward: previous VOBU, 0.5 s ... 120 s,
    // previous video.
    nav.SetForwardPointer(0, next ? next_vobu : kNoVideo);
    // forward[] is reversed so the longest interval comes first, after slot 0.
    for (int i = 0; i < 19; ++i)
        nav.SetForwardPointer(1 + i, forward[18 - i]);
    nav.SetForwardPointer(20, next_vobu);
    nav.SetBackwardPointer(0, prev_vobu);
    for (int i = 0; i < 19; ++i)
        nav.SetBackwardPointer(1 + i, backward[i]);
    nav.SetBackwardPointer(20, earlier.empty() ? kNoVideo : prev_vobu);

    if (v.menu_page) {
        const TMenuPageInfo& page = *v.menu_page;
        nav.SetHighlightStatus(1);
        nav.SetHighlightStart(static_cast<uint32_t>(v.highlight_start_pts +
                                                    pts_offset_.value_or(0) - v.cell_base_pts));
        nav.SetHighlightEnd(0xFFFFFFFF);
        nav.SetButtonSelectEnd(0xFFFFFFFF);
        nav.SetButtonGroupCount(1);
        nav.SetGroup1Display(0);
        nav.SetButtonOffset(0);
        nav.SetButtonCount(static_cast<uint8_t>(page.ButtonCount()));
        nav.SetNumericButtonCount(static_cast<uint8_t>(page.ButtonCount()));
        nav.SetForcedSelectButton(0);
        nav.SetForcedActionButton(0);
        auto colours = page.ButtonColours();
        std::copy(colours.begin(), colours.end(), nav.GetButtonColorTable());
        // At most 36 buttons are written, however many the page has.
        for (int b = 0; b < page.ButtonCount() && b < 36; ++b) {
            TMenuButtonInfo info = page.Button(b);
            nav.SetButtonColor(b, static_cast<uint8_t>(info.color_number));
            nav.SetButtonXStart(b, static_cast<uint16_t>(info.x_start));
            nav.SetButtonXEnd(b, static_cast<uint16_t>(info.x_end));
            nav.SetButtonAutoAction(b, info.auto_action);
            nav.SetButtonYStart(b, static_cast<uint16_t>(info.y_start));
            nav.SetButtonYEnd(b, static_cast<uint16_t>(info.y_end));
            nav.SetButtonUp(b, static_cast<uint8_t>(info.up));
            nav.SetButtonDown(b, static_cast<uint8_t>(info.down));
            nav.SetButtonLeft(b, static_cast<uint8_t>(info.left));
            nav.SetButtonRight(b, static_cast<uint8_t>(info.right));
            std::copy(info.command.begin(), info.command.end(), nav.GetButtonCommand(b));
        }
    }

    TMPEG2_program_pack header;
    header.Reset();
    header.SetScr(v.nav_scr);
    header.SetAudioBound(static_cast<uint8_t>(collection_->audio_count));
    TMemoryStream out;
    header.WriteTo(out, true);
    nav.WriteTo(out);
    // Only the first 2048 bytes of the output are kept, so the packs that follow are left
    // untouched.
    std::copy(out.Data().begin(), out.Data().begin() + std::min<size_t>(2048, out.Data().size()),
              v.packs.begin());
}

}  // namespace arv
