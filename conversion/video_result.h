#pragma once
// What the video workers of a titleset hand back to the conversion thread, in
// order: encoded pictures, previews, packets that did not decode, and the
// failure that ended the work; an empty one tells of progress.

#include <atomic>
#include <optional>

#include "conversion/dvd_frame_fit.h"
#include "conversion/ffmpeg/av_base.h"

namespace arv {

// The shape a stream's pictures are shown at from a picture of the title on
// (its index), and the pads that keep it.
struct TShapeNote {
    int64_t first_index = 0;
    double shape = 0;
    TPads pads;
    int file_index = 0, source_index = 0;
};

struct TVideoResult {
    enum class Failure { None, Picture, Scaler, Encoder, Decoder };
    ffmpeg::PacketPtr packet;
    ffmpeg::FramePtr preview;
    Failure failure = Failure::None;
    int error = 0;                            // the encoder's error code
    int source_width = 0, source_height = 0;  // of the picture the scaler refused
    // A coded picture that did not decode (the work goes on), or the decoder
    // that did not open: its input file and stream there.
    bool decode_error = false;
    int file_index = 0, source_index = 0;
    // The pictures after it keep another shape (the first of a span says its own).
    std::optional<TShapeNote> shape;

    // The failure of a picture that could not be fitted into the DVD frame.
    static TVideoResult FitFailed(TFitFailure failure, const AVFrame& source) {
        if (failure == TFitFailure::Scaler)
            return {.failure = Failure::Scaler,
                    .source_width = source.width,
                    .source_height = source.height};
        return {.failure = Failure::Picture};
    }
};

// Previews wait among the results one at a time: the preview panel shows only
// the latest it can, and each one waiting holds a DVD picture of the pool.
class TPreviewSlot {
  public:
    // True when a preview may go to the results now; it is then the one waiting.
    [[nodiscard]] bool Claim() { return !waiting_.exchange(true, std::memory_order_acq_rel); }
    // The result was taken: a preview in it no longer waits.
    std::optional<TVideoResult> Taken(std::optional<TVideoResult> result) {
        if (result && result->preview)
            waiting_.store(false, std::memory_order_release);
        return result;
    }

  private:
    std::atomic<bool> waiting_{false};
};

}  // namespace arv
