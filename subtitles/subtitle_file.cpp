// The common base of the subtitle file readers.

#include "subtitles/subtitle_file.h"

#include <algorithm>
#include <cstdio>

#include "core/unicode_utils.h"
#include "subtitles/srt_file.h"
#include "subtitles/ssa_file.h"
#include "subtitles/text_case.h"
#include "subtitles/vobsub_file.h"

namespace arv {

// Holds what every subtitle reader shares: its file names, 32 slots of per-stream settings and
// frame counts, and the frame list a load fills. CreateFromFile picks a reader by extension, runs
// one Load with no frame list attached, and keeps the reader only if that load counted frames.
// FillFrames later attaches a list and loads again. Stream numbers pass through Index, so any int
// selects one of the 32 slots. The active-stream queries walk the slots in order and count only
// those that have frames and are not discarded. SetFileName replaces the whole name list with a
// single entry.
void TAbstractSubtitleFile::SetFileName(const std::filesystem::path& name) {
    file_names_ = {name};
}

// Only counts, languages and names are reset; discard flags, delays, styles and the set of already
// reported characters survive a Clear.
void TAbstractSubtitleFile::Clear() {
    provided_count_ = 0;
    error_count_ = 0;
    language_.fill({});
    frame_count_.fill(0);
    file_names_.clear();
}

bool TAbstractSubtitleFile::FillFrames(TSubtitleFrameList* frameList) {
    // The list must be attached before Load runs, because the reader hands its frames to
    // FrameList(); the pointer stays set after the call.
    frame_list_ = frameList;
    return Load();
}

E_SubtitleFileFormat TAbstractSubtitleFile::GetFormatFromExtension(
    const std::filesystem::path& name) {
    // A path that does not exist is SFF_UNKNOWN whatever its extension, so CreateFromFile gives
    // null for it.
    if (!WideFileExists(name))
        return SFF_UNKNOWN;
    std::string ext = WideExtractFileExt(name.string(), false);
    // Lower-casing makes "Movie.SRT" match ".srt"; the cast through unsigned char keeps tolower
    // defined for bytes above 127.
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (ext == ".sub" || ext == ".idx")
        return SFF_SUBIDX;
    if (ext == ".srt")
        return SFF_SRT;
    if (ext == ".ssa" || ext == ".ass")
        return SFF_SSA;
    return SFF_UNKNOWN;
}

std::unique_ptr<TAbstractSubtitleFile> TAbstractSubtitleFile::CreateFromFile(
    const std::filesystem::path& name, const TLogMessageEvent& on_log) {
    std::unique_ptr<TAbstractSubtitleFile> file;
    switch (GetFormatFromExtension(name)) {
        case SFF_SRT:
            file = std::make_unique<TSrtSubtitleFile>();
            break;
        case SFF_SUBIDX:
            file = std::make_unique<TSubIdxSubtitleFile>();
            break;
        case SFF_SSA:
            file = std::make_unique<TSSaSubtitleFile>();
            break;
        default:
            return nullptr;
    }
    // The log handler is set before Load so that messages from the counting load reach it.
    file->SetOnLog(on_log);
    file->SetFileName(name);
    // No frame list is attached at this point, so this load only counts frames; its result is
    // ignored and the frame count alone decides.
    file->Load();
    if (file->GetTotalFrameCount() == 0)
        return nullptr;
    return file;
}

bool TAbstractSubtitleFile::AllFilesPresent() const {
    // An empty name list gives true, and a zero-byte file counts as absent here.
    return std::all_of(file_names_.begin(), file_names_.end(),
                       [](const auto& n) { return WideFileSize(n) > 0; });
}

bool TAbstractSubtitleFile::CheckFilesPresent() {
    // Stops at the first missing or empty file, so only that one is logged.
    for (const auto& name : file_names_) {
        if (WideFileSize(name) > 0)
            continue;
        // A file that exists but is empty is only a warning; for a VobSub pair the message names
        // the base name, since either half may be the missing one.
        if (WideFileExists(name))
            LogFmt(EVT_WARNING, "subtitle file \"%s\" is empty.", {name.string()});
        else if (format_ == SFF_SUBIDX)
            LogFmt(EVT_ERROR, "subtitle file (%s.sub or .idx) is missing",
                   {WideExtractFileBaseName(GetFileName().string())});
        else
            LogFmt(EVT_ERROR, "subtitle file \"%s\" is missing", {name.string()});
        return false;
    }
    return true;
}

std::optional<TTextLines> TAbstractSubtitleFile::ReadFirstFile(std::string_view message) {
    try {
        // Only std::exception is caught; the message's single %s receives the exception text.
        return ReadTextLines(GetFileName());
    } catch (const std::exception& e) {
        LogFmt(EVT_WARNING, message, {e.what()});
        return std::nullopt;
    }
}

bool TAbstractSubtitleFile::UsesFile(const std::filesystem::path& name) const {
    return std::any_of(file_names_.begin(), file_names_.end(), [&](const auto& n) {
        // The paths are compared as text only, ignoring case.
        return SameTextIgnoringCase(n.string(), name.string());
    });
}

void TAbstractSubtitleFile::ReportMissingCharacters(const std::set<char32_t>& characters) {
    for (const char32_t c : characters) {
        // The set persists across calls, so each code point is logged once for the life of the
        // reader.
        if (!reported_missing_.insert(c).second)
            continue;
        char code[16];
        // For example, 0xE9 prints as "U+00E9"; larger code points take more digits, up to
        // "U+10FFFF", which fits in the 16-byte buffer.
        std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(c));
        LogFmt(EVT_WARNING, "no installed font has the character %s of subtitle file \"%s\"",
               {std::string(code), GetFileName().string()});
    }
}

std::filesystem::path TAbstractSubtitleFile::GetFileName() const {
    return file_names_.empty() ? std::filesystem::path() : file_names_.front();
}

void TAbstractSubtitleFile::SetStreamLanguage(int i, std::string_view v) {
    // Keeps at most two bytes and then cuts at the first NUL: "eng" becomes "en" and "e\0" becomes
    // "e".
    std::string s(v.substr(0, 2));
    s = s.substr(0, s.find('\0'));
    language_[Index(i)] = s;
}

uint32_t TAbstractSubtitleFile::GetTotalFrameCount() const {
    uint32_t total = 0;
    // Sums all 32 slots, discarded streams included.
    for (auto n : frame_count_)
        total += n;
    return total;
}

uint32_t TAbstractSubtitleFile::GetActiveFrameCount() const {
    uint32_t total = 0;
    for (int i = 0; i < kMaxSubtitleStreams; ++i)
        if (!GetStreamDiscard(i))
            total += GetStreamFrameCount(i);
    return total;
}

int TAbstractSubtitleFile::GetActiveStreamCount() const {
    int n = 0;
    for (int i = 0; i < kMaxSubtitleStreams; ++i)
        if (StreamHasFrames(i) && !GetStreamDiscard(i))
            ++n;
    return n;
}

int TAbstractSubtitleFile::GetActiveStreamIndex(int n) const {
    for (int i = 0; i < kMaxSubtitleStreams; ++i)
        if (StreamHasFrames(i) && !GetStreamDiscard(i) && n-- == 0)
            return i;
    return -1;
}

std::string TAbstractSubtitleFile::GetActiveStreamLanguage(int n) const {
    int i = GetActiveStreamIndex(n);
    // An index of -1 gives an empty string instead of reading a slot.
    return i < 0 ? std::string() : GetStreamLanguage(i);
}

}  // namespace arv
