#pragma once
// Timed subtitle frames (one per subtitle event) and the time-ordered list the
// transcoding loop takes subpicture packets from.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "subtitles/spu_packet.h"
#include "subtitles/type_setting.h"

namespace arv {

class TAbstractSubtitleFile;
class TDVDPalette;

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
    int BuildPacket(TSpuPacket& packet, const TTypeSettingEntry& style) override;

    std::vector<std::string> Lines;
    // True when Lines hold UTF-8 text; false while they hold the file's bytes.
    bool TextIsWide = false;
    // The whole file the 8-bit lines came from is well-formed UTF-8.
    bool BytesAreUtf8 = false;
    // The palette to draw with when the frame has no file (a track inside a video).
    TDVDPalette* Palette = nullptr;
};

class TSubtitleFrameList {
  public:
    // Gives the frame its provisional output stream (the index of its file and
    // source stream among those seen so far) and inserts it before the frames
    // that start at the same time or later → its index.
    int AddFrame(std::unique_ptr<TAbstractSubtitleFrame> frame);
    int FindInsertIndex(int64_t start) const;
    int Count() const { return static_cast<int>(frames_.size()); }
    TAbstractSubtitleFrame& GetFrame(int index) { return *frames_.at(static_cast<size_t>(index)); }

    // Every frame of that file and source stream goes to outputStream → how many.
    int AssignStreamNumber(const TAbstractSubtitleFile* file, int sourceStream, int outputStream);
    // Takes out every frame of that file (one that failed to load) → how many.
    int RemoveFramesOf(const TAbstractSubtitleFile* file);

    // Starts playback at the first frame, drawing with these styles.
    void Rewind(TTypeSettingList* styles);
    // Start of the current frame in 90 kHz units; INT64_MAX when none is left.
    int64_t GetNextPts() const;
    // Builds the current frame's packet and moves on → its size.
    int BuildNextPacket(TSpuPacket& packet);

  private:
    struct Key {
        const TAbstractSubtitleFile* file;
        int stream;
        bool operator==(const Key&) const = default;
    };
    std::vector<std::unique_ptr<TAbstractSubtitleFrame>> frames_;
    std::vector<Key> keys_;
    TTypeSettingList* styles_ = nullptr;
    int current_ = -1;
};

}  // namespace arv
