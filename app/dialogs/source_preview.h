#pragma once
// The still frames of a source shown in the preview panel: an input opened on
// the source's files, a seek to the second the user chose on the slider and
// the picture decoded there, handed to the preview's picture source.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "conversion/av_input_file.h"
#include "conversion/preview_source.h"
#include "core/file_cluster.h"
#include "core/log_consts.h"

namespace arv::app {

// Where a seek to second `position` of a stream lands, in the stream's own
// time base: the position converted by den/num, after the input's start
// (given in that time base; AV_NOPTS_VALUE counts as 0).
int64_t PreviewSeekTarget(int position, AVRational time_base, int64_t stream_start);

// The planes of a decoded 4:2:0 picture.
TYuvPicture YuvPictureOf(const AVFrame& frame);

// The aspect ratio of a picture as the nearest fraction with terms up to 100.
AVRational PreviewAspect(double display_aspect, int width, int height);

class TSourcePreview : public TLoggingObject {
  public:
    // The English lines the preview logs, for the table that holds them.
    [[nodiscard]] static const std::vector<std::string>& TextsEnglish();

    // Packets read at most for one picture.
    static constexpr int kMaxPackets = 800;
    // Seeks tried, each a step further back, to find a key frame.
    static constexpr int kSeekAttempts = 6;

    // Opens an input on files and its decoders; false (and closed) when
    // either fails.
    bool Open(const TFileCluster& files);
    void Close();
    bool IsOpen() const { return input_.IsOpen(); }
    // True when files begin with the part the open input begins with.
    bool Shows(const TFileCluster& files) const;
    TAv_input_file& Input() { return input_; }

    // Seeks to second `position` (unless seeking was disabled) and hands the
    // picture found there to pin. Returns the picture's time after the
    // input's start, in microseconds, or nullopt when no picture came.
    std::optional<int64_t> ShowFrame(int position, TArvPushPinPreview& pin);

    // A failed seek disables seeking until the program ends.
    bool SeekDisabled() const { return seek_disabled_; }

  private:
    // Leaves the first key frame read after the seek in key (have_key) when
    // one came; false when the input cannot seek.
    bool SeekToKeyBefore(int64_t target, int64_t first, AVPacket& key, bool& have_key);
    std::optional<int64_t> DecodeFrom(int64_t target, AVPacket* key, TArvPushPinPreview& pin);
    static bool Push(const AVFrame& picture, TArvPushPinPreview& pin);

    TAv_input_file input_;
    bool seek_disabled_ = false;
};

}  // namespace arv::app
