#pragma once
// Raw FLAC files: the "fLaC" marker (found after any tag in front of it),
// metadata blocks, then frames. One audio stream for FFmpeg's FLAC decoder,
// delivered as whole frames, each stamped with its first sample's time.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "conversion/decoders/frame_splitter.h"
#include "conversion/ffmpeg/format_registry.h"
#include "core/stream.h"

namespace arv::decoders {

struct TFlacStreamInfo {
    int min_block = 0;
    int max_block = 0;
    int min_frame = 0;  // bytes; 0 when unknown
    int max_frame = 0;
    int sample_rate = 0;
    int channels = 0;
    int bits_per_sample = 0;
    int64_t total_samples = 0;  // 0 when unknown
};

// Reads the 34-byte STREAMINFO body; nothing when it is shorter.
std::optional<TFlacStreamInfo> ParseFlacStreamInfo(std::span<const uint8_t> body);

// The first sample number of the frame whose header starts the data, or -1
// when the bytes are not a frame header that fits the stream.
int64_t CheckFlacFrameHeader(std::span<const uint8_t> data, const TFlacStreamInfo& info);

class TFlacDemuxer : public ffmpeg::TOwnDemuxer {
  public:
    // Raises arv::Exception when the stream holds no FLAC marker or STREAMINFO.
    explicit TFlacDemuxer(std::unique_ptr<TStream> stream);

    std::string FormatName() const override { return "FLAC"; }
    int ReadPacket(AVPacket& packet) override;
    // To the frame that holds the time, found by bisecting the file on the
    // frame headers' sample numbers.
    int Seek(int streamIndex, int64_t timestamp, int flags) override;

    const TFlacStreamInfo& Info() const { return info_; }
    int64_t DataStart() const { return data_start_; }

  private:
    void FindMarker();
    void ReadMetadata();
    bool ReadChunk();
    // The file position and first sample of the first frame header at or after
    // position (within a read); nothing when there is none.
    std::optional<std::pair<int64_t, int64_t>> FrameAtOrAfter(int64_t position);

    std::unique_ptr<TStream> stream_;
    TFlacStreamInfo info_;
    std::vector<uint8_t> extradata_;
    int64_t data_start_ = 0;
    TFrameSplitter splitter_;
    std::vector<TSplitFrame> frames_;
    size_t next_frame_ = 0;
    bool drained_ = false;
};

class TFlacInputFormat : public ffmpeg::TInputFormat {
  public:
    std::string Name() const override { return "FLAC"; }
    std::string LongName() const override { return "Free Lossless Audio Codec"; }
    // 100 for data starting "fLaC", 90 for a name whose extension holds "flac".
    int Probe(const ffmpeg::TProbeData& probe) const override;
    std::unique_ptr<ffmpeg::TDemuxer> Open(std::unique_ptr<TStream> stream,
                                           const std::filesystem::path& path) const override;
};

}  // namespace arv::decoders
