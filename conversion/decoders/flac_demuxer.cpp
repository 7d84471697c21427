// Raw FLAC files read as one audio stream of whole frames.

#include "conversion/decoders/flac_demuxer.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <optional>
#include <utility>

#include "conversion/ffmpeg/av_log_bridge.h"
#include "conversion/ffmpeg/ffmpeg_api.h"
#include "core/byte_order.h"

namespace arv::decoders {

using ffmpeg::Av;

namespace {

constexpr uint8_t kMarker[4] = {'f', 'L', 'a', 'C'};
constexpr size_t kStreamInfoSize = 34;
// Read size when STREAMINFO does not know the largest frame.
constexpr size_t kDefaultChunk = 65536;
constexpr AVRational kMicroseconds = {1, 1000000};

uint32_t Load24(const uint8_t* p) {
    return (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
}

// The frame or sample number coded like UTF-8 stretched to 36 bits; -1 when
// the first byte cannot start one or the bytes run out.
int64_t ReadCodedNumber(std::span<const uint8_t> data) {
    if (data.empty())
        return -1;
    const uint8_t first = data[0];
    if (first < 0x80)
        return first;
    // The count of leading ones is the byte length: 0xC3 0x85 has two, so 0xC3 keeps its low five
    // bits, 3, and the next byte adds six, giving 3 × 64 + 5 = 197.
    int ones = 0;
    while (ones < 8 && (first & (0x80 >> ones)) != 0)
        ++ones;
    // A single leading one marks a continuation byte and cannot start a number; each later byte
    // must be of the form 10xxxxxx.
    if (ones < 2 || ones > 7 || data.size() < static_cast<size_t>(ones))
        return -1;
    int64_t value = first & (0x7F >> ones);
    for (int i = 1; i < ones; ++i) {
        if ((data[static_cast<size_t>(i)] & 0xC0) != 0x80)
            return -1;
        value = (value << 6) | (data[static_cast<size_t>(i)] & 0x3F);
    }
    return value;
}

}  // namespace

std::optional<TFlacStreamInfo> ParseFlacStreamInfo(std::span<const uint8_t> body) {
    if (body.size() < kStreamInfoSize)
        return std::nullopt;
    TFlacStreamInfo info;
    // STREAMINFO order: 16-bit block sizes, 24-bit frame sizes, then 20 bits of rate, 3 of
    // channels minus one, 5 of sample bits minus one, and the 36-bit sample count whose top 4 bits
    // end this word.
    info.min_block = GetBE16(&body[0]);
    info.max_block = GetBE16(&body[2]);
    info.min_frame = static_cast<int>(Load24(&body[4]));
    info.max_frame = static_cast<int>(Load24(&body[7]));
    const uint32_t word = GetBE32(&body[10]);
    info.sample_rate = static_cast<int>(word >> 12);
    info.channels = static_cast<int>((word >> 9) & 7) + 1;
    info.bits_per_sample = static_cast<int>((word >> 4) & 31) + 1;
    info.total_samples = (int64_t{word & 15} << 32) | GetBE32(&body[14]);
    return info;
}

int64_t CheckFlacFrameHeader(std::span<const uint8_t> d, const TFlacStreamInfo& info) {
    // Beyond the sync bytes, each field the header states must agree with STREAMINFO, so bytes
    // that only look like a sync must also match the stream.
    if (d.size() < 5 || d[0] != 0xFF || d[1] != 0xF8 || (d[3] & 1) != 0)
        return -1;
    // Block size code 0 is reserved; 6 and 7 put the size after the number.
    const int sizeCode = d[2] >> 4;
    int block = 0;
    if (sizeCode == 0)
        return -1;
    // Codes 2..5 give 576 to 4608 and 8..15 give 256 to 32768; with 6 or 7 block stays 0 and the
    // size check is skipped.
    if (sizeCode == 1)
        block = 192;
    else if (sizeCode <= 5)
        block = 576 << (sizeCode - 2);
    else if (sizeCode >= 8)
        block = 256 << (sizeCode - 8);
    if (block != 0 && (block < info.min_block || block > info.max_block))
        return -1;
    static constexpr std::array<int, 16> kRates = {
        0, -1, -1, -1, 8000, 16000, 22050, 24000, 32000, 44100, 48000, 96000, 0, 0, 0, -1};
    const int rateCode = d[2] & 15;
    const int rate = kRates[static_cast<size_t>(rateCode)];
    // Code 0 means STREAMINFO's rate; 12 to 14 put the rate after the number.
    if (rate < 0 || (rate > 0 && rate != info.sample_rate))
        return -1;
    const int channelCode = d[3] >> 4;
    // Codes 0..7 state channels minus one; 8..10 are stereo modes, accepted only for a two-channel
    // stream; the rest are refused.
    if (channelCode <= 7) {
        if (channelCode + 1 != info.channels)
            return -1;
    } else if (channelCode <= 10) {
        if (info.channels != 2)
            return -1;
    } else {
        return -1;
    }
    static constexpr std::array<int, 8> kSampleSizes = {0, 8, 12, -1, 16, 20, 24, -1};
    const int bits = kSampleSizes[static_cast<size_t>((d[3] >> 1) & 7)];
    if (bits < 0 || (bits > 0 && bits != info.bits_per_sample))
        return -1;
    const int64_t number = ReadCodedNumber(d.subspan(4));
    if (number < 0)
        return -1;
    // With a fixed block size the number counts frames: frame 10 of 4096-sample blocks starts at
    // sample 40960; otherwise it is already a sample number.
    const int64_t sample = info.min_block == info.max_block ? number * info.max_block : number;
    // A stream of unknown length has no last sample to compare with.
    if (info.total_samples > 0 && sample >= info.total_samples)
        return -1;
    return sample;
}

// ---- demuxer ----

TFlacDemuxer::TFlacDemuxer(std::unique_ptr<TStream> stream)
    : stream_(std::move(stream)),
      splitter_(ffmpeg::TFormatRegistry::Instance().OpenParser(AV_CODEC_ID_FLAC)) {
    // The marker search leaves the stream at the first metadata block, and the metadata fills
    // info_, extradata_ and data_start_ that the setup below reads.
    FindMarker();
    ReadMetadata();
    AVStream* s = AddStream(AVMEDIA_TYPE_AUDIO, AV_CODEC_ID_FLAC, kMicroseconds);
    AVCodecParameters& par = *s->codecpar;
    par.sample_rate = info_.sample_rate;
    Av().av_channel_layout_default(&par.ch_layout, info_.channels);
    par.bits_per_raw_sample = info_.bits_per_sample;
    if (info_.min_block == info_.max_block)
        par.frame_size = info_.max_block;
    // The decoder reads the stream's parameters from the STREAMINFO body.
    par.extradata =
        static_cast<uint8_t*>(Av().av_mallocz(extradata_.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    // av_mallocz zeroes the buffer, so the padding past extradata is zero.
    if (par.extradata == nullptr)
        throw EOutOfMemory();
    std::memcpy(par.extradata, extradata_.data(), extradata_.size());
    par.extradata_size = static_cast<int>(extradata_.size());
    // The duration needs a nonzero sample count: 441000 samples at 44100 Hz give 10,000,000
    // microseconds.
    if (info_.total_samples > 0 && info_.sample_rate > 0) {
        s->duration = Av().av_rescale_q(info_.total_samples, {1, info_.sample_rate}, kMicroseconds);
        Context()->duration = s->duration;
    }
    stream_->Seek(data_start_, SeekOrigin::Begin);
}

void TFlacDemuxer::FindMarker() {
    // Anything may come first (an ID3 tag): the marker is looked for byte by byte.
    std::array<uint8_t, 4096> buffer{};
    // last carries over between reads, so a marker split across two reads is still found; the
    // position check waits until four bytes have been seen.
    uint32_t last = 0;
    int64_t position = 0;
    while (true) {
        const size_t got = stream_->Read(buffer);
        if (got == 0)
            throw Exception("No FLAC marker found");
        for (size_t i = 0; i < got; ++i) {
            last = (last << 8) | buffer[i];
            if (position + static_cast<int64_t>(i) >= 3 && last == GetBE32(kMarker)) {
                stream_->Seek(position + static_cast<int64_t>(i) + 1, SeekOrigin::Begin);
                return;
            }
        }
        position += static_cast<int64_t>(got);
    }
}

void TFlacDemuxer::ReadMetadata() {
    bool haveInfo = false;
    const int64_t size = stream_->Size();
    while (true) {
        uint8_t head[4];
        if (stream_->Read(head) != sizeof head)
            throw Exception("FLAC metadata ends early");
        const bool last = (head[0] & 0x80) != 0;
        const int type = head[0] & 0x7F;
        // A block header is a last flag, a 7-bit type and a 24-bit length; only the first
        // STREAMINFO (type 0) is kept, every other block is skipped by seeking past its body.
        const int64_t length = Load24(&head[1]);
        const int64_t body = stream_->Position();
        if (body + length > size)
            throw Exception("FLAC metadata block runs past the end of the file");
        if (type == 0 && !haveInfo) {
            std::vector<uint8_t> bytes(static_cast<size_t>(length));
            if (stream_->Read(bytes) != bytes.size())
                throw Exception("FLAC metadata ends early");
            const auto info = ParseFlacStreamInfo(bytes);
            // A rate of 0 is refused, as every timestamp is rescaled by it.
            if (!info || info->sample_rate == 0)
                throw Exception("FLAC STREAMINFO is damaged");
            info_ = *info;
            haveInfo = true;
            extradata_ = std::move(bytes);
        }
        stream_->Seek(body + length, SeekOrigin::Begin);
        if (last)
            break;
    }
    if (!haveInfo)
        throw Exception("FLAC STREAMINFO is missing");
    data_start_ = stream_->Position();
}

bool TFlacDemuxer::ReadChunk() {
    // The largest frame STREAMINFO knows is read, else 64 KiB; the splitter gets the chunk's file
    // position but no timestamps.
    const size_t chunk = info_.max_frame > 0 ? static_cast<size_t>(info_.max_frame) : kDefaultChunk;
    std::vector<uint8_t> bytes(chunk);
    const int64_t position = stream_->Position();
    const size_t got = stream_->Read(bytes);
    if (got == 0)
        return false;
    frames_.clear();
    next_frame_ = 0;
    splitter_.Feed(std::span(bytes).first(got), INT64_MIN, INT64_MIN, position, frames_);
    return true;
}

int TFlacDemuxer::ReadPacket(AVPacket& packet) {
    try {
        // A chunk may yield no frame, so reading repeats; at end of file the splitter is drained
        // once, and only when that runs out too is AVERROR_EOF returned.
        while (next_frame_ >= frames_.size()) {
            if (ReadChunk())
                continue;
            if (drained_)
                return AVERROR_EOF;
            drained_ = true;
            frames_.clear();
            next_frame_ = 0;
            splitter_.Drain(frames_);
        }
    } catch (const std::exception& e) {
        ffmpeg::AvLogFmt(nullptr, 0, "Cannot read the FLAC file: %s\n", {std::string(e.what())});
        return AVERROR(EIO);
    }
    const TSplitFrame& frame = frames_[next_frame_++];
    const int err = Av().av_new_packet(&packet, static_cast<int>(frame.data.size()));
    if (err < 0)
        return err;
    if (!frame.data.empty())
        std::memcpy(packet.data, frame.data.data(), frame.data.size());
    packet.stream_index = 0;
    packet.flags = AV_PKT_FLAG_KEY;
    // The time comes from the frame's own header: sample 44100 at 44100 Hz is 1,000,000
    // microseconds; a header that fails the checks sets no time here.
    const int64_t sample = CheckFlacFrameHeader(frame.data, info_);
    if (sample >= 0)
        packet.pts = packet.dts = Av().av_rescale_q(sample, {1, info_.sample_rate}, kMicroseconds);
    return 0;
}

std::optional<std::pair<int64_t, int64_t>> TFlacDemuxer::FrameAtOrAfter(int64_t position) {
    std::vector<uint8_t> bytes(kDefaultChunk);
    stream_->Seek(position, SeekOrigin::Begin);
    bytes.resize(stream_->Read(bytes));
    // Up to 64 KiB from position are scanned for the first sync pair whose header passes; the
    // result is its file offset and first sample.
    for (size_t i = 0; i + 1 < bytes.size(); ++i)
        if (bytes[i] == 0xFF && bytes[i + 1] == 0xF8) {
            const int64_t sample = CheckFlacFrameHeader(std::span(bytes).subspan(i), info_);
            if (sample >= 0)
                return std::pair{position + static_cast<int64_t>(i), sample};
        }
    return std::nullopt;
}

int TFlacDemuxer::Seek(int streamIndex, int64_t timestamp, int) {
    try {
        // The target becomes a sample number: 2 s at 48 kHz is 96000.
        const AVRational base = streamIndex >= 0 ? kMicroseconds : AVRational{1, AV_TIME_BASE};
        const int64_t target = Av().av_rescale_q(timestamp, base, AVRational{1, info_.sample_rate});
        // The last frame found to start at or before the target sample.
        int64_t low = data_start_, high = stream_->Size(), best = data_start_;
        // Binary search over file offsets: a frame found after mid that starts at or before the
        // target becomes best and moves low past it, else high drops to mid; a target of 0 or less
        // keeps the first frame.
        while (target > 0 && high - low > 1) {
            const int64_t mid = low + (high - low) / 2;
            const auto frame = FrameAtOrAfter(mid);
            if (frame && frame->second <= target) {
                best = frame->first;
                low = frame->first + 1;
            } else {
                high = mid;
            }
        }
        stream_->Seek(best, SeekOrigin::Begin);
        // A fresh splitter and empty frame list keep bytes from before the seek out of the next
        // packet, and clearing drained_ lets reading run on.
        splitter_ =
            TFrameSplitter(ffmpeg::TFormatRegistry::Instance().OpenParser(AV_CODEC_ID_FLAC));
        frames_.clear();
        next_frame_ = 0;
        drained_ = false;
        return 0;
    } catch (const std::exception& e) {
        ffmpeg::AvLogFmt(nullptr, 0, "Cannot seek in the FLAC file: %s\n", {std::string(e.what())});
        return AVERROR(EIO);
    }
}

// ---- format ----

int TFlacInputFormat::Probe(const ffmpeg::TProbeData& probe) const {
    // The marker at the start scores highest; else an extension containing "flac" in any case
    // scores 90, and anything else 0.
    if (probe.head.size() >= 4 && std::equal(probe.head.begin(), probe.head.begin() + 4, kMarker))
        return AVPROBE_SCORE_MAX;
    std::string extension = probe.path.extension().string();
    for (char& c : extension)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension.find("flac") != std::string::npos ? 90 : 0;
}

std::unique_ptr<ffmpeg::TDemuxer> TFlacInputFormat::Open(std::unique_ptr<TStream> stream,
                                                         const std::filesystem::path&) const {
    return std::make_unique<TFlacDemuxer>(std::move(stream));
}

}  // namespace arv::decoders
