// Text subtitle tracks inside a video file: their events and styles.

#include "conversion/track_subtitles.h"

#include <string_view>

#include "subtitles/ssa_file.h"

namespace arv {

namespace {

// The field after `commas` commas of an ASS event line; the last one takes
// the rest of the line.
std::string_view EventField(std::string_view event, int commas, bool rest) {
    size_t at = 0;
    for (int n = 0; n < commas; ++n) {
        // Each pass moves past one more comma; a line with fewer than `commas` commas gives an
        // empty field.
        at = event.find(',', at);
        if (at == std::string_view::npos)
            return {};
        ++at;
    }
    // With no comma after the field, find gives npos and substr stops at the line's end. For
    // example, in "0,0,Default,,0,0,0,,Hi, there", 2 commas give "Default", and 8 commas with rest
    // give "Hi, there", keeping the text's own comma.
    return rest ? event.substr(at) : event.substr(at, event.find(',', at) - at);
}

}  // namespace

TTrackTextEvent TrackTextEvent(const AVSubtitle& sub) {
    TTrackTextEvent event;
    for (unsigned i = 0; i < sub.num_rects; ++i) {
        const AVSubtitleRect& rect = *sub.rects[i];
        std::string text;
        if (rect.type == SUBTITLE_ASS && rect.ass != nullptr) {
            const std::string_view line(rect.ass);
            text = EventField(line, 8, true);
            // The first rect that gives a non-empty Style names the event's style, and later rects
            // leave it as it is.
            if (event.style.empty())
                event.style = EventField(line, 2, false);
        } else if (rect.type == SUBTITLE_TEXT && rect.text != nullptr) {
            text = rect.text;
        }
        // Trailing line breaks are trimmed, and a rect left with no text adds no line.
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        if (!text.empty())
            event.lines.push_back(std::move(text));
    }
    return event;
}

std::shared_ptr<TTypeSettingList> TrackStyles(const AVCodecParameters& track,
                                              const TTypeSettingList& user, int width, int height) {
    if ((track.codec_id != AV_CODEC_ID_ASS && track.codec_id != AV_CODEC_ID_SSA) ||
        track.extradata == nullptr || track.extradata_size <= 0)
        return nullptr;
    TSSaSubtitleFile script;
    // A header that cannot be read gives no styles, just as a track that is not ASS or SSA does.
    if (!script.ReadTrackHeader({reinterpret_cast<const char*>(track.extradata),
                                 static_cast<size_t>(track.extradata_size)}))
        return nullptr;
    // The user's list is copied, so merging and rescaling leave the caller's styles unchanged.
    auto styles = std::make_shared<TTypeSettingList>(user);
    styles->MergeFrom(script.Styles());
    // Every style, the user's included, is rescaled to the given frame size.
    for (int i = 0; i < styles->Count(); ++i)
        styles->GetItem(i).Rescale(static_cast<uint16_t>(width), static_cast<uint16_t>(height));
    return styles;
}

}  // namespace arv
