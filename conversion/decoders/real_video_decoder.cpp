// RealVideo 8, 9 and 10 decoders over the RealVideo codec libraries.

#include "conversion/decoders/real_video_decoder.h"

#include <cstring>

#include "conversion/ffmpeg/av_log_bridge.h"
#include "conversion/ffmpeg/ffmpeg_api.h"
#include "core/byte_order.h"
#include "core/format.h"
#include "core/stream.h"

namespace arv::decoders {

using ffmpeg::Av;

// Chooses the layout by size alone: with 8 to 33 bytes, sub_id and version sit at offsets 0 and 4
// and the size comes from the arguments; from 34 bytes, every field is read at a fixed big-endian
// offset, and the arguments are ignored.
std::optional<TRealVideoHeader> ParseRealVideoHeader(std::span<const uint8_t> e, int width,
                                                     int height) {
    if (e.size() < 8)
        return std::nullopt;
    TRealVideoHeader h;
    // Exactly 34 bytes takes the whole form, because its last field, version, ends at 30 + 4 = 34.
    if (e.size() < 34) {
        h.sub_id = GetBE32(&e[0]);
        h.version = GetBE32(&e[4]);
        h.width = width;
        h.height = height;
        return h;
    }
    h.header_length = GetBE32(&e[0]);
    h.tag = GetBE32(&e[4]);
    h.fourcc = GetBE32(&e[8]);
    h.width = GetBE16(&e[12]);
    h.height = GetBE16(&e[14]);
    h.bits_per_pixel = GetBE16(&e[16]);
    h.padded_width = GetBE16(&e[18]);
    h.frame_rate = GetBE32(&e[20]);
    h.extra16 = GetBE16(&e[24]);
    h.sub_id = GetBE32(&e[26]);
    h.version = GetBE32(&e[30]);
    return h;
}

// The returned list always holds at least the given size, first. In the whole form the codec data
// starts at sub_id, so in both forms data[1] is sub_id's second byte and the table starts at byte
// 8.
std::vector<std::pair<int, int>> RealVideoSizes(std::span<const uint8_t> e, int width, int height) {
    std::vector<std::pair<int, int>> sizes{{width, height}};
    // The whole header form carries the stream's codec data after its 26 bytes.
    const std::span<const uint8_t> data = e.size() >= 34 ? e.subspan(26) : e;
    if (data.size() < 8)
        return sizes;
    // Only the low 3 bits count, so there are at most 8 sizes. Example: data[1] = 0x02 gives 3, so
    // the loop reads bytes 8..9 and 10..11; a byte 0x58 becomes 352.
    const int count = (data[1] & 7) + 1;
    for (int k = 1; k < count; ++k) {
        const size_t at = 6 + 2 * static_cast<size_t>(k);
        // Stops at the first entry that is cut short: with 10 bytes of data, k = 2 needs bytes 10
        // and 11, so only one extra size is kept.
        if (at + 1 >= data.size())
            break;
        sizes.emplace_back(data[at] * 4, data[at + 1] * 4);
    }
    return sizes;
}

// Fail throws, so each failed step stops construction. The order matters: the header bounds the
// size, the library is loaded before Init, and the size table is sent only once Init has filled
// handle_.
TRealVideoDecoder::TRealVideoDecoder(const TRealVideoRecord& record,
                                     const AVCodecParameters& parameters)
    : record_(record) {
    const auto header = ParseRealVideoHeader(
        {parameters.extradata, static_cast<size_t>(std::max(0, parameters.extradata_size))},
        parameters.width, parameters.height);
    // Only extra data of fewer than 8 bytes comes here, because every longer input parses.
    if (!header)
        Fail("RV extradata missing, must be 34 bytes.");
    header_ = *header;
    // In the short form this checks the stream parameters themselves; each side must lie in
    // 1..4096.
    if (header_.width <= 0 || header_.height <= 0 || header_.width > 4096 || header_.height > 4096)
        Fail("RV picture size missing");
    library_ = LoadRealVideoLibrary(record.library);
    if (!library_)
        Fail(Format("Real video support DLL (%s) not found - load code %d",
                    {std::string(record.library), 0}));
    TRvInitRecord init;
    // A positive size from the stream parameters takes precedence over the header's size.
    init.width = static_cast<uint16_t>(parameters.width > 0 ? parameters.width : header_.width);
    init.height = static_cast<uint16_t>(parameters.height > 0 ? parameters.height : header_.height);
    init.sub_id = header_.sub_id;
    init.version = header_.version;
    const uint32_t code = library_->Init(init, handle_);
    if (code != 0 || !handle_)
        Fail(Format("Could not open Real Video Decoder, code %.8X", {code}));
    // Pictures of other sizes need the whole size table.
    const auto sizes = RealVideoSizes(
        {parameters.extradata, static_cast<size_t>(std::max(0, parameters.extradata_size))},
        init.width, init.height);
    // A message is sent only when the table adds a size beyond the stream's own. Example for two
    // sizes: {36, 2, 352, 288, 176, 144}.
    if (sizes.size() > 1) {
        std::vector<uint32_t> message{kRvSizesMessage, static_cast<uint32_t>(sizes.size())};
        for (const auto& [w, h] : sizes) {
            message.push_back(static_cast<uint32_t>(w));
            message.push_back(static_cast<uint32_t>(h));
        }
        if (library_->CustomMessage(message.data(), *handle_) != 0)
            Fail("Real Video Decoder refused the picture sizes of the stream");
    }
    context_width_ = init.width;
    context_height_ = init.height;
    // A 400 x 300 stream is given a 352 x 288 context, and fixed_size_ makes ReceiveFrame scale
    // any picture of another size to it.
    if (context_width_ == 400 && context_height_ == 300) {
        context_width_ = 352;
        context_height_ = 288;
        fixed_size_ = true;
    }
    // Room for the largest picture the stream may switch to.
    size_t area = 0;
    // Each size is raised to at least the header's size and rounded up to a multiple of 16: 100 x
    // 50 becomes 112 x 64.
    for (auto [width, height] : sizes) {
        width = std::max(width, header_.width);
        height = std::max(height, header_.height);
        const size_t w = (static_cast<size_t>(width) + 15) & ~size_t{15};
        const size_t h = (static_cast<size_t>(height) + 15) & ~size_t{15};
        area = std::max(area, w * h);
    }
    // Y plus two quarter-size chroma planes is area * 3 / 2: 352 x 288 needs 152064 bytes.
    picture_.resize(area * 3 / 2);
}

// Free takes ownership of the handle, and its result is ignored.
TRealVideoDecoder::~TRealVideoDecoder() {
    if (library_ && handle_)
        (void)library_->Free(std::move(handle_));
}

// Logs the bare text with a newline, then throws it prefixed with the record's name.
void TRealVideoDecoder::Fail(const std::string& text) {
    ffmpeg::AvLogText(nullptr, 0, std::string(text) + "\n");
    throw Exception(std::string(record_.name) + ": " + text);
}

// picture_ is the library's output buffer; on failure the last picture size is kept.
bool TRealVideoDecoder::Transform(const uint8_t* data, const TRvTransformIn& in) {
    TRvTransformOut out;
    if (library_->Transform(data, picture_, in, out, *handle_) != 0)
        return false;
    picture_width_ = static_cast<int>(out.width);
    picture_height_ = static_cast<int>(out.height);
    return true;
}

int TRealVideoDecoder::SendPacket(const AVPacket* packet) {
    if (packet == nullptr) {
        draining_ = true;
        return 0;
    }
    // A picture not yet collected blocks new input, so the caller must call ReceiveFrame first.
    if (has_picture_)
        return AVERROR(EAGAIN);
    if (packet->size <= 1)
        return 0;  // a one-byte packet carries no picture
    // One byte of slice count - 1, 8 bytes per slice, then the data.
    const size_t slices = size_t{packet->data[0]} + 1;
    // Example: data[0] = 0 gives one slice and a 9-byte head, so a 9-byte packet is invalid and a
    // 100-byte one carries 91 bytes of data.
    const size_t head = 1 + 8 * slices;
    if (head >= static_cast<size_t>(packet->size))
        return AVERROR_INVALIDDATA;
    TRvTransformIn in;
    in.length = static_cast<uint32_t>(static_cast<size_t>(packet->size) - head);
    in.slices_minus_one = static_cast<uint32_t>(slices - 1);
    in.slices = packet->data + 1;
    // A failed Transform still returns 0: the packet is used up without a picture.
    has_picture_ = Transform(packet->data + head, in);
    return 0;
}

int TRealVideoDecoder::ReceiveFrame(AVFrame& frame) {
    // While draining, each call with no picture pending asks the library for a held-back picture
    // by passing empty input (length 0); AVERROR_EOF follows once none comes.
    if (!has_picture_ && draining_)
        has_picture_ = Transform(nullptr, TRvTransformIn{});
    if (!has_picture_)
        return draining_ ? AVERROR_EOF : AVERROR(EAGAIN);
    has_picture_ = false;
    if (fixed_size_ && (picture_width_ != context_width_ || picture_height_ != context_height_))
        return ScalePicture(frame);
    return CopyPicture(frame);
}

// The library's picture at the context's size.
int TRealVideoDecoder::ScalePicture(AVFrame& frame) {
    // The picture is first copied into a frame of its own size, so the scaler gets plane pointers
    // and line sizes.
    ffmpeg::FramePtr whole = ffmpeg::NewFrame();
    if (const int err = CopyPicture(*whole); err < 0)
        return err;
    frame.format = AV_PIX_FMT_YUV420P;
    frame.width = context_width_;
    frame.height = context_height_;
    if (const int err = Av().av_frame_get_buffer(&frame, 0); err < 0)
        return err;
    // A new scaler is made for each picture and freed right after it.
    SwsContext* scaler = Av().sws_getContext(picture_width_, picture_height_, AV_PIX_FMT_YUV420P,
                                             context_width_, context_height_, AV_PIX_FMT_YUV420P,
                                             SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (scaler == nullptr)
        return AVERROR(ENOMEM);
    Av().sws_scale(scaler, whole->data, whole->linesize, 0, picture_height_, frame.data,
                   frame.linesize);
    Av().sws_freeContext(scaler);
    return 0;
}

int TRealVideoDecoder::CopyPicture(AVFrame& frame) {
    frame.format = AV_PIX_FMT_YUV420P;
    frame.width = picture_width_;
    frame.height = picture_height_;
    const int err = Av().av_frame_get_buffer(&frame, 0);
    if (err < 0)
        return err;
    const uint8_t* at = picture_.data();
    // picture_ holds tight planes, rounding the chroma size up: 175 x 144 gives 88 x 72 chroma.
    const int cw = (picture_width_ + 1) / 2, ch = (picture_height_ + 1) / 2;
    const int widths[3] = {picture_width_, cw, cw};
    const int heights[3] = {picture_height_, ch, ch};
    // Copies row by row because frame.linesize may be wider than the picture, while at advances by
    // exactly one picture row.
    for (int p = 0; p < 3; ++p)
        for (int y = 0; y < heights[p]; ++y, at += widths[p])
            std::memcpy(frame.data[p] + static_cast<ptrdiff_t>(y) * frame.linesize[p], at,
                        static_cast<size_t>(widths[p]));
    return 0;
}

}  // namespace arv::decoders
