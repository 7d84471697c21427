// The multiplexer's packets ordered by decode time and released a VOBU at a time.

#include "conversion/dvd/packet_interleaver.h"

#include <algorithm>

#include "core/wfile_stream.h"

namespace arv {

namespace {
bool IsAudio(const TAvPacketContainer& c) {
    return c.side.kind == TPacketKind::Audio;
}
int AudioSlot(const TAvPacketContainer& c) {
    return c.side.stream_id & 7;
}
}  // namespace

TAvPacketInterleaver::TAvPacketInterleaver(const std::filesystem::path& folder,
                                           std::span<const int> audio_streams, int64_t memory_limit)
    : spill_name_(folder / "Muxer.Tmp"), memory_limit_(memory_limit) {
    for (int n : audio_streams)
        audio_seen_[n & 7] = true;
}

TAvPacketInterleaver::~TAvPacketInterleaver() {
    if (!spill_)
        return;
    spill_.reset();
    // The real path: on Linux a leading separator is the root, not a long-path prefix.
    std::error_code ec;
    std::filesystem::remove(spill_name_, ec);
}

void TAvPacketInterleaver::Insert(std::unique_ptr<TAvPacketContainer> container) {
    // Sorted by VOB id, then decode time; a new packet goes in front of equal keys.
    auto key = [](const TAvPacketContainer& c) {
        return std::pair<uint16_t, int64_t>(c.side.vob_id, c.dts);
    };
    auto pos = std::lower_bound(packets_.begin(), packets_.end(), key(*container),
                                [&](const auto& held, const auto& k) { return key(*held) < k; });
    packets_.insert(pos, std::move(container));
}

void TAvPacketInterleaver::Add(const TMuxPacket& packet) {
    auto c = std::make_unique<TAvPacketContainer>();
    c->pts = packet.pts;
    c->dts = packet.dts;
    c->duration = packet.duration;
    c->size = static_cast<int>(packet.data.size());
    c->stream_index = packet.stream_index;
    c->side = packet.side;
    if (bytes_in_memory_ <= memory_limit_) {
        c->data.assign(packet.data.begin(), packet.data.end());
        bytes_in_memory_ += c->size;
    } else {
        // Made on first use: the menu's multiplexer, working beside a title's in
        // the same folder, never needs one and so never touches the title's.
        if (!spill_)
            spill_ = std::make_unique<TWFileStream>(spill_name_, fmCreate);
        c->spilled = true;
        c->spill_position = spill_->Seek(0, SeekOrigin::End);
        spill_->WriteBuffer(packet.data);
    }
    TAvPacketContainer* held = c.get();
    Insert(std::move(c));

    if (held->side.StartsGop()) {
        running_video_duration_ += held->side.gop_duration;
        // A cell (a chapter) starts with a VOBU of its own, however short the
        // group before it.
        const bool cell_changed = boundaries_.empty() ||
                                  held->side.vob_id != last_boundary_vob_id_ ||
                                  held->side.cell_id != last_boundary_cell_id_;
        if (cell_changed || running_video_duration_ > kVobuDuration) {
            if (!boundaries_.empty()) {
                Boundary& previous = boundaries_.back();
                int64_t duration = running_video_duration_;
                if (duration == 0) {
                    // Distance from the previous boundary to the packet just before the new one.
                    auto it = std::find_if(packets_.begin(), packets_.end(),
                                           [&](const auto& p) { return p.get() == held; });
                    if (it != packets_.begin())
                        duration = (*std::prev(it))->dts - previous.packet->dts;
                }
                previous.duration = duration;
            }
            boundaries_.push_back({held, 0});
            running_video_duration_ = 0;
            last_boundary_vob_id_ = held->side.vob_id;
            last_boundary_cell_id_ = held->side.cell_id;
        }
    }
    if (IsAudio(*held)) {
        audio_seen_[AudioSlot(*held)] = true;
        audio_duration_[AudioSlot(*held)] += held->duration;
    }
}

void TAvPacketInterleaver::LoadSpilled(TAvPacketContainer& c) {
    int64_t keep = spill_->Position();
    c.data.resize(static_cast<size_t>(c.size));
    if (!spill_->SetPosition(c.spill_position))
        throw EReadError("Stream read error");
    spill_->ReadBuffer(c.data);
    spill_->SetPosition(keep);
    c.spilled = false;
}

void TAvPacketInterleaver::MoveUpTo(const TAvPacketContainer* stop) {
    auto end = stop ? std::find_if(packets_.begin(), packets_.end(),
                                   [&](const auto& p) { return p.get() == stop; })
                    : packets_.end();
    for (auto it = packets_.begin(); it != end; ++it) {
        TAvPacketContainer& c = **it;
        if (IsAudio(c))
            audio_duration_[AudioSlot(c)] -= c.duration;
        if (c.spilled)
            LoadSpilled(c);
        else
            bytes_in_memory_ -= c.size;
        batch_.push_back(std::move(*it));
    }
    packets_.erase(packets_.begin(), end);
}

bool TAvPacketInterleaver::TakeBatch() {
    if (boundaries_.size() <= 2)
        return false;
    for (int n = 0; n < 8; ++n)
        if (audio_seen_[n] && audio_duration_[n] < boundaries_.front().duration)
            return false;
    batch_.clear();
    batch_duration_ = boundaries_.front().duration;
    MoveUpTo(boundaries_[1].packet);
    boundaries_.erase(boundaries_.begin());
    return true;
}

bool TAvPacketInterleaver::TakeLastBatch() {
    batch_.clear();
    if (boundaries_.empty())
        return false;
    if (boundaries_.size() == 1) {
        // The title lasts as long as its pictures: audio or subpictures
        // stamped after the last picture do not stretch it.
        const auto last_video = std::find_if(packets_.rbegin(), packets_.rend(), [](const auto& p) {
            return p->side.kind == TPacketKind::Video;
        });
        if (last_video != packets_.rend())
            boundaries_.front().duration =
                (*last_video)->dts + (*last_video)->duration - boundaries_.front().packet->dts;
        batch_duration_ = boundaries_.front().duration;
        MoveUpTo(nullptr);
        boundaries_.clear();
        return !batch_.empty();
    }
    batch_duration_ = boundaries_.front().duration;
    MoveUpTo(boundaries_[1].packet);
    boundaries_.erase(boundaries_.begin());
    return true;
}

}  // namespace arv
