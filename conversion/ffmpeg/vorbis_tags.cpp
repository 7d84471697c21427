// Vorbis stream information and comments of an Ogg file.

#include "conversion/ffmpeg/vorbis_tags.h"

#include "conversion/ffmpeg/ffmpeg_api.h"

namespace arv::ffmpeg {
namespace {

// An empty key with AV_DICT_IGNORE_SUFFIX matches every entry, so the loop visits the whole
// dictionary in its stored order.
void AppendDictionary(const AVDictionary* dict,
                      std::vector<std::pair<std::string, std::string>>& out) {
    const AVDictionaryEntry* entry = nullptr;
    while ((entry = Av().av_dict_get(dict, "", entry, AV_DICT_IGNORE_SUFFIX)) != nullptr) {
        std::pair<std::string, std::string> item(entry->key, entry->value);
        // Only an exact (key, value) pair already present is skipped, so the stream and container
        // levels can repeat a field with different values; a null dictionary yields no entries.
        bool seen = false;
        for (const auto& known : out)
            seen = seen || known == item;
        if (!seen)
            out.push_back(std::move(item));
    }
}

}  // namespace

void TVorbisTags::Open(std::unique_ptr<TStream> stream, const std::string& name) {
    // Closing first means a failed open leaves the object closed; on the throw below, the demuxer
    // is destroyed when it leaves scope.
    Close();
    auto demuxer = std::make_unique<TFFmpegDemuxer>(std::move(stream), name);
    AVFormatContext* context = demuxer->Context();
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        if (context->streams[i]->codecpar->codec_id == AV_CODEC_ID_VORBIS) {
            // stream_ points into the demuxer's context and is only valid while demuxer_ owns it;
            // IsOpen looks at demuxer_ alone.
            stream_ = context->streams[i];
            demuxer_ = std::move(demuxer);
            return;
        }
    }
    throw Exception(name + ": no Vorbis stream");
}

TVorbisInfo TVorbisTags::Info() const {
    TVorbisInfo info;
    if (!IsOpen())
        return info;
    const AVCodecParameters* par = stream_->codecpar;
    info.channels = par->ch_layout.nb_channels;
    info.sample_rate = par->sample_rate;
    info.bit_rate = par->bit_rate;
    AVFormatContext* context = demuxer_->Context();
    // The stream's duration is in its own time base, for example 441000 at 1/44100 giving 10 s;
    // the container's duration is in AV_TIME_BASE units.
    if (stream_->duration != AV_NOPTS_VALUE)
        info.duration = stream_->duration * av_q2d(stream_->time_base);
    else if (context->duration != AV_NOPTS_VALUE)
        info.duration = static_cast<double>(context->duration) / AV_TIME_BASE;
    return info;
}

std::vector<std::pair<std::string, std::string>> TVorbisTags::Comments() const {
    std::vector<std::pair<std::string, std::string>> comments;
    if (!IsOpen())
        return comments;
    // Ogg keeps the comment header on the stream; some files also carry
    // container-level tags.
    AppendDictionary(stream_->metadata, comments);
    AppendDictionary(demuxer_->Context()->metadata, comments);
    return comments;
}

}  // namespace arv::ffmpeg
