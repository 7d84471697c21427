// Reading SubRip (.srt) files into text frames.

#include "subtitles/srt_file.h"

#include "core/stream.h"
#include "subtitles/line_reader.h"
#include "subtitles/subtitle_text.h"
#include "subtitles/subtitle_time.h"

namespace arv {

std::optional<std::pair<int64_t, int64_t>> TSrtSubtitleFile::ReadTimingLine(std::string_view line) {
    auto start = ReadSrtTime(Copy(line, 1, 12));
    auto end = ReadSrtTime(Copy(line, 18, 12));
    if (!start || !end)
        return std::nullopt;
    return std::pair(*start, *end);
}

bool TSrtSubtitleFile::IsTimingLine(std::string_view line) {
    return ReadTimingLine(line) || line.find("-->") != std::string_view::npos;
}

bool TSrtSubtitleFile::Load() {
    ZeroFrameCounts();
    if (!CheckFilesPresent())
        return false;
    auto read = ReadFirstFile("Srt file loading error: [%s]");
    if (!read)
        return true;  // no frames: the caller finds none
    const TTextLines& text = *read;
    const bool collect = FrameList() && !GetStreamDiscard(0);
    const auto& lines = text.Lines;

    bool in_block = false;
    int64_t start = 0, end = 0;
    std::vector<std::string> pending;
    auto flush = [&] {
        if (pending.empty())
            return;
        if (Trim(pending.back()).empty())
            pending.pop_back();
        // A block whose only text was its blank separator has nothing to show.
        if (!pending.empty()) {
            if (collect) {
                auto frame = std::make_unique<TTextSubtitleFrame>(this);
                frame->Lines = std::move(pending);
                frame->TextIsWide = text.IsUnicode();
                frame->BytesAreUtf8 = text.BytesAreUtf8;
                frame->Start = start;
                frame->Duration = end - start;
                frame->SourceStream = 0;
                frame->StyleName = GetStreamStyle(0);
                FrameList()->AddFrame(std::move(frame));
            }
            CountFrame(0);
        }
        pending.clear();
    };

    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        // A number opens a block only when a timing line follows it, so a text
        // line such as "1984" stays text; a timing line that does not read
        // still marks one (its block shows nothing). A number after a blank
        // line at the very end is the start of a block the file lost.
        if (ReadDecimal(Trim(line))) {
            const bool opens = i + 1 < lines.size() && IsTimingLine(lines[i + 1]);
            const bool cut_off = i + 1 == lines.size() && i > 0 && Trim(lines[i - 1]).empty();
            if (opens || cut_off) {
                flush();
                in_block = opens;
                start = end = 0;
                continue;
            }
        }
        if (!in_block)
            continue;
        if (start == 0 && end == 0) {
            if (auto t = ReadTimingLine(line)) {
                start = t->first;
                end = t->second;
            }
            continue;
        }
        pending.push_back(line);
    }
    flush();
    return HasFrames();
}

}  // namespace arv
