// The RealVideo codec libraries' entry points, served by FFmpeg's decoders.

#include "conversion/decoders/real_video_library.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "conversion/dvd/dvd_languages.h"
#include "conversion/ffmpeg/av_codec.h"
#include "conversion/ffmpeg/ffmpeg_api.h"
#include "core/byte_order.h"
#include "core/stream.h"

namespace arv::decoders {

using ffmpeg::Av;

namespace {

// Any result other than 0 counts as failure for TRealVideoDecoder::Transform, so kNoPicture turns
// into "no picture yet".
constexpr uint32_t kFailed = 0x80004005;
constexpr uint32_t kNoPicture = 1;

// Copies the picture as tight planes; false when it does not fit.
bool CopyPicture(const AVFrame& f, std::span<uint8_t> out) {
    const size_t w = static_cast<size_t>(f.width), h = static_cast<size_t>(f.height);
    const size_t cw = (w + 1) / 2, ch = (h + 1) / 2;
    // Example: 352 x 288 needs 101376 + 2 * 176 * 144 = 152064 bytes; any pixel format other than
    // 4:2:0 is refused.
    if (f.format != AV_PIX_FMT_YUV420P || out.size() < w * h + 2 * cw * ch)
        return false;
    uint8_t* at = out.data();
    auto plane = [&](int p, size_t pw, size_t ph) {
        for (size_t y = 0; y < ph; ++y, at += pw)
            std::memcpy(at, f.data[p] + static_cast<ptrdiff_t>(y) * f.linesize[p], pw);
    };
    plane(0, w, h);
    plane(1, cw, ch);
    plane(2, cw, ch);
    return true;
}

class TFFmpegRealVideoLibrary : public TRealVideoLibrary {
  public:
    // generation_ comes from the library file name, and only CodecFor reads it.
    explicit TFFmpegRealVideoLibrary(int generation) : generation_(generation) {}

    uint32_t Init(const TRvInitRecord& record, std::unique_ptr<TRvDecoderHandle>& handle) override {
        auto made = std::make_unique<TRvDecoderHandle>();
        // Keeping the init record lets CustomMessage rebuild the decoder later; handle is set only
        // on success.
        made->init = record;
        if (!Open(*made, {}))
            return kFailed;
        handle = std::move(made);
        return 0;
    }

    uint32_t Transform(const uint8_t* data, std::span<uint8_t> out, const TRvTransformIn& in,
                       TRvTransformOut& result, TRvDecoderHandle& handle) override {
        if (in.length == 0) {
            // Pictures held back for reordering come out at the end.
            if (!handle.draining) {
                (void)handle.decoder->SendPacket(nullptr);
                handle.draining = true;
            }
        } else {
            // The packet as the container holds it: slice count, slice table, data.
            const size_t table = 8 * (size_t{in.slices_minus_one} + 1);
            ffmpeg::PacketPtr packet = ffmpeg::NewPacket();
            if (Av().av_new_packet(packet.get(), static_cast<int>(1 + table + in.length)) < 0)
                return kFailed;
            packet->data[0] = static_cast<uint8_t>(in.slices_minus_one);
            std::memcpy(packet->data + 1, in.slices, table);
            std::memcpy(packet->data + 1 + table, data, in.length);
            const int err = handle.decoder->SendPacket(packet.get());
            if (err < 0 && err != AVERROR(EAGAIN))
                return kFailed;
        }
        // At most one frame comes out per call.
        if (handle.decoder->ReceiveFrame(*handle.frame) != 0)
            return kNoPicture;
        const bool copied = CopyPicture(*handle.frame, out);
        result.frames = copied ? 1 : 0;
        // The size is reported even when the copy fails.
        result.width = static_cast<uint32_t>(handle.frame->width);
        result.height = static_cast<uint32_t>(handle.frame->height);
        // Releases the frame's buffers so the same frame can be filled on the next call.
        Av().av_frame_unref(handle.frame.get());
        return copied ? 0 : kFailed;
    }

    uint32_t Free(std::unique_ptr<TRvDecoderHandle> handle) override {
        // Destroying the unique_ptr on return frees the decoder; a null handle gets kFailed.
        return handle ? 0 : kFailed;
    }
    uint32_t CustomMessage(const uint32_t* message, TRvDecoderHandle& handle) override {
        // Messages other than the size message are accepted and ignored.
        if (message == nullptr || message[0] != kRvSizesMessage)
            return 0;
        // Size k (from 1) is one the stream's pictures may switch to: FFmpeg's
        // decoders find it after the sub-identifier and version, in units of 4.
        const uint32_t count = std::min<uint32_t>(message[1], 8);
        std::vector<uint8_t> sizes;
        for (uint32_t k = 1; k < count; ++k) {
            sizes.push_back(static_cast<uint8_t>(message[2 + 2 * k] / 4));
            sizes.push_back(static_cast<uint8_t>(message[3 + 2 * k] / 4));
        }
        // A successful Open replaces the handle's decoder, so the size table takes effect in a
        // fresh decoder.
        return Open(handle, sizes) ? 0 : kFailed;
    }
    uint32_t HiveMessage(const uint32_t*, TRvDecoderHandle&) override { return 0; }

  private:
    // (Re)makes the handle's FFmpeg decoder; sizes follow the version in its
    // extra data.
    bool Open(TRvDecoderHandle& handle, std::span<const uint8_t> sizes) const {
        const TRvInitRecord& record = handle.init;
        ffmpeg::CodecParametersPtr par(Av().avcodec_parameters_alloc());
        if (!par)
            return false;
        par->codec_type = AVMEDIA_TYPE_VIDEO;
        par->codec_id = CodecFor(record.version);
        par->width = record.width;
        par->height = record.height;
        // The extra data is 8 bytes (sub_id, then version, big-endian) followed by the size bytes;
        // av_mallocz zeroes the padding that FFmpeg reads past the end.
        const size_t bytes = 8 + sizes.size();
        par->extradata =
            static_cast<uint8_t*>(Av().av_mallocz(bytes + AV_INPUT_BUFFER_PADDING_SIZE));
        if (par->extradata == nullptr)
            return false;
        par->extradata_size = static_cast<int>(bytes);
        PutBE32(par->extradata, record.sub_id);
        PutBE32(par->extradata + 4, record.version);
        std::copy(sizes.begin(), sizes.end(), par->extradata + 8);
        // If construction throws, the old decoder stays in place, because make_unique fails before
        // the assignment.
        try {
            handle.decoder = std::make_unique<ffmpeg::TFFmpegDecoder>(*par);
        } catch (const Exception&) {
            return false;
        }
        handle.draining = false;
        return true;
    }

    AVCodecID CodecFor(uint32_t version) const {
        switch (generation_) {
            case 2:
                // The version's top digit tells RealVideo 1 from 2.
                return (version >> 28) == 1 ? AV_CODEC_ID_RV10 : AV_CODEC_ID_RV20;
            case 3:
                return AV_CODEC_ID_RV30;
            default:
                return AV_CODEC_ID_RV40;
        }
    }

    int generation_;
};

}  // namespace

// Matches the name without regard to case, for example "DRV43260.DLL" gives generation 4. No file
// is opened, and each call returns a new object.
std::unique_ptr<TRealVideoLibrary> LoadRealVideoLibrary(std::string_view fileName) {
    static constexpr std::pair<std::string_view, int> kLibraries[] = {
        {"drv23260.dll", 2}, {"drv33260.dll", 3}, {"drv43260.dll", 4}};
    for (const auto& [name, generation] : kLibraries)
        if (CompareTextIgnoreCase(fileName, name) == 0)
            return std::make_unique<TFFmpegRealVideoLibrary>(generation);
    return nullptr;
}

}  // namespace arv::decoders
