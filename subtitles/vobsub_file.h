#pragma once
// VobSub subtitles: a text index (.idx) with the settings, the palette, the
// streams ("id" lines) and per stream the time and .sub position of each
// subpicture; the .sub file is a program stream whose private-stream packs hold
// ready-made subpicture units, which are handed on as they are.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "core/stream.h"
#include "subtitles/subtitle_file.h"

namespace arv {

// The 16 colours of an .idx "palette" value (rrggbb, comma-separated; missing
// ones black), opaque.
std::array<TSttColor, 16> ParseIdxPalette(std::string_view value);
// The palette line of an .idx header text, as DVD subtitle tracks of Matroska
// files carry it in their codec data; none when it has no such line.
std::optional<std::array<TSttColor, 16>> IdxHeaderPalette(std::string_view header);

class TSubIdxSubtitleFrame : public TAbstractSubtitleFrame {
  public:
    using TAbstractSubtitleFrame::TAbstractSubtitleFrame;
    // The stored unit, borrowed by the packet; re-laid (and then owned) when the
    // index's frame height and the style's lie on different sides of 480 lines.
    int BuildPacket(TSpuPacket& packet, const TTypeSettingEntry& style) override;

    int64_t Position = 0;  // of its first pack in the .sub file
    std::vector<uint8_t> Unit;
};

class TSubIdxSubtitleFile : public TAbstractSubtitleFile {
  public:
    TSubIdxSubtitleFile() { format_ = SFF_SUBIDX; }

    // The name with its extension changed to ".idx", then to ".sub".
    void SetFileName(const std::filesystem::path& name) override;
    void Clear() override;
    bool Load() override;
    // Also loads the index's 16 colours into the palette when it had them.
    void SetPalette(TDVDPalette* palette) override;

    int32_t Width() const { return width_; }
    int32_t Height() const { return height_; }
    bool PaletteRead() const { return palette_read_; }
    const std::array<TSttColor, 16>& IdxPalette() const { return idx_palette_; }

    // The unit whose first pack starts at position, gathered from the packs of
    // its own substream; nullopt for a damaged or truncated unit.
    static std::optional<std::vector<uint8_t>> ReadUnit(TStream& sub, int64_t position);
    // "hh:mm:ss:ms" (or a plain number) → milliseconds.
    static int64_t ReadIdxTime(std::string_view value);

  private:
    void ReadLine(std::string_view line, TStream* sub);

    int32_t width_ = 0;
    int32_t height_ = 0;
    std::array<TSttColor, 16> idx_palette_{};
    bool palette_read_ = false;
    int current_stream_ = 0;
    // Read and kept; they do not change the output.
    std::string org_, scale_, align_, time_offset_, forced_subs_, custom_colors_;
    int32_t alpha_ = 255;
    bool smooth_ = true;
    int32_t fade_in_ = 50, fade_out_ = 50;
    int32_t lang_index_ = 0;
};

}  // namespace arv
