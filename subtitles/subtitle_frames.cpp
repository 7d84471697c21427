// Timed subtitle frames and the time-ordered list of them.

#include "subtitles/subtitle_frames.h"

#include <algorithm>
#include <limits>

#include "subtitles/text_unit.h"

namespace arv {

namespace {

// Keeps frames sorted by start time (in milliseconds) and plays them back as subpicture units
// through a cursor. The add methods insert by binary search. keys_ and assigned_keys_ record each
// file and source-stream pair, so AssignStreamNumber and RemoveUnassigned can later renumber
// frames or drop them. After Rewind, GetNextPts and BuildNextPacket take the earlier of two times:
// the cursor frame's start, or the nearest restack. A restack is when a stacked unit must be
// rebuilt because one of its frames ended. Timed text frames of an output stream collect in
// showing_ and are drawn together; any other frame makes a unit of its own. kNever stands for "no
// time".
constexpr int64_t kNever = std::numeric_limits<int64_t>::max();

int64_t EndOf(const TAbstractSubtitleFrame& frame) {
    return frame.Start + frame.Duration;
}

// A text frame that is shown for a time: the frames that may overlap.
TTextSubtitleFrame* TimedText(TAbstractSubtitleFrame& frame) {
    // Only text frames with a positive duration stack; a zero-duration text frame goes through its
    // own BuildPacket.
    auto* text = dynamic_cast<TTextSubtitleFrame*>(&frame);
    return text != nullptr && frame.Duration > 0 ? text : nullptr;
}

}  // namespace

bool TSubtitleFrameList::Showing::More() const {
    // True when some frame lasts past unit_end, which makes NextRestack schedule another unit at
    // unit_end.
    return std::any_of(frames.begin(), frames.end(),
                       [this](const TTextSubtitleFrame* f) { return EndOf(*f) > unit_end; });
}

int TSubtitleFrameList::AddFrame(std::unique_ptr<TAbstractSubtitleFrame> frame) {
    if (!frame)
        return -1;
    Key key{frame->File(), frame->SourceStream};
    // The key's position in keys_ becomes the provisional output stream: the first pair seen gets
    // 0, the next new pair 1, and so on.
    auto it = std::find(keys_.begin(), keys_.end(), key);
    if (it == keys_.end()) {
        it = keys_.insert(keys_.end(), key);
        // assigned_keys_ runs parallel to keys_, one flag at the same index.
        assigned_keys_.push_back(false);
    }
    frame->OutputStream = static_cast<uint8_t>(it - keys_.begin());
    return Insert(std::move(frame));
}

int TSubtitleFrameList::AddAssignedFrame(std::unique_ptr<TAbstractSubtitleFrame> frame,
                                         int outputStream) {
    if (!frame)
        return -1;
    frame->OutputStream = static_cast<uint8_t>(outputStream);
    return Insert(std::move(frame));
}

int TSubtitleFrameList::Insert(std::unique_ptr<TAbstractSubtitleFrame> frame) {
    // The frame lands before the frames with an equal start: with starts [100, 200, 200], a new
    // 200 goes to index 1.
    int index = FindInsertIndex(frame->Start);
    if (playing_) {
        // Frames behind the cursor were played: a late one goes next.
        index = std::max(index, cursor_);
    } else if (index < cursor_) {
        // Before playback, an insertion ahead of the cursor moves the cursor up, so it still
        // points at the same frame; during playback the index is raised to the cursor instead, so
        // a frame whose time has passed is played next rather than skipped.
        ++cursor_;
    }
    frames_.insert(frames_.begin() + index, std::move(frame));
    return index;
}

int TSubtitleFrameList::FindInsertIndex(int64_t start) const {
    int lo = 0;
    // A lower-bound search: on an empty list hi is -1 and the result is 0.
    int hi = Count() - 1;
    while (lo <= hi) {
        int mid = (lo + hi) / 2;
        if (frames_[static_cast<size_t>(mid)]->Start < start)
            lo = mid + 1;
        else
            hi = mid - 1;
    }
    return lo;
}

int TSubtitleFrameList::AssignStreamNumber(const TAbstractSubtitleFile* file, int sourceStream,
                                           int outputStream) {
    const Key key{file, sourceStream};
    // Only pairs already recorded by AddFrame get marked; a pair never seen there stays unknown.
    for (size_t k = 0; k < keys_.size(); ++k)
        if (keys_[k] == key)
            assigned_keys_[k] = true;
    int n = 0;
    for (auto& f : frames_)
        if (f->File() == file && f->SourceStream == sourceStream) {
            f->OutputStream = static_cast<uint8_t>(outputStream);
            ++n;
        }
    return n;
}

int TSubtitleFrameList::RemoveFramesOf(const TAbstractSubtitleFile* file) {
    const auto before = frames_.size();
    std::erase_if(frames_, [file](const auto& f) { return f->File() == file; });
    return static_cast<int>(before - frames_.size());
}

int TSubtitleFrameList::RemoveUnassigned() {
    const auto before = frames_.size();
    std::erase_if(frames_, [this](const auto& f) {
        // Frames without a file are always kept. A frame with a file whose pair is missing from
        // keys_ (for example, one added only through AddAssignedFrame) is removed.
        if (f->File() == nullptr)
            return false;
        const Key key{f->File(), f->SourceStream};
        for (size_t k = 0; k < keys_.size(); ++k)
            if (keys_[k] == key)
                return !assigned_keys_[k];
        return true;
    });
    return static_cast<int>(before - frames_.size());
}

void TSubtitleFrameList::Rewind(TTypeSettingList* styles) {
    // The styles are borrowed, not owned; a null pointer makes StyleOf fall back to
    // fallback_styles_.
    styles_ = styles;
    playing_ = true;
    cursor_ = 0;
    showing_.clear();
}

std::pair<int, int64_t> TSubtitleFrameList::NextRestack() const {
    std::pair<int, int64_t> next{-1, kNever};
    // Among the streams with frames outlasting their last unit, the earliest unit_end wins; on a
    // tie, the lower stream number wins, through map order and the strict comparison.
    for (const auto& [stream, showing] : showing_)
        if (showing.More() && showing.unit_end < next.second)
            next = {stream, showing.unit_end};
    return next;
}

int64_t TSubtitleFrameList::GetNextPts() const {
    if (!playing_)
        return kNever;
    const int64_t start = cursor_ < Count() ? frames_[static_cast<size_t>(cursor_)]->Start : kNever;
    const int64_t next = std::min(start, NextRestack().second);
    // Milliseconds times 90 gives 90 kHz ticks: 1500 ms becomes 135000.
    return next == kNever ? kNever : next * 90;
}

TTypeSettingEntry& TSubtitleFrameList::StyleOf(const TAbstractSubtitleFrame& frame) {
    const auto* text = dynamic_cast<const TTextSubtitleFrame*>(&frame);
    if (text != nullptr && text->TrackStyles)
        return text->TrackStyles->GetStyle(frame.StyleName);
    return (styles_ ? *styles_ : fallback_styles_).GetStyle(frame.StyleName);
}

std::optional<int64_t> TSubtitleFrameList::NextStartBefore(int stream, int64_t time) const {
    // Only the frames that start before the time are looked at, and no more
    // than a few of them.
    constexpr int kLookAhead = 64;
    // The search is bounded to 64 frames past the cursor, so a matching frame further ahead is not
    // found.
    for (int i = cursor_; i < Count() && i < cursor_ + kLookAhead; ++i) {
        const TAbstractSubtitleFrame& f = *frames_[static_cast<size_t>(i)];
        if (f.Start >= time)
            break;
        if (f.OutputStream == stream)
            return f.Start;
    }
    return std::nullopt;
}

int TSubtitleFrameList::BuildNextPacket(TSpuPacket& packet) {
    packet.Clear();
    if (!playing_)
        return 0;
    const int64_t start = cursor_ < Count() ? frames_[static_cast<size_t>(cursor_)]->Start : kNever;
    const auto [restack, restack_time] = NextRestack();
    if (start == kNever && restack_time == kNever)
        return 0;
    // The restack must be strictly earlier; on a tie the new frame is taken first, and its unit
    // holds the still-stacked frames anyway.
    if (restack_time < start)
        return BuildUnit(restack, restack_time, packet);

    // The cursor advances even when the frame is then refused for lack of room, so a refused frame
    // is never retried.
    TAbstractSubtitleFrame& frame = *frames_[static_cast<size_t>(cursor_++)];
    TTextSubtitleFrame* text = TimedText(frame);
    if (text == nullptr)
        return frame.BuildPacket(packet, StyleOf(frame));  // a unit of its own
    Showing& showing = showing_[frame.OutputStream];
    // Ended frames are dropped before the room check, so frames that have just finished free their
    // places.
    DropEnded(showing, frame.Start);
    if (showing.frames.size() >= kMaxStacked)
        return 0;  // no room on the screen
    showing.frames.push_back(text);
    return BuildUnit(frame.OutputStream, frame.Start, packet);
}

void TSubtitleFrameList::DropEnded(Showing& showing, int64_t time) {
    // Frames that have ended, or end before a new unit could be seen, are done.
    std::erase_if(showing.frames, [time](const TTextSubtitleFrame* f) {
        // At time 1000, a frame that started at 500 and ends at 1030 is dropped: 1030 < 1040 and
        // it started earlier, so no 30 ms unit is built for it. A frame starting exactly at time
        // is kept, however short.
        return EndOf(*f) <= time || (EndOf(*f) < time + kShortestShow && f->Start < time);
    });
}

int TSubtitleFrameList::BuildUnit(int stream, int64_t time, TSpuPacket& packet) {
    Showing& showing = showing_[stream];
    DropEnded(showing, time);
    std::vector<TTextUnitPart> parts;
    int64_t until = kNever;
    for (TTextSubtitleFrame* f : showing.frames) {
        parts.push_back({f, &StyleOf(*f)});
        until = std::min(until, EndOf(*f));
    }
    if (parts.empty()) {
        // With nothing left on screen, unit_end is set to time, so More is false and no restack is
        // scheduled.
        showing.unit_end = time;
        return 0;
    }
    // A unit that the stream's next one replaces at once is not worth
    // showing: the next one holds every frame that lasts (or, when that one
    // finds no room, a unit of these is built at its time).
    if (const auto next = NextStartBefore(stream, time + kShortestShow)) {
        // For a unit at 1000 whose stream has a frame starting at 1020 (before 1040), nothing is
        // built. unit_end becomes 1020, and since ties go to the new frame, that frame's unit at
        // 1020 includes the lasting frames.
        showing.unit_end = *next;
        return 0;
    }
    // The unit lasts until the earliest end among its frames; frames that outlast it make More
    // true, so a rebuilt unit follows at that time.
    showing.unit_end = until;
    return BuildTextUnit(parts, time, until - time, stream, packet);
}

}  // namespace arv
