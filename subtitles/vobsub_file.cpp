// Reading VobSub subtitles: the .idx index and the .sub program stream.

#include "subtitles/vobsub_file.h"

#include <algorithm>
#include <charconv>

#include "core/byte_order.h"
#include "core/unicode_utils.h"
#include "core/wfile_stream.h"
#include "subtitles/line_reader.h"
#include "subtitles/spu_packet.h"
#include "subtitles/subtitle_text.h"
#include "subtitles/subtitle_time.h"

namespace arv {

namespace {

// The .sub file is read in whole packs of this size. ParsePack's bounds checks assume it.
constexpr size_t kPackSize = 2048;
constexpr int kMaxFrameWidth = 720;
constexpr int kMaxFrameHeight = 576;

// The caller must ensure four bytes are readable at p.
bool StartCode(const uint8_t* p, uint8_t id) {
    return p[0] == 0 && p[1] == 0 && p[2] == 1 && p[3] == id;
}

// The whole string must be hex digits, with no prefix, sign or trailing text. For example, "1a2f"
// gives 6703, while "" and "1a2g" give nullopt.
std::optional<int64_t> ReadHex(std::string_view s) {
    uint64_t v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 16);
    if (s.empty() || ec != std::errc() || end != s.data() + s.size() || v > INT64_MAX)
        return std::nullopt;
    return static_cast<int64_t>(v);
}

// "-12" gives -12. Unreadable text, or a magnitude above INT32_MAX, gives 0.
int32_t ReadInt(std::string_view text) {
    const std::string s = Trim(text);
    bool negative = !s.empty() && s[0] == '-';
    auto v = ReadDecimal(negative ? s.substr(1) : s);
    if (!v || *v > INT32_MAX)
        return 0;
    return static_cast<int32_t>(negative ? -*v : *v);
}

// Where the subpicture payload of one pack lies, and its substream.
struct PackPayload {
    size_t offset = 0;
    size_t length = 0;
    uint8_t substream = 0;
};

// Checks the pack and its private-stream PES packet; nullopt when the pack is
// not one (a damaged file, or a pack of another stream).
std::optional<PackPayload> ParsePack(const std::array<uint8_t, kPackSize>& pack) {
    const uint8_t* b = pack.data();
    if (!StartCode(b, 0xBA) || (b[4] & 0xC0) != 0x40)
        return std::nullopt;  // not an MPEG-2 pack header
    // The pack header is 14 bytes plus a stuffing length kept in the low 3 bits of byte 13.
    size_t p = 14 + (b[13] & 7);
    if (p + 6 <= kPackSize && StartCode(b + p, 0xBB))  // a system header
        p += 6 + GetBE16(b + p + 4);
    // After the headers there must be a private-stream PES start code (0xBD) with its 9 fixed
    // header bytes inside the pack.
    if (p + 9 > kPackSize || !StartCode(b + p, 0xBD))
        return std::nullopt;
    // The PES length at p+4 counts the bytes after the 6-byte start code and length field. Byte
    // p+8 is the header data length. Example: with no stuffing and no system header, p = 14; a
    // header data length of 5 puts the substream byte at 28 and the data at 29.
    size_t pes_end = p + 6 + GetBE16(b + p + 4);
    size_t payload = p + 9 + b[p + 8];
    if (pes_end > kPackSize || payload + 1 > pes_end)
        return std::nullopt;
    PackPayload r;
    r.substream = b[payload];
    r.offset = payload + 1;
    r.length = pes_end - r.offset;
    return r;
}

}  // namespace

// Up to 16 comma-separated hex colours, each stored with the top byte set to 0xFF and the colour's
// low 24 bits. Unreadable items become 0xFF000000, missing ones stay 0, and any past the 16th are
// ignored. For example, "ff0000, 00ff00" gives 0xFFFF0000, 0xFF00FF00, then fourteen zeros.
std::array<TSttColor, 16> ParseIdxPalette(std::string_view value) {
    std::array<TSttColor, 16> palette{};
    size_t i = 0;
    while (i < 16) {
        size_t comma = value.find(',');
        auto colour = ReadHex(Trim(value.substr(0, comma))).value_or(0);
        palette[i++] = 0xFF000000u | (static_cast<uint32_t>(colour) & 0xFFFFFF);
        if (comma == std::string_view::npos)
            break;
        value = value.substr(comma + 1);
    }
    return palette;
}

// Takes the first line that, after trimming, starts with "palette:" (case counting). Later palette
// lines are not read.
std::optional<std::array<TSttColor, 16>> IdxHeaderPalette(std::string_view header) {
    static constexpr std::string_view kKey = "palette:";
    while (!header.empty()) {
        const size_t end = header.find('\n');
        const std::string line = Trim(header.substr(0, end));
        if (line.compare(0, kKey.size(), kKey) == 0)
            return ParseIdxPalette(Trim(std::string_view(line).substr(kKey.size())));
        if (end == std::string_view::npos)
            break;
        header = header.substr(end + 1);
    }
    return std::nullopt;
}

// Both names come from the one given, whatever its extension.
void TSubIdxSubtitleFile::SetFileName(const std::filesystem::path& name) {
    file_names_ = {WideChangeFileExt(name.string(), ".idx"),
                   WideChangeFileExt(name.string(), ".sub")};
}

void TSubIdxSubtitleFile::Clear() {
    TAbstractSubtitleFile::Clear();
    width_ = height_ = 0;
    idx_palette_.fill(0);
    current_stream_ = 0;
    org_.clear();
    scale_.clear();
    align_.clear();
    time_offset_.clear();
    forced_subs_.clear();
    custom_colors_.clear();
    alpha_ = 255;
    smooth_ = true;
    fade_in_ = fade_out_ = 50;
    lang_index_ = 0;
}

// The palette reaches the DVD palette only once ReadLine has seen a palette line. SetPalette
// therefore has to run after Load to pass on the file's colours.
void TSubIdxSubtitleFile::SetPalette(TDVDPalette* palette) {
    TAbstractSubtitleFile::SetPalette(palette);
    if (palette && palette_read_)
        palette->LoadEntries(idx_palette_);
}

// Example: "00:01:02:500, filepos: 0" gives ((0*60+1)*60+2)*1000+500 = 62500; the milliseconds end
// at the first comma. With fewer than three colons, the whole text goes to ReadInt. The seconds
// part may be negative, which can make the result negative.
int64_t TSubIdxSubtitleFile::ReadIdxTime(std::string_view value) {
    size_t c1 = value.find(':');
    size_t c2 = c1 == std::string_view::npos ? c1 : value.find(':', c1 + 1);
    size_t c3 = c2 == std::string_view::npos ? c2 : value.find(':', c2 + 1);
    if (c3 == std::string_view::npos)
        return ReadInt(value);
    // Hours, minutes and milliseconds that are unreadable or above 0xFFFF count as 0.
    auto part16 = [](std::string_view s) {
        auto v = ReadDecimal(Trim(s));
        return v && *v <= 0xFFFF ? *v : 0;
    };
    size_t ms_end = value.find(',', c3 + 1);
    int64_t h = part16(value.substr(0, c1));
    int64_t m = part16(value.substr(c1 + 1, c2 - c1 - 1));
    int64_t s = ReadInt(value.substr(c2 + 1, c3 - c2 - 1));
    int64_t ms = part16(value.substr(
        c3 + 1, ms_end == std::string_view::npos ? std::string_view::npos : ms_end - c3 - 1));
    return ((h * 60 + m) * 60 + s) * 1000 + ms;
}

// The first two payload bytes give the unit size, big-endian. The size counts those two bytes too,
// since they are copied into the unit. Sizes under 4 are rejected.
std::optional<std::vector<uint8_t>> TSubIdxSubtitleFile::ReadUnit(TStream& sub, int64_t position) {
    std::array<uint8_t, kPackSize> pack;
    if (position < 0 || !sub.SetPosition(position) || sub.Read(pack) != kPackSize)
        return std::nullopt;
    auto first = ParsePack(pack);
    if (!first || first->length < 2)
        return std::nullopt;
    const size_t size = GetBE16(pack.data() + first->offset);
    if (size < 4)
        return std::nullopt;
    std::vector<uint8_t> unit;
    unit.reserve(size);
    auto take = [&](const PackPayload& p) {
        // The last chunk is cut at size, so the unit ends up holding exactly size bytes.
        size_t n = std::min(p.length, size - unit.size());
        unit.insert(unit.end(), pack.begin() + static_cast<ptrdiff_t>(p.offset),
                    pack.begin() + static_cast<ptrdiff_t>(p.offset + n));
    };
    take(*first);
    // The rest of the unit follows in later packs of the same substream; packs
    // of other streams in between are passed over.
    while (unit.size() < size) {
        // Packs that don't parse are skipped like packs of other substreams, so only the end of
        // the file stops the search.
        if (sub.Read(pack) != kPackSize)
            return std::nullopt;  // the file ends inside the unit
        auto next = ParsePack(pack);
        if (next && next->substream == first->substream)
            take(*next);
    }
    return unit;
}

// The .sub stream is opened only when there is a frame list. Without one, lines are still parsed
// and frames counted, but no units are read.
bool TSubIdxSubtitleFile::Load() {
    ZeroFrameCounts();
    if (!CheckFilesPresent())
        return false;
    auto text = ReadFirstFile("Idx file loading error: [%s]");
    if (!text)
        return false;
    std::unique_ptr<TWFileStream> sub;
    if (FrameList()) {
        try {
            sub = std::make_unique<TWFileStream>(file_names_[1], fmOpenRead | fmShareDenyNone);
        } catch (const std::exception& e) {
            LogFmt(EVT_WARNING, "Idx file loading error: [%s]", {e.what()});
            return false;
        }
    }
    // Lines are applied in file order. current_stream_ from an "id" line applies to the timestamps
    // after it.
    for (const auto& line : text->Lines)
        ReadLine(Trim(line), sub.get());
    return HasFrames();
}

void TSubIdxSubtitleFile::ReadLine(std::string_view line, TStream* sub) {
    static constexpr std::string_view kKeys[] = {
        "size",          "org",     "scale",       "alpha",       "smooth",
        "fadein/out",    "align",   "time offset", "forced subs", "palette",
        "custom colors", "langidx", "id",          "timestamp"};
    // A key matches as a prefix of the line, and the first key in table order wins. Lines that
    // start with none of them, such as comments, are skipped.
    auto key = std::find_if(std::begin(kKeys), std::end(kKeys),
                            [&](std::string_view k) { return line.substr(0, k.size()) == k; });
    if (key == std::end(kKeys))
        return;
    // The value is the trimmed text after the first colon. A line with no colon gets an empty
    // value.
    size_t colon = line.find(':');
    const std::string value_text =
        colon == std::string_view::npos ? std::string() : Trim(line.substr(colon + 1));
    std::string_view value = value_text;
    const std::string_view k = *key;
    if (k == "size") {
        size_t x = value.find('x');
        // Example: "720x576" gives 720 by 576. At most three digits after the 'x' are read. A
        // missing 'x', or one at the start, sets both sizes to 0.
        if (x == std::string_view::npos || x < 1) {
            width_ = height_ = 0;
        } else {
            // Kept within a DVD frame.
            width_ = std::clamp(ReadInt(value.substr(0, x)), 1, kMaxFrameWidth);
            height_ = std::clamp(ReadInt(value.substr(x + 1, 3)), 1, kMaxFrameHeight);
        }
    } else if (k == "palette") {
        idx_palette_ = ParseIdxPalette(value);
        palette_read_ = true;
    } else if (k == "id") {
        auto n = ReadDecimal(Trim(Copy(value, 12, 2))).value_or(0);
        // An unreadable number gives stream 0. Numbers outside the range are clamped to it.
        current_stream_ = static_cast<int>(std::clamp<int64_t>(n, 0, kMaxSubtitleStreams - 1));
        SetStreamLanguage(current_stream_, value.substr(0, 2));
    } else if (k == "timestamp") {
        int64_t position = -1;
        constexpr std::string_view kFilePos = "filepos:";
        if (size_t at = value.find(kFilePos); at != std::string_view::npos)
            position = ReadHex(Trim(value.substr(at + kFilePos.size(), 32))).value_or(-1);
        int64_t time = ReadIdxTime(value);
        if (position < 0 || time < 0)
            return;
        // A unit that cannot be read makes no frame. The stream's frame count is still raised
        // below.
        if (FrameList() && sub) {
            if (auto unit = ReadUnit(*sub, position)) {
                auto frame = std::make_unique<TSubIdxSubtitleFrame>(this);
                frame->Position = position;
                frame->Start = time;
                frame->SourceStream = static_cast<uint8_t>(current_stream_);
                frame->StyleName = GetStreamStyle(current_stream_);
                frame->Unit = std::move(*unit);
                FrameList()->AddFrame(std::move(frame));
            }
        }
        CountFrame(current_stream_);
    } else if (k == "org") {
        org_ = value;
    } else if (k == "scale") {
        scale_ = value;
    } else if (k == "alpha") {
        alpha_ = ReadInt(value);
    } else if (k == "smooth") {
        // Any value other than "OFF", in any letter case, leaves smoothing on.
        smooth_ = !SameAsciiIgnoringCase(value, "OFF");
    } else if (k == "fadein/out") {
        size_t comma = value.find(',');
        fade_in_ = ReadInt(value.substr(0, comma));
        // Without a comma, the fade out is 0.
        fade_out_ = comma == std::string_view::npos ? 0 : ReadInt(value.substr(comma + 1));
    } else if (k == "align") {
        align_ = value;
    } else if (k == "time offset") {
        time_offset_ = value;
    } else if (k == "forced subs") {
        forced_subs_ = value;
    } else if (k == "custom colors") {
        custom_colors_ = value;
    } else if (k == "langidx") {
        lang_index_ = ReadInt(value);
    }
}

// The unit is re-laid only when the file height and the style's render height fall on different
// sides of 480, e.g. a 576-line idx with a 480-line style. CountProvided runs on every call, not
// only the first.
int TSubIdxSubtitleFrame::BuildPacket(TSpuPacket& packet, const TTypeSettingEntry& style) {
    auto* file = static_cast<TSubIdxSubtitleFile*>(File());
    FillBorrowedSpuPacket(packet, Unit, Start, 0, OutputStream, Position);
    if (file && (file->Height() > 480) != (style.RenderResY() > 480)) {
        // A unit that cannot be re-laid (logged) goes out at its own height.
        static_cast<void>(
            ResizeSpuPacketByStandard(packet, style.RenderResY() > 480, file->OnLog()));
    }
    if (file)
        file->CountProvided();
    return packet.Size();
}

}  // namespace arv
