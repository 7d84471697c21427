#include "subtitles/subtitle_frames.h"

#include <algorithm>
#include <limits>

namespace arv {

int TSubtitleFrameList::AddFrame(std::unique_ptr<TAbstractSubtitleFrame> frame) {
    if (!frame)
        return -1;
    Key key{frame->File(), frame->SourceStream};
    auto it = std::find(keys_.begin(), keys_.end(), key);
    if (it == keys_.end())
        it = keys_.insert(keys_.end(), key);
    frame->OutputStream = static_cast<uint8_t>(it - keys_.begin());
    int index = FindInsertIndex(frame->Start);
    frames_.insert(frames_.begin() + index, std::move(frame));
    return index;
}

int TSubtitleFrameList::FindInsertIndex(int64_t start) const {
    int lo = 0;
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

void TSubtitleFrameList::Rewind(TTypeSettingList* styles) {
    styles_ = styles;
    current_ = frames_.empty() ? -1 : 0;
}

int64_t TSubtitleFrameList::GetNextPts() const {
    if (current_ < 0 || current_ >= Count())
        return std::numeric_limits<int64_t>::max();
    return frames_[static_cast<size_t>(current_)]->Start * 90;
}

int TSubtitleFrameList::BuildNextPacket(TSpuPacket& packet) {
    if (current_ < 0 || current_ >= Count())
        return 0;
    auto& frame = *frames_[static_cast<size_t>(current_)];
    TTypeSettingList fallback;
    TTypeSettingList& styles = styles_ ? *styles_ : fallback;
    int size = frame.BuildPacket(packet, styles.GetStyle(frame.StyleName));
    ++current_;
    if (current_ >= Count())
        current_ = -1;
    return size;
}

}  // namespace arv
