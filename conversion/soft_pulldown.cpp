// Soft pulldown: picture headers rewritten so a lower rate plays as legal MPEG-2.

#include "conversion/soft_pulldown.h"

#include <cmath>
#include <cstdlib>
#include <numeric>

#include "core/format.h"
#include "core/stream.h"

namespace arv {
namespace {

struct TRateRow {
    double fps;
    double tolerance;
    int code;
    int time_code_rate;
    uint8_t drop_frame;
    int64_t num, den;
};

constexpr TRateRow kTargetRates[] = {
    {23.976, 0.01, 1, 24, 0x80, 24000, 1001},
    {24, 0.001, 2, 24, 0, 24, 1},
    {25, 0.001, 3, 25, 0, 25, 1},
    {29.97, 0.001, 4, 30, 0x80, 30000, 1001},
    {30, 0.001, 5, 30, 0, 30, 1},
    {50, 0.001, 6, 50, 0, 50, 1},
    {59.94, 0.001, 7, 60, 0, 60000, 1001},
    {60, 0.001, 8, 60, 0, 60, 1},
};

// Rates with the sequence extension's factor lie this near (fps).
constexpr double kExtendedRateTolerance = 0.001;

const TRateRow* FindRate(double fps) {
    for (const auto& row : kTargetRates)
        if (std::fabs(fps - row.fps) < row.tolerance)
            return &row;
    return nullptr;
}

}  // namespace

std::optional<TFrameRate> Mpeg2FrameRate(double fps) {
    if (const TRateRow* row = FindRate(fps))
        return TFrameRate{row->num, row->den};
    // The encoder marks the factor in the sequence extension; the rewritten
    // headers clear it, as the pictures' repeated fields make up the rate.
    std::optional<TFrameRate> best;
    double nearest = kExtendedRateTolerance;
    for (const auto& row : kTargetRates)
        for (int64_t n = 1; n <= 4; ++n)
            for (int64_t d = 1; d <= 32; ++d) {
                const double rate =
                    static_cast<double>(row.num * n) / static_cast<double>(row.den * d);
                if (std::fabs(rate - fps) < nearest) {
                    nearest = std::fabs(rate - fps);
                    const int64_t g = std::gcd(row.num * n, row.den * d);
                    best = TFrameRate{row.num * n / g, row.den * d / g};
                }
            }
    return best;
}

TPulldown::TPulldown(double target, double source) : target_(target), source_(source) {
    const TRateRow* t = FindRate(target);
    if (t == nullptr)
        throw Exception(Format("Target rate (%.3f fps) is not a legal MPEG2 rate.", {target}));
    const std::optional<TFrameRate> s = Mpeg2FrameRate(source);
    if (!s)
        throw Exception(Format("Source rate (%.3f fps) is not an MPEG2 frame rate.", {source}));
    frame_rate_code_ = t->code;
    time_code_rate_ = t->time_code_rate;
    drop_frame_ = t->drop_frame;
    target_num_ = t->num;
    target_den_ = t->den;
    source_num_ = s->num;
    source_den_ = s->den;
    frame_duration_ = static_cast<int>(90000 * target_den_ / target_num_);

    // One denominator, and even numerators so that half the source is exact.
    if (target_den_ != source_den_) {
        if (target_den_ == 1) {
            target_num_ *= source_den_;
            target_den_ = source_den_;
        } else if (source_den_ == 1) {
            source_num_ *= target_den_;
            source_den_ = target_den_;
        } else {
            int64_t td = target_den_;
            target_num_ *= source_den_;
            target_den_ *= source_den_;
            source_num_ *= td;
            source_den_ *= td;
        }
    }
    if (target_num_ % 2 != 0 || source_num_ % 2 != 0) {
        target_num_ *= 2;
        target_den_ *= 2;
        source_num_ *= 2;
        source_den_ *= 2;
    }
    // At most one field is repeated per picture: the ratio lies in 1..1.5.
    if (target_num_ < source_num_)
        throw Exception(
            Format("Target/Source rate (%.3f / %.3f ) must not be < 1.0.", {target, source}));
    if ((target_num_ - source_num_) * 2 > source_num_)
        throw Exception(
            Format("Target/Source rate (%.3f / %.3f ) must not be > 1.5.", {target, source}));
}

bool TPulldown::BuildPattern(uint8_t topFieldFirst) {
    top_field_first_ = topFieldFirst & 1;
    pictures_before_group_ = pictures_in_group_ = 0;
    temporal_reference_ = 0;
    display_index_ = 0;
    picture_fields_ = 2;
    fields_before_ = total_fields_ = group_fields_ = 0;
    time_code_ = {};
    initialised_ = true;
    return true;
}

// Repeated pictures among the first index pictures. An accumulator starting at
// S/2 grows by 2(T - S) per picture and gives back S per repeat; as it never
// grows by more than S, the count has this closed form.
int64_t TPulldown::RepeatsBefore(int64_t index) const {
    const __int128 s = source_num_;
    const __int128 step = 2 * static_cast<__int128>(target_num_ - source_num_);
    return static_cast<int64_t>((s / 2 + step * index) / s);
}

uint8_t TPulldown::PatternEntry(int64_t index) const {
    int64_t before = RepeatsBefore(index);
    uint8_t repeat = static_cast<uint8_t>(RepeatsBefore(index + 1) - before);
    // Each repeat shifts the field parity of the pictures after it.
    uint8_t top = static_cast<uint8_t>(top_field_first_ ^ (before & 1));
    return static_cast<uint8_t>(repeat | (top << 1));
}

int64_t TPulldown::FieldsOf(int64_t first, int64_t count) const {
    return 2 * count + RepeatsBefore(first + count) - RepeatsBefore(first);
}

TGopTimeCode TPulldown::GopTimeCode(int64_t totalFields, int rate, bool dropFrame) {
    int64_t f = totalFields / 2;
    if (dropFrame)
        f = f + 18 * (f / 17982) + 2 * ((f % 17982 - 2) / 1798);
    TGopTimeCode tc;
    tc.pictures = static_cast<int>(f % rate);
    tc.seconds = static_cast<int>(f / rate % 60);
    tc.minutes = static_cast<int>(f / rate / 60 % 60);
    tc.hours = static_cast<int>(f / rate / 3600 % 24);
    tc.drop_frame = dropFrame;
    return tc;
}

// p starts at the byte after the GOP start code.
bool TPulldown::RewriteGop(std::span<uint8_t> p) {
    if (p.size() < 5)
        return false;
    pictures_before_group_ += pictures_in_group_;
    pictures_in_group_ = 0;
    group_fields_ = 0;
    time_code_ = GopTimeCode(total_fields_, time_code_rate_, drop_frame_ != 0);
    const auto& tc = time_code_;
    p[1] = static_cast<uint8_t>(drop_frame_ | tc.hours << 2 | tc.minutes >> 4);
    p[2] = static_cast<uint8_t>((tc.minutes & 0x0F) << 4 | 0x08 | tc.seconds >> 3);
    p[3] = static_cast<uint8_t>((tc.seconds & 0x07) << 5 | tc.pictures >> 1);
    p[4] = static_cast<uint8_t>((tc.pictures & 1) << 7 | (p[4] & 0x60));
    return true;
}

// p starts at the byte after the extension start code.
bool TPulldown::RewritePictureExtension(std::span<uint8_t> p) {
    if (p.size() < 6)
        return false;
    uint8_t entry = PatternEntry(display_index_);
    uint8_t repeat = entry & 1;
    uint8_t top = (entry >> 1) & 1;
    // A progressive 4:2:0 frame must also say chroma_420_type = 1.
    p[4] = static_cast<uint8_t>((p[4] & ~0x83) | top << 7 | repeat << 1 | 0x01);
    p[5] |= 0x80;  // progressive_frame
    picture_fields_ = 2 + repeat;
    total_fields_ += picture_fields_;
    group_fields_ += picture_fields_;
    fields_before_ = FieldsOf(display_index_ - temporal_reference_, temporal_reference_);
    return true;
}

bool TPulldown::RewritePulldownFlags(std::span<uint8_t> payload) {
    if (!initialised_)
        return false;
    const size_t n = payload.size();
    int state = 0;
    for (size_t i = 0; i < n; ++i) {
        uint8_t b = payload[i];
        if (state < 2) {
            state = b == 0 ? state + 1 : 0;
            continue;
        }
        if (b == 0)
            continue;  // still two zeros before
        state = 0;
        if (b != 1 || i + 1 >= n)
            continue;
        const size_t at = i + 1;  // the start code's value
        std::span<uint8_t> p = payload.subspan(at);
        switch (p[0]) {
            case 0x00:  // picture
                if (p.size() < 3)
                    return false;
                temporal_reference_ = p[1] * 4 + (p[2] >> 6);
                display_index_ = pictures_before_group_ + temporal_reference_;
                ++pictures_in_group_;
                break;
            case 0xB3:  // sequence header
                if (p.size() < 5)
                    return false;
                p[4] = static_cast<uint8_t>((p[4] & 0xF0) | frame_rate_code_);
                break;
            case 0xB5:  // extension
                if (p.size() < 2)
                    return false;
                if ((p[1] >> 4) == 0x8)
                    return RewritePictureExtension(p);
                if ((p[1] >> 4) == 0x1) {
                    if (p.size() < 7)
                        return false;
                    p[2] &= static_cast<uint8_t>(~0x08);  // progressive_sequence
                    p[6] &= 0x80;  // no frame-rate extension: the code alone sets the rate
                }
                break;
            case 0xB8:  // group of pictures
                if (!RewriteGop(p))
                    return false;
                break;
            default:
                break;
        }
        i = at;
    }
    return false;
}

}  // namespace arv
