// The text of a subtitle stream shown to the user: its first frame or an excerpt.
#include "app/dialogs/subtitle_sample.h"

#include <functional>
#include <vector>

#include "subtitles/subtitle_file.h"
#include "subtitles/subtitle_frames.h"

namespace arv::app {
namespace {

// Calls visit(number in the file, decoded lines) for the stream's text frames
// in start order while it answers true.
using TFrameVisit = std::function<bool(int number, const std::vector<std::string>& lines)>;

// Nothing is visited when the file has no reader or its frames cannot be filled, which is why both
// callers then return empty text. i counts every frame, so the number passed on is the frame's
// index in the file even when frames of other streams or non-text frames are skipped.
void VisitStreamText(const TExternal_Subt& file, int source_id, const TTypeSettingEntry& style,
                     const TFrameVisit& visit) {
    std::unique_ptr<TAbstractSubtitleFile> reader =
        TAbstractSubtitleFile::CreateFromFile(file.filename());
    if (!reader)
        return;
    TSubtitleFrameList frames;
    if (!reader->FillFrames(&frames))
        return;
    for (int i = 0; i < frames.Count(); ++i) {
        auto* text = dynamic_cast<TTextSubtitleFrame*>(&frames.GetFrame(i));
        if (text == nullptr || text->SourceStream != source_id)
            continue;
        // Lines are decoded with the style before the visitor sees them.
        text->DecodeText(style);
        if (!visit(i, text->Lines))
            return;
    }
}

}  // namespace

std::string FirstFrameText(const TExternal_Subt& file, int source_id,
                           const TTypeSettingEntry& style) {
    std::string joined;
    VisitStreamText(file, source_id, style, [&](int, const std::vector<std::string>& lines) {
        for (const std::string& line : lines) {
            if (!joined.empty())
                joined += '\n';
            joined += line;
        }
        // Answering false stops the walk after the first matching frame.
        return false;
    });
    return joined;
}

std::string SubtitleExcerpt(const TExternal_Subt& file, int source_id,
                            const TTypeSettingEntry& style) {
    std::string excerpt;
    int gathered = 0;
    const auto add = [&](const std::string& line) {
        excerpt += line;
        excerpt += '\n';
        ++gathered;
    };
    VisitStreamText(file, source_id, style, [&](int number, const std::vector<std::string>& lines) {
        add("***[Entry #" + std::to_string(number) + "]***");
        for (const std::string& line : lines)
            add(line);
        add({});
        // The check comes only after a whole frame, so the excerpt may pass the limit: two-line
        // frames add 4 lines each, and the walk stops after the eighth frame at 32.
        return gathered <= kExcerptLines;
    });
    return excerpt;
}

}  // namespace arv::app
