// A titleset made straight from video files with every stream kept.

#include "conversion/source_files.h"

#include <cctype>

#include "core/file_cluster.h"
#include "subtitles/ssa_file.h"

namespace arv {

namespace {

// A subtitle file as the user would have left it: every stream kept.
class TSubtitleFileEntry : public TExternalSubtitleEntry {
  public:
    TSubtitleFileEntry(std::filesystem::path file, E_SubtitleFileFormat format)
        : file_(std::move(file)), format_(format) {}
    E_SubtitleFileFormat SubtitleFormat() const override { return format_; }
    void ApplyToSubtitleFile(TAbstractSubtitleFile* reader) const override {
        reader->Clear();
        reader->SetFileName(file_);
        reader->Load();
        const std::string language = LanguageOfName(file_);
        if (language.empty())
            return;
        for (int i = 0; i < kMaxSubtitleStreams; ++i)
            if (reader->StreamHasFrames(i) && reader->GetStreamLanguage(i).empty())
                reader->SetStreamLanguage(i, language);
    }

  private:
    // "film.fr.srt" → "fr"; empty when the name has no such code.
    static std::string LanguageOfName(const std::filesystem::path& file) {
        const std::string code = file.stem().extension().string();
        if (code.size() != 3 || !std::isalpha(static_cast<unsigned char>(code[1])) ||
            !std::isalpha(static_cast<unsigned char>(code[2])))
            return {};
        return {static_cast<char>(std::tolower(static_cast<unsigned char>(code[1]))),
                static_cast<char>(std::tolower(static_cast<unsigned char>(code[2])))};
    }

    std::filesystem::path file_;
    E_SubtitleFileFormat format_;
};

}  // namespace

bool AddSubtitleFile(Tav_titleset& titleset, const std::filesystem::path& file) {
    const E_SubtitleFileFormat format = TAbstractSubtitleFile::GetFormatFromExtension(file);
    if (format == SFF_UNKNOWN)
        return false;
    titleset.AddExternalSubtitle(TSubtitleFileEntry(file, format));
    // The styles an SSA file names take their places in the titleset's list
    // (over the user's of the same name), as the project takes them over.
    if (format == SFF_SSA && !titleset.SubtitleFiles().empty())
        if (auto* ssa = dynamic_cast<TSSaSubtitleFile*>(titleset.SubtitleFiles().back().get()))
            titleset.TypeSettings().MergeFrom(ssa->Styles());
    return true;
}

void AddChapterMarks(TAv_input_file& file, double chapter_seconds) {
    if (!(chapter_seconds > 0))
        return;
    const int64_t step = static_cast<int64_t>(chapter_seconds * 90000);
    for (int64_t t = step; MarkFitsTitle(t, file.GetDuration()); t += step)
        file.Chapters().AddGridMark(t);
}

bool AddSourceFiles(Tav_titleset& titleset, std::span<const std::filesystem::path> files,
                    double chapter_seconds) {
    TAv_input_file* previous = nullptr;
    for (const auto& path : files) {
        if (previous != nullptr && AddSubtitleFile(titleset, path))
            continue;
        TFileCluster parts;
        parts.LoadFromFile(path);
        TAv_input_file* file = titleset.AddInputFile(parts, 0, previous, 0, -1);
        if (file == nullptr)
            return false;
        file->ScanStartOffsets();
        AddChapterMarks(*file, chapter_seconds);
        previous = file;
    }
    for (int i = 0; i < titleset.StreamCount(); ++i)
        titleset.Stream(i).discard = false;
    return true;
}

}  // namespace arv
