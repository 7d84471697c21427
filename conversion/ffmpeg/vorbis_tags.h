#pragma once
// Vorbis stream information and comments of an Ogg file, read through
// libavformat's metadata.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "conversion/ffmpeg/av_demuxer.h"

namespace arv::ffmpeg {

struct TVorbisInfo {
    int channels = 0;
    int sample_rate = 0;
    int64_t bit_rate = 0;  // nominal, bits per second; 0 when unknown
    double duration = 0;   // seconds; 0 when unknown
};

class TVorbisTags {
  public:
    // Opens the file's first Vorbis stream. Raises arv::Exception when the input
    // cannot be read or has no Vorbis stream.
    void Open(std::unique_ptr<TStream> stream, const std::string& name);
    bool IsOpen() const { return demuxer_ != nullptr; }
    TVorbisInfo Info() const;
    // Comments as (field name, value) in file order; field names as stored.
    std::vector<std::pair<std::string, std::string>> Comments() const;
    void Close() { demuxer_.reset(); }

  private:
    std::unique_ptr<TFFmpegDemuxer> demuxer_;
    AVStream* stream_ = nullptr;
};

}  // namespace arv::ffmpeg
