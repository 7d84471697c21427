// What an input stream says of itself: its codec description, language tag
// and role.

#include "conversion/stream_description.h"

#include <array>

#include "conversion/ffmpeg/av_base.h"
#include "conversion/ffmpeg/ffmpeg_api.h"

namespace arv {

using ffmpeg::Av;

std::string DescribeStream(const AVStream& stream) {
    // The description is made from a codec context, as the library's own
    // stream dumps do.
    ffmpeg::CodecContextPtr context(Av().avcodec_alloc_context3(nullptr));
    if (!context || Av().avcodec_parameters_to_context(context.get(), stream.codecpar) < 0)
        return {};
    std::array<char, 1024> text{};
    Av().avcodec_string(text.data(), static_cast<int>(text.size()), context.get(), 0);
    text.back() = '\0';
    return text.data();
}

std::string StreamLanguageTag(const AVStream& stream) {
    const AVDictionaryEntry* tag = Av().av_dict_get(stream.metadata, "language", nullptr, 0);
    return tag != nullptr && tag->value != nullptr ? tag->value : "";
}

int StreamRole(const AVStream& stream) {
    constexpr int kRoles = AV_DISPOSITION_COMMENT | AV_DISPOSITION_HEARING_IMPAIRED |
                           AV_DISPOSITION_VISUAL_IMPAIRED | AV_DISPOSITION_CLEAN_EFFECTS |
                           AV_DISPOSITION_DESCRIPTIONS;
    return stream.disposition & kRoles;
}

}  // namespace arv
