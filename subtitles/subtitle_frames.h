#pragma once
// Timed subtitle frames (one per subtitle event) and the time-ordered list the
// transcoding loop takes subpicture packets from.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/log_consts.h"
#include "subtitles/spu_packet.h"
#include "subtitles/type_setting.h"

namespace arv {

class TAbstractSubtitleFile;
class TDVDPalette;
class TSubtitleMap8;

class TAbstractSubtitleFrame {
  public:
    explicit TAbstractSubtitleFrame(TAbstractSubtitleFile* file) : file_(file) {}
    virtual ~TAbstractSubtitleFrame() = default;

    // Fills the packet with this frame's subpicture unit → its size in bytes
    // (0 when no unit could be made).
    virtual int BuildPacket(TSpuPacket& packet, const TTypeSettingEntry& style) = 0;

    TAbstractSubtitleFile* File() const { return file_; }

    std::string StyleName;
    int64_t Start = 0;     // milliseconds
    int64_t Duration = 0;  // milliseconds
    uint8_t SourceStream = 0;
    uint8_t OutputStream = 0;

  private:
    TAbstractSubtitleFile* file_;
};

// A text subtitle: lines drawn with a style when the packet is built.
class TTextSubtitleFrame : public TAbstractSubtitleFrame {
  public:
    using TAbstractSubtitleFrame::TAbstractSubtitleFrame;

    // Decodes 8-bit lines with the style's code page, once. Under the UTF-8
    // page, a file whose bytes are not UTF-8 is read in the user's ANSI page.
    void DecodeText(const TTypeSettingEntry& style);
    // The frame alone, from its start for its duration.
    int BuildPacket(TSpuPacket& packet, const TTypeSettingEntry& style) override;

    // Draws the lines with the style; characters no font has and text the
    // picture cannot hold are reported (to the file's log, else OnLog).
    std::unique_ptr<TSubtitleMap8> Render(const TTypeSettingEntry& style, TDVDPalette& palette);
    // The palette the frame draws into: its own, its file's, else `fallback`.
    TDVDPalette& DrawingPalette(TDVDPalette& fallback) const;
    // Counts the frame as provided by its file, the first time it is shown.
    void CountShown();
    // Logs to the file's log, else to OnLog.
    void Log(TSeverity severity, std::string_view fmt, FormatArgs args) const;
    void Log(TSeverity severity, std::string_view fmt, std::initializer_list<FormatArg> args) const;

    std::vector<std::string> Lines;
    // True when Lines hold UTF-8 text; false while they hold the file's bytes.
    bool TextIsWide = false;
    // The whole file the 8-bit lines came from is well-formed UTF-8.
    bool BytesAreUtf8 = false;
    // The palette to draw with when the frame has no file (a track inside a video).
    TDVDPalette* Palette = nullptr;
    // The styles of the track inside a video the frame came from, which its
    // style name refers to; none for a file's frame (the titleset's styles).
    std::shared_ptr<TTypeSettingList> TrackStyles;
    // Where a frame without a file reports.
    TLogMessageEvent OnLog;

  private:
    bool shown_ = false;
    bool cut_reported_ = false;
};

// The titleset's subtitle frames in time order, played back as subpicture
// units. Text frames of one output stream that overlap in time are shown
// together: while two or more are due, each unit holds all of them (the later
// ones stacked off the earlier ones), and every frame keeps its own start and
// end.
class TSubtitleFrameList {
  public:
    // A unit shown for less than this (milliseconds) is left out when the
    // next unit of its stream replaces it sooner, so that overlaps of a few
    // milliseconds do not flash.
    static constexpr int64_t kShortestShow = 40;
    // At most this many frames of a stream are on screen at once; one that
    // starts while as many are shown is left out (not counted as provided).
    static constexpr size_t kMaxStacked = 8;

    // Gives the frame its provisional output stream (the index of its file and
    // source stream among those seen so far) and inserts it before the frames
    // that start at the same time or later → its index. During playback a
    // frame due before the cursor goes next.
    int AddFrame(std::unique_ptr<TAbstractSubtitleFrame> frame);
    // The same for a frame whose output stream is already known (a track
    // inside the video, decoded during playback).
    int AddAssignedFrame(std::unique_ptr<TAbstractSubtitleFrame> frame, int outputStream);
    int FindInsertIndex(int64_t start) const;
    int Count() const { return static_cast<int>(frames_.size()); }
    TAbstractSubtitleFrame& GetFrame(int index) { return *frames_.at(static_cast<size_t>(index)); }

    // Every frame of that file and source stream goes to outputStream → how many.
    int AssignStreamNumber(const TAbstractSubtitleFile* file, int sourceStream, int outputStream);
    // Takes out every frame of that file (one that failed to load) → how many.
    int RemoveFramesOf(const TAbstractSubtitleFile* file);
    // Takes out the frames of files that no AssignStreamNumber reached (their
    // streams are left out) → how many.
    int RemoveUnassigned();

    // Starts playback at the first frame, drawing with these styles.
    void Rewind(TTypeSettingList* styles);
    // Time of the next unit in 90 kHz units; INT64_MAX when none is left.
    int64_t GetNextPts() const;
    // Builds the next unit and moves on → its size (0: nothing to show then).
    int BuildNextPacket(TSpuPacket& packet);
    // Frames the playback has not reached yet.
    int FramesLeft() const { return Count() - std::min(cursor_, Count()); }

  private:
    struct Key {
        const TAbstractSubtitleFile* file;
        int stream;
        bool operator==(const Key&) const = default;
    };
    // The text frames of one output stream on screen now.
    struct Showing {
        std::vector<TTextSubtitleFrame*> frames;  // in the order they started
        int64_t unit_end = 0;                     // end of the last unit built
        // Frames that outlast the last unit: another unit is due at its end.
        bool More() const;
    };

    int Insert(std::unique_ptr<TAbstractSubtitleFrame> frame);
    // The stream whose next unit is due first, and when (INT64_MAX: none).
    std::pair<int, int64_t> NextRestack() const;
    // When the stream's next frame starts, if that is before `time`.
    std::optional<int64_t> NextStartBefore(int stream, int64_t time) const;
    static void DropEnded(Showing& showing, int64_t time);
    int BuildUnit(int stream, int64_t time, TSpuPacket& packet);
    TTypeSettingEntry& StyleOf(const TAbstractSubtitleFrame& frame);

    std::vector<std::unique_ptr<TAbstractSubtitleFrame>> frames_;
    std::vector<Key> keys_;
    std::vector<bool> assigned_keys_;
    TTypeSettingList* styles_ = nullptr;
    TTypeSettingList fallback_styles_;
    bool playing_ = false;
    int cursor_ = 0;  // the next frame to start
    std::map<int, Showing> showing_;
};

}  // namespace arv
