#pragma once
// Soft pulldown: video of a lower frame rate is encoded at its own rate and
// plays as legal 25 or 29.97 fps MPEG-2 by repeating first fields. Each encoded
// picture's headers are rewritten in place: frame-rate code, progressive
// sequence, top-field-first, repeat-first-field, progressive-frame and
// chroma-420-type bits, and the group-of-pictures time code. The object also
// keeps the field clock the transcoding loop stamps its times with.

#include <cstdint>
#include <optional>
#include <span>

namespace arv {

struct TFrameRate {
    int64_t num = 0, den = 1;
};

// The MPEG-2 frame rate at fps, exactly: a frame-rate code's (23.976 within
// 0.01 fps, the others within 0.001), or a code's with the sequence
// extension's factor (n + 1) / (d + 1), n < 4, d < 32 (20 fps: 30 x 2/3),
// within 0.001 fps. None when no MPEG-2 rate is that near: an MPEG-2 encoder
// cannot run at it.
std::optional<TFrameRate> Mpeg2FrameRate(double fps);

struct TGopTimeCode {
    int hours = 0, minutes = 0, seconds = 0, pictures = 0;
    bool drop_frame = false;
};

class TPulldown {
  public:
    // Raises arv::Exception when the target is not a legal MPEG-2 rate, the
    // source no MPEG-2 frame rate, or the ratio is outside 1..1.5.
    TPulldown(double target, double source);

    // Called on the first encoded picture with its top-field-first (bit 0);
    // clears the counters. Returns true.
    bool BuildPattern(uint8_t topFieldFirst);
    // Rewrites one encoded picture in place and advances the counters. True
    // when its picture coding extension was found and rewritten.
    bool RewritePulldownFlags(std::span<uint8_t> payload);

    // Pattern entry of a source picture in display order: bit 0 repeat first
    // field, bit 1 top field first. Computed on demand, for any index.
    uint8_t PatternEntry(int64_t index) const;
    // Fields shown by the pictures [first, first + count) in display order.
    int64_t FieldsOf(int64_t first, int64_t count) const;

    int64_t TotalFields() const { return total_fields_; }
    int FieldsOfPicture() const { return picture_fields_; }
    int64_t FieldsBeforePicture() const { return fields_before_; }
    int FrameDuration90k() const { return frame_duration_; }
    int FrameRateCode() const { return frame_rate_code_; }
    int TimeCodeRate() const { return time_code_rate_; }
    bool DropFrame() const { return drop_frame_ != 0; }
    // The scaled numerators the pattern is built from.
    int64_t TargetNumerator() const { return target_num_; }
    int64_t SourceNumerator() const { return source_num_; }

    // Time code of a group of pictures that starts after totalFields fields.
    static TGopTimeCode GopTimeCode(int64_t totalFields, int rate, bool dropFrame);

  private:
    int64_t RepeatsBefore(int64_t index) const;
    bool RewriteGop(std::span<uint8_t> p);
    bool RewritePictureExtension(std::span<uint8_t> p);

    int64_t target_num_ = 0, target_den_ = 1, source_num_ = 0, source_den_ = 1;
    double target_ = 0, source_ = 0;
    int frame_rate_code_ = 0;
    int time_code_rate_ = 0;
    uint8_t drop_frame_ = 0;
    int frame_duration_ = 0;

    int64_t pictures_before_group_ = 0;
    int64_t pictures_in_group_ = 0;
    int temporal_reference_ = 0;
    int64_t display_index_ = 0;
    int picture_fields_ = 2;
    int64_t fields_before_ = 0;
    int64_t total_fields_ = 0;
    int64_t group_fields_ = 0;
    TGopTimeCode time_code_;
    bool initialised_ = false;
    uint8_t top_field_first_ = 0;
};

}  // namespace arv
