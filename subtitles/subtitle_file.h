#pragma once
// The common base of the subtitle file readers (SRT, SSA, VobSub): file names,
// up to 32 source streams with their per-stream choices, frame counting and
// the hand-over of frames to a frame list.

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/dvd_palette.h"
#include "core/log_consts.h"
#include "subtitles/line_reader.h"
#include "subtitles/subtitle_frames.h"

namespace arv {

enum class E_SubtitleFileFormat : uint8_t {
    SFF_UNKNOWN = 0,
    SFF_SRT = 1,
    SFF_SUBIDX = 2,
    SFF_SSA = 3,
};
using enum E_SubtitleFileFormat;

inline constexpr int kMaxSubtitleStreams = 32;

class TAbstractSubtitleFile : public TLoggingObject {
  public:
    TAbstractSubtitleFile() = default;
    ~TAbstractSubtitleFile() override = default;

    virtual void SetFileName(const std::filesystem::path& name);
    virtual void Clear();
    // Reads the file: adds frames to the attached frame list, or only counts them.
    virtual bool Load() = 0;
    virtual void SetPalette(TDVDPalette* palette) { palette_ = palette; }
    virtual bool FillFrames(TSubtitleFrameList* frameList);

    // The reader for the file's extension, after a counting load; none for an
    // unknown extension or a file without frames.
    static std::unique_ptr<TAbstractSubtitleFile> CreateFromFile(
        const std::filesystem::path& name, const TLogMessageEvent& on_log = {});
    static E_SubtitleFileFormat GetFormatFromExtension(const std::filesystem::path& name);

    E_SubtitleFileFormat Format() const { return format_; }
    bool AllFilesPresent() const;
    bool UsesFile(const std::filesystem::path& name) const;
    std::filesystem::path GetFileName() const;
    const std::vector<std::filesystem::path>& FileNames() const { return file_names_; }

    bool GetStreamDiscard(int i) const { return discard_[Index(i)]; }
    void SetStreamDiscard(int i, bool v) { discard_[Index(i)] = v; }
    std::string GetStreamLanguage(int i) const { return language_[Index(i)]; }
    void SetStreamLanguage(int i, std::string_view v);
    int64_t GetStreamDelay(int i) const { return delay_[Index(i)]; }
    void SetStreamDelay(int i, int64_t v) { delay_[Index(i)] = v; }
    const std::string& GetStreamStyle(int i) const { return style_[Index(i)]; }
    void SetStreamStyle(int i, std::string v) { style_[Index(i)] = std::move(v); }
    uint32_t GetStreamFrameCount(int i) const { return frame_count_[Index(i)]; }
    bool StreamHasFrames(int i) const { return GetStreamFrameCount(i) > 0; }

    uint32_t GetTotalFrameCount() const;
    // Frames of the streams that are kept (active).
    uint32_t GetActiveFrameCount() const;
    bool HasFrames() const { return GetTotalFrameCount() > 0; }
    int GetActiveStreamCount() const;
    int GetActiveStreamIndex(int n) const;
    std::string GetActiveStreamLanguage(int n) const;

    uint32_t ErrorCount() const { return error_count_; }
    uint32_t ProvidedCount() const { return provided_count_; }
    void CountProvided() { ++provided_count_; }
    // Logs each character that no installed font has, once per file.
    void ReportMissingCharacters(const std::set<char32_t>& characters);
    TDVDPalette* Palette() const { return palette_; }
    TSubtitleFrameList* FrameList() const { return frame_list_; }

  protected:
    // Stream numbers are taken modulo 32, so no index leaves the tables.
    static size_t Index(int i) { return static_cast<size_t>(i) & (kMaxSubtitleStreams - 1); }
    void ZeroFrameCounts() { frame_count_.fill(0); }
    void CountFrame(int stream) { ++frame_count_[Index(stream)]; }
    // Says which file is missing or empty and answers false when one is.
    bool CheckFilesPresent();
    // The lines of the first file; nullopt when it cannot be read, after logging
    // the reason with the reader's message (a format with one %s).
    std::optional<TTextLines> ReadFirstFile(std::string_view message);

    E_SubtitleFileFormat format_ = SFF_UNKNOWN;
    std::vector<std::filesystem::path> file_names_;
    TSubtitleFrameList* frame_list_ = nullptr;
    TDVDPalette* palette_ = nullptr;
    uint32_t provided_count_ = 0;
    uint32_t error_count_ = 0;

  private:
    std::array<bool, kMaxSubtitleStreams> discard_{};
    std::array<std::string, kMaxSubtitleStreams> language_{};
    std::array<int64_t, kMaxSubtitleStreams> delay_{};
    std::array<std::string, kMaxSubtitleStreams> style_{};
    std::array<uint32_t, kMaxSubtitleStreams> frame_count_{};
    std::set<char32_t> reported_missing_;
};

// A titleset's subtitle files.
using TSubtitleFileList = std::vector<std::unique_ptr<TAbstractSubtitleFile>>;

}  // namespace arv
