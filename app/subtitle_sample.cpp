/*
 * Opens an external subtitle file, loads all of its frames and returns the text of the first text
 * frame belonging to the requested source stream. That frame is decoded with the given style, and
 * its lines are joined by newlines; every failure on the way yields an empty string.
 */
#include "app/subtitle_sample.h"

#include "subtitles/subtitle_file.h"
#include "subtitles/subtitle_frames.h"

namespace arv::app {

std::string FirstFrameText(const TExternal_Subt& file, int source_id,
                           const TTypeSettingEntry& style) {
    std::unique_ptr<TAbstractSubtitleFile> reader =
        TAbstractSubtitleFile::CreateFromFile(file.filename());
    if (!reader)
        return {};
    TSubtitleFrameList frames;
    if (!reader->FillFrames(&frames))
        return {};
    // The list is in start order: the first match is the stream's first frame.
    for (int i = 0; i < frames.Count(); ++i) {
        // Frames that are not text frames, and text frames of other streams, are skipped; the
        // first match returns at once, so later frames of the stream are never decoded.
        auto* text = dynamic_cast<TTextSubtitleFrame*>(&frames.GetFrame(i));
        if (text == nullptr || text->SourceStream != source_id)
            continue;
        text->DecodeText(style);
        std::string joined;
        for (const std::string& line : text->Lines) {
            if (!joined.empty())
                joined += '\n';
            joined += line;
        }
        return joined;
    }
    return {};
}

}  // namespace arv::app
