#pragma once
// MPEG-2 encoding of pictures the program draws itself (menu pages, stills)
// straight into the DVD multiplexer. A drawer callback paints each frame into a
// 32-bit bitmap; the encoder converts it to YUV 4:2:0 at the DVD frame size,
// encodes it through FFmpeg's binding and hands the packets, with their side
// records, to the multiplexer. A subpicture source may add subpicture units.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "conversion/ffmpeg/ffmpeg_headers.h"
#include "conversion/menus/repeated_group.h"
#include "core/dvd_palette.h"
#include "core/file_cluster.h"
#include "core/log_consts.h"
#include "platform/bitmap32.h"

namespace arv {

class TVobuCollection;
class TMenuPageInfo;

// A subpicture unit for one frame; menu units name the page whose buttons they
// highlight.
struct TEncoderSubpicture {
    std::vector<uint8_t> unit;
    const TMenuPageInfo* menu_page = nullptr;
};

class TFFMpeg_encoder : public TLoggingObject {
  public:
    static constexpr int64_t kPartCapacity = 0x3FFF8000;
    // The peak rate of DVD video, for the encoder's buffer model.
    static constexpr int64_t kMaxVideoRate = 9800000;

    using TFrameDrawer =
        std::function<void(TFFMpeg_encoder& sender, int frame, bool& stop, TBitmap32& bitmap)>;
    using TSubpictureSource = std::function<void(TFFMpeg_encoder& sender, int frame,
                                                 std::optional<TEncoderSubpicture>& subpicture)>;
    // Frame width and height, aspect numerator and denominator, frame rate.
    using TVideoFormatEvent =
        std::function<void(int width, int height, int aspect_num, int aspect_den, int rate)>;
    using TPreviewEvent = std::function<void(const AVFrame& picture, int frame)>;
    // Progress x 65536 and a text.
    using TProgressEvent = std::function<void(int progress, const std::string& text)>;

    // With a store, encodes into it and takes its palette; without, makes its own
    // store with palette.
    explicit TFFMpeg_encoder(TVobuCollection* store = nullptr,
                             const TDVDPalette* palette = nullptr);
    ~TFFMpeg_encoder() override;

    // The defaults: PAL, 6 Mbit/s, one audio stream, GOP 12, 2 B frames...
    void Reset();
    // "pal" or "ntsc" in any case; anything else raises "Incorrect video standard set".
    void SetStandard(std::string_view name);
    void SetPalStandard(bool pal);
    bool Pal() const { return pal_; }
    // Also sets the store's 16:9 flag (aspect > 1.5).
    void SetAspect(double aspect);
    double Aspect() const { return aspect_; }
    // Capped at 9,100,000 less the audio streams' bit rates; the cap is the tolerance.
    void SetVideoBitrate(int64_t rate);
    int64_t VideoBitrate() const { return bit_rate_; }
    int64_t BitrateTolerance() const { return bit_rate_tolerance_; }
    void SetFrameCount(int n);
    int FrameCount() const { return frame_count_; }
    double Duration() const { return duration_; }
    void SetSubpictureStreams(int n);
    // The first two letters lower-cased (A..Z only), none when shorter than 2.
    void SetSubpictureLanguage(int index, std::string_view code);
    const std::vector<std::string>& SubpictureLanguages() const { return sub_languages_; }
    // The output file (one part); its folder takes the multiplexer's spill file.
    void SetOutputFile(const std::filesystem::path& file, int64_t capacity = kPartCapacity);

    // The size the drawer paints on (before scaling to the frame).
    int DrawingWidth() const;
    int DrawingHeight() const;
    int FrameWidth() const { return width_; }
    int FrameHeight() const { return height_; }

    // Encodes one sequence of frames as cell number cell (its own VOB id, chapter 1);
    // false when set-up failed or the drawer stopped it.
    [[nodiscard]] bool Encode(int cell);

    // Hands the store to the caller, who then owns it (null when it was the caller's).
    std::unique_ptr<TVobuCollection> DetachStore();
    TVobuCollection& Store() { return *store_; }

    // Options (the encoder's defaults after Reset).
    bool still_mode = false;
    bool square_pixels = false;
    float pixel_scale = 1.0f;
    float drawing_scale = 1.0f;
    int pad_top = 0, pad_bottom = 0, pad_left = 0, pad_right = 0;
    bool intra_only = false;
    bool closed_gop = false;
    int gop_size = 12;
    int fixed_quantizer = 0;
    int b_frames = 2;
    int qmin = 1, qmax = 31;
    int lambda_min = 118, lambda_max = 3658;
    int mb_lambda_min = 118, mb_lambda_max = 3658;
    int max_qdiff = 3;
    float qblur = 0.5f, qcompress = 0.5f;
    std::string rc_equation = "tex^qComp";
    // "start,end,q" texts; q >= 1 a fixed quantizer, else a quality factor of -q/100.
    std::vector<std::string> rc_overrides;
    int buffer_size = 0x1C0000;
    float buffer_aggressivity = 1.0f, initial_complexity = 0;
    float i_quant_factor = -0.8f, i_quant_offset = 0;
    float b_quant_factor = 1.25f, b_quant_offset = 1.25f;
    int intra_quant_bias = 999999, inter_quant_bias = 999999;
    int motion_estimation = 5;
    int intra_dc_precision = 8;
    int top_field_first = -1;
    int mux_packet_size = 2048;
    int mux_rate = 10080000;
    float mux_preload = 0.5f, mux_max_delay = 0.5f;
    int audio_streams = 1;
    int audio_bit_rate = 384000;
    int threads = 1;

    // True when frame would be drawn exactly as the frame before it: the picture
    // already converted is encoded again without drawing.
    using TFrameUnchanged = std::function<bool(int frame)>;

    // A frame on the straight line between two frames of the sequence (a fade):
    // weight/256 of frame to and the rest of frame from. The two are drawn once
    // and the frames between are mixed from their converted pictures.
    struct TFrameMix {
        int from = 0, to = 0, weight = 0;
    };
    using TFrameMixer = std::function<std::optional<TFrameMix>(int frame)>;

    // From this frame to the end of the sequence every frame shows the same
    // picture (-1: none does). Its first whole closed group is encoded once and
    // written again for the groups that follow.
    int still_from = -1;

    TFrameDrawer on_draw_frame;
    TFrameUnchanged frame_unchanged;
    TFrameMixer frame_mix;
    TSubpictureSource on_subpicture;
    TVideoFormatEvent on_video_format;
    TPreviewEvent on_preview;
    TProgressEvent on_progress;

    // Performance counters of the last encoding, in seconds.
    double elapsed_seconds = 0;
    double drawing_seconds = 0;
    // Frames written as a repeated group rather than encoded.
    int repeated_frames = 0;

  private:
    struct Run;
    [[nodiscard]] bool OpenCodec(Run& run, int frame_w, int frame_h, int64_t first_frame);
    [[nodiscard]] std::optional<TRepeatedGroup> PlanRepeatedGroup() const;
    [[nodiscard]] bool EncodeFrames(Run& run, int cell);
    [[nodiscard]] bool DrawAndConvert(Run& run, int frame, bool& stop);
    [[nodiscard]] bool Mix(Run& run, const TFrameMix& mix, bool& stop);

    std::unique_ptr<TVobuCollection> own_store_;
    TVobuCollection* store_ = nullptr;
    bool pal_ = true;
    int width_ = 720, height_ = 576;
    int rate_num_ = 25, rate_den_ = 1;
    double aspect_ = 4.0 / 3.0;
    int64_t bit_rate_ = 6000000;
    int64_t bit_rate_tolerance_ = 0;
    int frame_count_ = 0;
    double duration_ = 0;
    std::vector<std::string> sub_languages_;
    TFileCluster output_;
};

// Encodes one picture (or black) as a one-frame still.
class TStill_Encoder {
  public:
    // The picture to show; none or an empty one gives black.
    const TBitmap32* picture = nullptr;

    // Adds the still to store as its next cell, appended to file_name.
    [[nodiscard]] bool EncodeStill(const std::filesystem::path& file_name, const TBitmap32* picture,
                                   TVobuCollection& store, bool wide, bool pal,
                                   const TLogMessageEvent& on_log = {});
};

}  // namespace arv
