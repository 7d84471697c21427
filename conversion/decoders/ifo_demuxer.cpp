// The DVD title set input: streams from the IFO, packets from the VOBs.

#include "conversion/decoders/ifo_demuxer.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <set>

#include "conversion/decoders/audio_headers.h"
#include "conversion/decoders/disc_titleset.h"
#include "conversion/dvd/bcd_time.h"
#include "conversion/ffmpeg/av_log_bridge.h"
#include "conversion/ffmpeg/ffmpeg_api.h"
#include "core/file_cluster.h"
#include "core/file_cluster_stream.h"
#include "core/format.h"

namespace arv::decoders {

using ffmpeg::Av;
namespace fs = std::filesystem;

namespace {

// The 90 kHz clock of PES and navigation-pack times; every stream of this demuxer gets it as time
// base, and Seek rescales its target into it.
constexpr AVRational kMpegTime = {1, 90000};
// Chains of this length or more are feature titles; shorter ones are extras
// that play one after another.
constexpr double kLongChainSeconds = 16 * 60;
// Navigation packs looked at for a stream's first audio frame.
constexpr int kMappedVobusSearched = 6;
// When the title set has no VOBU address map, FindFirstAudioPacket follows the navigation packs'
// next-VOBU links from sector 0 for at most this many packs.
constexpr int kWalkedVobusSearched = 51;
// Packs read from the start when the navigation packs do not lead to a stream.
constexpr int64_t kScannedPacks = 4096;
// Subpicture streams are added only while the context holds fewer than this many streams in all,
// the video and audio streams included.
constexpr int kMaxStreams = 48;

// Goes through unsigned char because std::toupper is undefined for negative values other than EOF;
// used so the title-set name tests ignore case.
std::string Upper(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Title set 0 is VIDEO_TS.<ext>; any other is VTS_nn_0.<ext> with the number padded to two digits,
// so 3 and "BUP" give VTS_03_0.BUP.
fs::path IfoNameFor(const fs::path& folder, int titleSet, const char* extension) {
    return folder / (titleSet > 0 ? Format("VTS_%.2d_0.%s", {titleSet, extension})
                                  : Format("VIDEO_TS.%s", {extension}));
}

// Loads the IFO of the title set, or its BUP copy when the IFO is damaged.
bool LoadTitleSetIfo(TIfo& ifo, const fs::path& folder, int titleSet, std::string& error) {
    // The IFO is tried before the BUP; error is overwritten on each failure, so when both fail it
    // holds the BUP's reason.
    for (const char* extension : {"IFO", "BUP"}) {
        const fs::path name = IfoNameFor(folder, titleSet, extension);
        try {
            // A positive load result is not enough: the file must also pass IsValid, or the loop
            // moves on to the backup copy.
            if (ifo.LoadFromFile(name) > 0 && ifo.IsValid())
                return true;
            error =
                name.string() + ": " +
                (ifo.LoadErrorText().empty() ? "not a DVD information file" : ifo.LoadErrorText());
        } catch (const std::exception& e) {
            // Catching here keeps a throwing IFO from stopping the BUP attempt.
            error = name.string() + ": " + e.what();
        }
    }
    return false;
}

// Finds the first 00 00 01 00 start code (an MPEG-2 picture header) and reads the 3-bit picture
// coding type, which follows the 10-bit temporal reference; 1 is an intra picture. The bound keeps
// frame[i + 5] in range, and a frame with no picture header counts as not intra.
bool IsIntraPicture(std::span<const uint8_t> frame) {
    for (size_t i = 0; i + 5 < frame.size(); ++i)
        if (frame[i] == 0 && frame[i + 1] == 0 && frame[i + 2] == 1 && frame[i + 3] == 0)
            return ((frame[i + 5] >> 3) & 7) == 1;
    return false;
}

// The duration is scaled by 86400, so it is taken as a fraction of a day: 0.5 gives 43200 seconds.
double ChainSeconds(const TPGC_Table& pgc) {
    return pgc.GetPlaybackDuration() * 86400.0;
}

// The BCD playback time of a cell.
double CellSeconds(const TPGC_Table& pgc, int cell) {
    // Cell playback entries are 24 bytes each, and the time is the 4 bytes at 4 into the entry:
    // hours, minutes, seconds and frames.
    const size_t at =
        static_cast<size_t>(pgc.GetCellPlaybackOffset()) + 24 * static_cast<size_t>(cell) + 4;
    const uint8_t* t = pgc.Field(at, 4);
    // The top bit of the frame byte picks 30 frames per second, otherwise 25, and its low six bits
    // are the BCD frame count; bytes 01 23 45 92 give 3600 + 1380 + 45 + 12/30 = 5025.4 seconds.
    const double rate = (t[3] & 0x80) != 0 ? 30 : 25;
    return dvd::FromBcd(t[0]) * 3600.0 + dvd::FromBcd(t[1]) * 60.0 + dvd::FromBcd(t[2]) +
           dvd::FromBcd(t[3] & 0x3F) / rate;
}

}  // namespace

// Only the file name counts, not its folder: anything starting VIDEO_TS is set 0, VTS_nn_ gives nn
// for 01 to 99, and VTS_00_ or any other name gives nothing.
std::optional<int> TitleSetNumberOf(const fs::path& name) {
    const std::string base = Upper(name.filename().string());
    if (base.rfind("VIDEO_TS", 0) == 0)
        return 0;
    if (base.size() >= 7 && base.rfind("VTS_", 0) == 0 && std::isdigit(base[4]) &&
        std::isdigit(base[5]) && base[6] == '_') {
        const int n = (base[4] - '0') * 10 + (base[5] - '0');
        if (n >= 1)
            return n;
    }
    return std::nullopt;
}

// Chains under 16 minutes add only their unseen time, the cells no earlier chain listed; longer
// chains count by the longest alone. Short chains with 300 and 200 unseen seconds, long ones of
// 5400 and 6000, and an estimate of 5800 give max(500, 6000, 5800) = 6000.
double TitleSetSeconds(std::span<const TChainTime> chains, double estimated) {
    double shortSum = 0;
    double longest = 0;
    for (const TChainTime& chain : chains) {
        if (chain.length < kLongChainSeconds)
            shortSum += chain.unseen;
        else
            longest = std::max(longest, chain.length);
    }
    return std::max({shortSum, longest, estimated});
}

// ---- header ----

TIfoDemuxer::TIfoDemuxer(const fs::path& name, bool menu, std::unique_ptr<TStream> opened)
    : opened_(std::move(opened)) {
    // The name must give a title-set number before anything is opened; OpenFiles and Probe rely on
    // it.
    const auto titleSet = TitleSetNumberOf(name);
    if (!titleSet)
        throw Exception(name.string() + ": not a file of a DVD title set");
    // The VIDEO_TS set holds only menus, so it is always read as one.
    menu_ = menu || *titleSet == 0;
    // Names that parse as disc paths read the IFO and VOBs through the disc reader; other names
    // read the files in the named file's folder.
    if (ParseDiscPath(name.string()))
        OpenOnDisc(name, *titleSet);
    else
        OpenFiles(name);
    // Must be set before any stream is added: ReadPackAt, used by EnterCells and
    // FindFirstAudioPacket, checks every pack against it.
    vob_size_ = vobs_->Size();
    // IFO field reads can raise EIfoError anywhere in stream setup; it is turned into an Exception
    // that names the IFO file.
    try {
        TIFOVideoAttributes& attributes = menu_ ? ifo_.MenuAttributes() : ifo_.TitleAttributes();
        AddVideoStream(attributes);
        // ReadChains fills segments_ (through EnterCells), the used flags and the palette, so it
        // must run before ContinueSegmentTimes and the audio and subpicture steps.
        const TUsedStreams used = ReadChains();
        ContinueSegmentTimes();
        AddAudioStreams(attributes, used);
        AddSubpictureStreams(attributes, used);
    } catch (const EIfoError& e) {
        throw Exception(ifo_.FileName().string() + ": damaged DVD information file: " + e.what());
    }
    // Setup reads packs and moves the VOB stream's position, but packet reading goes by
    // next_pack_, which starts at the first sector.
    next_pack_ = 0;
}

// *TitleSetNumberOf is not checked here because the constructor has already rejected names without
// a number.
void TIfoDemuxer::OpenFiles(const fs::path& name) {
    std::string error;
    if (!LoadTitleSetIfo(ifo_, name.parent_path(), *TitleSetNumberOf(name), error))
        throw Exception(error);
    // A title set without title VOBs is opened for its menu VOBs instead, and menu_ changes with
    // it, so VobuMap and ReadChains then use the menu tables.
    auto cluster = TFileCluster::CreateForTitleset(name, menu_);
    if (cluster->Count() == 0 && !menu_) {
        // A title set with menus only.
        menu_ = true;
        cluster = TFileCluster::CreateForTitleset(name, menu_);
    }
    if (cluster->Count() == 0)
        throw Exception(name.string() + ": the title set has no VOB files");
    vobs_ = std::make_unique<TFileClusterReadOnlyStream>(std::move(cluster));
}

// Same order as OpenFiles: the IFO first, then the title VOBs, with the menu VOBs as a fallback
// that switches menu_.
void TIfoDemuxer::OpenOnDisc(const fs::path& name, int titleSet) {
    disc_ = std::make_unique<TDiscTitleSet>(ParseDiscPath(name.string())->letter);
    std::string error;
    if (!disc_->LoadIfo(ifo_, titleSet, error))
        throw Exception(error);
    vobs_ = disc_->OpenVobs(titleSet, menu_);
    if (!vobs_ && !menu_) {
        menu_ = true;
        vobs_ = disc_->OpenVobs(titleSet, menu_);
    }
    if (!vobs_)
        throw Exception(name.string() + ": the title set has no VOB files");
}

// The video stream is added first, so it is stream 0; AddSubpictureStreams reads its size from
// Context()->streams[0].
void TIfoDemuxer::AddVideoStream(const TIFOVideoAttributes& attributes) {
    if (attributes.IsEmpty())
        throw Exception(ifo_.FileName().string() + ": no video attributes");
    const int width = attributes.GetWidth();
    const int height = attributes.GetHeight();
    if (width == 0 || height == 0)
        throw Exception(ifo_.FileName().string() + ": video attributes name no DVD picture size");
    // Video standard 1 is taken as PAL: 25 fps, and video packets last 3600 ticks; otherwise
    // 30000/1001 fps and 3003 ticks.
    pal_ = attributes.GetVideoStandard() == 1;
    ifo_.SetFrameRate(pal_ ? 25 : 30);
    AVStream* stream = AddStream(AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_MPEG2VIDEO, kMpegTime);
    stream->id = 0x1E0;
    stream->codecpar->width = width;
    stream->codecpar->height = height;
    stream->codecpar->format = AV_PIX_FMT_YUV420P;
    AVRational sar = {1, 1};
    // The SAR makes width × SAR / height equal 4:3 for case 0 and 16:9 for case 3; any other value
    // yields a display aspect of 1:1. At 720x576 and 4:3 it is 2304/2160, reduced to 16/15.
    switch (attributes.GetAspectRatio()) {
        case 0:
            sar = {height * 4, width * 3};
            break;
        case 3:
            sar = {height * 16, width * 9};
            break;
        default:
            sar = {height, width};
            break;
    }
    Av().av_reduce(&sar.num, &sar.den, sar.num, sar.den, 1 << 20);
    stream->codecpar->sample_aspect_ratio = sar;
    stream->sample_aspect_ratio = sar;
    stream->r_frame_rate = stream->avg_frame_rate =
        pal_ ? AVRational{25, 1} : AVRational{30000, 1001};
    // Registered under its PES code with the MPEG-2 parser, and flagged as video so QueueFrames
    // tests for intra pictures and sets frame durations.
    AddStreamFor(0x1E0, stream->index, true, AV_CODEC_ID_MPEG2VIDEO);
}

// Titles use the title-set VOBU map; menus use the title set's menu map, or the video manager's
// menu map for VIDEO_TS.
TVOBU_Address_Map& TIfoDemuxer::VobuMap() {
    if (!menu_)
        return ifo_.VtsVobuAdmap();
    return ifo_.IsVts() ? ifo_.VtsMenuVobuAdmap() : ifo_.VmgMenuVobuAdmap();
}

// A stream counts as used when any chain marks it: the top bit of its audio control word, or of
// the 32-bit subpicture control word at 28 + 4·n in the chain.
void TIfoDemuxer::MarkUsed(const TPGC_Table& pgc, TUsedStreams& used) const {
    for (int n = 0; n < 8; ++n)
        if ((pgc.GetAudioControl(n) & 0x8000) != 0)
            used.audio[static_cast<size_t>(n)] = true;
    for (int n = 0; n < 32; ++n)
        if ((pgc.GetBE32(28 + 4 * static_cast<size_t>(n)) & 0x80000000u) != 0)
            used.subpicture[static_cast<size_t>(n)] = true;
}

// In menu mode the duration is the sum of every menu chain; in title mode it comes from
// TitleSetSeconds, and the longest chain also gives the palette. Either way the result is in
// AV_TIME_BASE units.
TIfoDemuxer::TUsedStreams TIfoDemuxer::ReadChains() {
    TUsedStreams used;
    double seconds = 0;
    if (menu_) {
        TMenu_Program_Chain_Table& menus =
            ifo_.IsVts() ? ifo_.VtsMenuPgciUt() : ifo_.VmgMenuPgciUt();
        for (int i = 0; i < menus.GetPgcCount(); ++i) {
            const TPGC_Table& pgc = menus.GetPgcByIndex(i);
            seconds += ChainSeconds(pgc);
            MarkUsed(pgc, used);
        }
    } else {
        TTitle_Program_Chain_Table& titles = ifo_.VtsPgcit();
        std::vector<TChainTime> chains;
        // Keyed by VOB id and cell id, so a cell shared by several chains adds its time only to
        // the first chain that lists it.
        std::set<std::pair<int, int>> seenCells;
        const TPGC_Table* longestChain = nullptr;
        for (int i = 0; i < titles.GetPgcCount(); ++i) {
            const TPGC_Table& pgc = titles.GetPgc(i);
            TChainTime chain{ChainSeconds(pgc), 0};
            for (int c = 0; c < pgc.GetCellCount(); ++c)
                if (seenCells.insert({pgc.GetCellVobId(c), pgc.GetCellId(c)}).second)
                    chain.unseen += CellSeconds(pgc, c);
            chains.push_back(chain);
            // A strictly longer chain replaces the one held, so on a tie the earlier chain keeps
            // the palette.
            if (longestChain == nullptr || chain.length > ChainSeconds(*longestChain))
                longestChain = &pgc;
            MarkUsed(pgc, used);
            EnterCells(pgc);
        }
        seconds = TitleSetSeconds(chains, ifo_.GetEstimatedDuration() * 86400.0);
        if (longestChain != nullptr) {
            for (int c = 0; c < 16; ++c)
                palette_[static_cast<size_t>(c)] = longestChain->GetPaletteColor(c);
            has_palette_ = true;
        }
    }
    Context()->duration = static_cast<int64_t>(seconds * AV_TIME_BASE);
    return used;
}

// One segment per VOB id, stretched in bytes from the lowest first sector to the highest last
// sector + 1 over all its cells. Navigation times come only from the first cell met for that VOB;
// when its pack or navigation data cannot be read, the segment keeps its default times.
void TIfoDemuxer::EnterCells(const TPGC_Table& pgc) {
    std::vector<uint8_t> pack;
    for (int c = 0; c < pgc.GetCellCount(); ++c) {
        const int vob = pgc.GetCellVobId(c);
        const int64_t first = int64_t{pgc.GetCellFirstSector(c)} * kVobPackSize;
        const int64_t end = (int64_t{pgc.GetCellLastSector(c)} + 1) * kVobPackSize;
        auto known = segments_.find(vob);
        if (known != segments_.end()) {
            known->second.first = std::min(known->second.first, first);
            known->second.end = std::max(known->second.end, end);
            continue;
        }
        TSegment segment;
        segment.first = first;
        segment.end = end;
        if (ReadPackAt(pgc.GetCellFirstSector(c), pack))
            if (auto nav = ReadNavInfo(pack)) {
                segment.start_ptm = nav->vob_start_ptm;
                segment.end_ptm = nav->vob_end_ptm;
            }
        segments_[vob] = segment;
    }
}

// Offsets add up along the byte order: if the segment before ends at 900000 and the next starts at
// 90000, the next one and all after it gain 810000 ticks.
void TIfoDemuxer::ContinueSegmentTimes() {
    // In byte order, each segment's times go on from where the one before ended:
    // a VOB whose clock starts again is moved behind it; one whose clock goes
    // on is left where it is.
    std::vector<TSegment*> ordered;
    for (auto& [vob, segment] : segments_)
        ordered.push_back(&segment);
    std::sort(ordered.begin(), ordered.end(),
              [](const TSegment* a, const TSegment* b) { return a->first < b->first; });
    int64_t offset = 0;
    for (size_t i = 0; i < ordered.size(); ++i) {
        if (i > 0) {
            const TSegment& before = *ordered[i - 1];
            // Clamped at zero, so a clock that goes on past the earlier end adds nothing.
            offset += std::max<int64_t>(0, before.end_ptm - ordered[i]->start_ptm);
        }
        ordered[i]->offset = offset;
    }
}

// The offset of the segment with the greatest start at or before the position; a position before
// every segment gets 0.
int64_t TIfoDemuxer::TimeOffsetAt(int64_t position) const {
    int64_t offset = 0;
    int64_t best = -1;
    for (const auto& [vob, segment] : segments_)
        if (segment.first <= position && segment.first > best) {
            best = segment.first;
            offset = segment.offset;
        }
    return offset;
}

// Fails for a negative sector, for a pack that would run past the end of the VOBs, and on a short
// read. It seeks the shared VOB stream, so every call moves its position.
bool TIfoDemuxer::ReadPackAt(int64_t sector, std::vector<uint8_t>& pack) {
    const int64_t at = sector * static_cast<int64_t>(kVobPackSize);
    if (sector < 0 || at + static_cast<int64_t>(kVobPackSize) > vob_size_)
        return false;
    pack.resize(kVobPackSize);
    vobs_->Seek(at, SeekOrigin::Begin);
    return vobs_->Read(pack) == kVobPackSize;
}

// ---- streams ----

std::optional<TPesPacket> TIfoDemuxer::FindFirstAudioPacket(int code, std::vector<uint8_t>& pack) {
    // The first packet of the wanted code that carries payload, within one pack.
    auto find = [&](int64_t sector) -> std::optional<TPesPacket> {
        if (!ReadPackAt(sector, pack))
            return std::nullopt;
        for (const TPesPacket& p : SplitPack(pack))
            if (p.code == code && !p.payload.empty())
                return p;
        return std::nullopt;
    };
    // Each audio code in AddAudioStreams is a base with zero low bits plus the stream number, so
    // the low three bits recover it for the navigation pack's per-stream table.
    const int n = code & 7;
    std::vector<uint8_t> navPack;
    auto viaNav = [&](int64_t sector) -> std::optional<TPesPacket> {
        if (!ReadPackAt(sector, navPack))
            return std::nullopt;
        const auto nav = ReadNavInfo(navPack);
        if (!nav || nav->audio_sync[n] == 0)
            return std::nullopt;
        // The navigation pack's entry is a sector step from the navigation pack itself.
        return find(sector + nav->audio_sync[n]);
    };
    // The navigation packs point at each stream's first packet in their VOBU.
    TVOBU_Address_Map& map = VobuMap();
    const int vobus = map.IsEmpty() ? 0 : map.GetCount();
    if (vobus > 0) {
        // With more than 1500 VOBUs the search starts at VOBU 1500, otherwise at the first; only
        // kMappedVobusSearched packs are tried either way.
        const int from = vobus > 1500 ? 1500 : 0;
        for (int i = from; i < std::min(vobus, from + kMappedVobusSearched); ++i)
            if (auto found = viaNav(map.GetVobuSector(i)))
                return found;
    } else {
        int64_t sector = 0;
        for (int i = 0; i < kWalkedVobusSearched; ++i) {
            if (auto found = viaNav(sector))
                return found;
            // navPack still holds the pack viaNav just read; its next-VOBU step moves on, and a
            // zero step or missing navigation data ends the walk.
            const auto nav = ReadNavInfo(navPack);
            if (!nav || nav->next_vobu == 0)
                break;
            sector += nav->next_vobu;
        }
    }
    // Navigation packs that say nothing (written before authoring): look from the start.
    for (int64_t sector = 0; sector < kScannedPacks; ++sector) {
        if (!ReadPackAt(sector, pack))
            break;
        for (const TPesPacket& p : SplitPack(pack))
            if (p.code == code && !p.payload.empty())
                return p;
    }
    return std::nullopt;
}

// AV_CODEC_ID_NONE gives a splitter without a parser, in which each payload is one frame.
std::unique_ptr<TFrameSplitter> TIfoDemuxer::MakeSplitter(AVCodecID parsed) {
    std::unique_ptr<ffmpeg::TParser> parser;
    if (parsed != AV_CODEC_ID_NONE)
        parser = ffmpeg::TFormatRegistry::Instance().OpenParser(parsed);
    return std::make_unique<TFrameSplitter>(std::move(parser));
}

// streams_ is keyed by PES code; a second call for the same code replaces the earlier entry and
// its splitter.
void TIfoDemuxer::AddStreamFor(int code, int index, bool video, AVCodecID parsed) {
    streams_[code] = TOwnStream{index, video, parsed, MakeSplitter(parsed)};
}

void TIfoDemuxer::AddAudioStreams(const TIFOVideoAttributes& attributes, const TUsedStreams& used) {
    std::vector<uint8_t> pack;
    // Only codings 0, 2, 3, 4 and 6 get a PES code and codec; any other coding and every unused
    // stream are skipped.
    const int count = std::min(8, attributes.GetAudioCount());
    for (int n = 0; n < count; ++n) {
        if (!used.audio[static_cast<size_t>(n)])
            continue;
        const int coding = attributes.GetAudioCoding(n);
        int code = 0;
        AVCodecID codec = AV_CODEC_ID_NONE;
        switch (coding) {
            case 0:
                code = 0x80 + n, codec = AV_CODEC_ID_AC3;
                break;
            case 2:
            case 3:
                code = 0x1C0 + n, codec = AV_CODEC_ID_MP2;
                break;
            case 4:
                code = 0xA0 + n, codec = AV_CODEC_ID_PCM_DVD;
                break;
            case 6:
                code = 0x88 + n, codec = AV_CODEC_ID_DTS;
                break;
            default:
                continue;
        }
        // A stream with no packet found gets no AVStream, so audio stream indices follow only the
        // streams that were found.
        const auto first = FindFirstAudioPacket(code, pack);
        if (!first) {
            ffmpeg::AvLogFmt(nullptr, 1, "DVD audio stream %d has no packets: skipped\n", {n + 1});
            continue;
        }
        AVStream* stream = AddStream(AVMEDIA_TYPE_AUDIO, codec, kMpegTime);
        stream->id = code;
        AVCodecParameters& par = *stream->codecpar;
        // Rate 1 gives 96 kHz, otherwise 48 kHz; for LPCM the rate from the packet header replaces
        // this.
        par.sample_rate = attributes.GetAudioSampleRate(n) == 1 ? 96000 : 48000;
        Av().av_channel_layout_default(&par.ch_layout, attributes.GetAudioChannels(n));
        const auto unit = FirstAccessUnit(*first);
        switch (codec) {
            case AV_CODEC_ID_AC3: {
                TAc3Header h;
                // The bit rate comes from the first access unit's header when it parses; otherwise
                // 448 kbit/s for six channels and 192 kbit/s for any other count.
                par.bit_rate = ParseAc3Header(unit, h)
                                   ? int64_t{h.bit_rate_kbps} * 1000
                                   : (attributes.GetAudioChannels(n) == 6 ? 448000 : 192000);
                par.frame_size = 1536;
                break;
            }
            case AV_CODEC_ID_DTS: {
                TDtsHeader h;
                const bool known = ParseDtsHeader(unit, h);
                par.bit_rate =
                    known && h.bit_rate_kbps > 0 ? int64_t{h.bit_rate_kbps} * 1000 : 768000;
                par.frame_size = known ? h.samples_per_frame : 512;
                break;
            }
            case AV_CODEC_ID_PCM_DVD: {
                // The middle byte of the 3-byte LPCM header is read; any other header length
                // passes 0.
                const TLpcmHeader h =
                    ParseLpcmHeader(first->lpcm_header.size() == 3 ? first->lpcm_header[1] : 0);
                par.bit_rate = int64_t{h.bit_rate_kbps} * 1000;
                par.bits_per_coded_sample = h.bits_per_sample;
                par.sample_rate = h.sample_rate;
                break;
            }
            default:
                par.bit_rate = 192000;
                break;
        }
        const std::string language = attributes.GetAudioLanguage(n);
        if (!language.empty())
            Av().av_dict_set(&stream->metadata, "language", language.c_str(), 0);
        // LPCM is not parsed: each payload becomes one packet with the LPCM header put in front,
        // which is what the decoder reads.
        const AVCodecID parsed = codec == AV_CODEC_ID_PCM_DVD ? AV_CODEC_ID_NONE : codec;
        AddStreamFor(code, stream->index, false, parsed);
    }
}

void TIfoDemuxer::AddSubpictureStreams(const TIFOVideoAttributes& attributes,
                                       const TUsedStreams& used) {
    // The text follows a VobSub index: a size line, then 16 palette entries as six hex digits
    // each, separated by ", " and ending in a newline.
    const int count = std::min(32, attributes.GetSubpictureCount());
    const AVCodecParameters& video = *Context()->streams[0]->codecpar;
    // FFmpeg's subpicture decoder takes the size and colours as the VobSub index states them.
    std::string extradata = Format("size: %dx%d\n", {video.width, video.height});
    if (has_palette_) {
        extradata += "palette: ";
        for (int c = 0; c < 16; ++c)
            extradata += Format(c < 15 ? "%.6x, " : "%.6x\n", {palette_[static_cast<size_t>(c)]});
    }
    for (int n = 0; n < count && static_cast<int>(Context()->nb_streams) < kMaxStreams; ++n) {
        if (!used.subpicture[static_cast<size_t>(n)])
            continue;
        AVStream* stream = AddStream(AVMEDIA_TYPE_SUBTITLE, AV_CODEC_ID_DVD_SUBTITLE, kMpegTime);
        stream->id = 0x20 + n;
        stream->codecpar->width = video.width;
        stream->codecpar->height = video.height;
        // av_mallocz zeroes the padding the decoder may read past the text; if allocation fails
        // the stream simply has no extradata.
        auto* bytes =
            static_cast<uint8_t*>(Av().av_mallocz(extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        if (bytes != nullptr) {
            std::memcpy(bytes, extradata.data(), extradata.size());
            stream->codecpar->extradata = bytes;
            stream->codecpar->extradata_size = static_cast<int>(extradata.size());
        }
        const std::string language = attributes.GetSubpictureLanguage(n);
        if (!language.empty())
            Av().av_dict_set(&stream->metadata, "language", language.c_str(), 0);
        AddStreamFor(0x20 + n, stream->index, false, AV_CODEC_ID_DVD_SUBTITLE);
    }
}

// True only in title mode, where ReadChains copied the longest chain's palette.
bool TIfoDemuxer::GetSourcePalette(std::array<uint32_t, 16>& colours) const {
    if (!has_palette_)
        return false;
    colours = palette_;
    return true;
}

// ---- packets ----

bool TIfoDemuxer::ReadNextPack() {
    // Reads the pack at next_pack_ and moves on to the next one; each payload is shifted by its
    // segment's time offset and fed to its stream's splitter.
    std::vector<uint8_t> pack;
    if (!ReadPackAt(next_pack_, pack))
        return false;
    const int64_t position = next_pack_ * static_cast<int64_t>(kVobPackSize);
    ++next_pack_;
    const int64_t offset = TimeOffsetAt(position);
    std::vector<TSplitFrame> frames;
    for (const TPesPacket& packet : SplitPack(pack)) {
        auto found = streams_.find(packet.code);
        if (found == streams_.end())
            continue;
        const TOwnStream& stream = found->second;
        // Discarded streams are never fed, so their splitters hold no bytes.
        if (Context()->streams[stream.index]->discard >= AVDISCARD_ALL)
            continue;
        // A missing DTS takes the PTS, and a missing PTS stays missing.
        const int64_t pts = packet.pts == kNoPesTime ? kNoPesTime : packet.pts + offset;
        int64_t dts = packet.dts == kNoPesTime ? pts : packet.dts + offset;
        frames.clear();
        // The LPCM header is passed for every stream, but a splitter with a parser ignores the
        // prefix; only the unparsed LPCM streams use it.
        stream.splitter->Feed(packet.payload, pts, dts, position, frames, packet.lpcm_header);
        QueueFrames(frames, stream);
    }
    return true;
}

void TIfoDemuxer::QueueFrames(std::vector<TSplitFrame>& frames, const TOwnStream& stream) {
    for (TSplitFrame& frame : frames) {
        TQueued queued;
        queued.stream = stream.index;
        // Audio and subpicture frames are always keyframes; video frames only when they start with
        // an intra picture.
        queued.key = !stream.video || IsIntraPicture(frame.data);
        // Video durations in 90 kHz ticks: 3600 is 1/25 s and 3003 is 1001/30000 s; other streams
        // get 0.
        queued.duration = stream.video ? (pal_ ? 3600 : 3003) : 0;
        queued.frame = std::move(frame);
        queue_.push_back(std::move(queued));
    }
}

// Fills the queue pack by pack; when the packs run out, every splitter is drained once, and the
// next empty queue returns EOF. Any exception while reading becomes an EIO error.
int TIfoDemuxer::ReadPacket(AVPacket& packet) {
    try {
        while (queue_.empty()) {
            if (ReadNextPack())
                continue;
            if (drained_)
                return AVERROR_EOF;
            drained_ = true;
            std::vector<TSplitFrame> frames;
            for (auto& [code, stream] : streams_) {
                frames.clear();
                stream.splitter->Drain(frames);
                QueueFrames(frames, stream);
            }
        }
    } catch (const std::exception& e) {
        ffmpeg::AvLogFmt(nullptr, 0, "Cannot read the DVD title set: %s\n",
                         {std::string(e.what())});
        return AVERROR(EIO);
    }
    TQueued next = std::move(queue_.front());
    queue_.pop_front();
    const int err = Av().av_new_packet(&packet, static_cast<int>(next.frame.data.size()));
    if (err < 0)
        return err;
    if (!next.frame.data.empty())
        std::memcpy(packet.data, next.frame.data.data(), next.frame.data.size());
    // Frames without a time, including those that began in the same packet as an earlier frame,
    // get AV_NOPTS_VALUE.
    packet.pts = next.frame.pts == kNoPesTime ? AV_NOPTS_VALUE : next.frame.pts;
    packet.dts = next.frame.dts == kNoPesTime ? AV_NOPTS_VALUE : next.frame.dts;
    packet.stream_index = next.stream;
    packet.pos = next.frame.position;
    packet.duration = next.duration;
    packet.flags = next.key ? AV_PKT_FLAG_KEY : 0;
    return 0;
}

// ---- seeking ----

int64_t TIfoDemuxer::VobuTime(TVOBU_Address_Map& map, int i, std::vector<uint8_t>& pack) {
    // -1 when the pack cannot be read or is not a navigation pack; Seek then treats that VOBU as
    // after the target.
    const int64_t sector = map.GetVobuSector(i);
    if (!ReadPackAt(sector, pack))
        return -1;
    const auto nav = ReadNavInfo(pack);
    if (!nav)
        return -1;
    return int64_t{nav->vobu_start_ptm} + TimeOffsetAt(sector * static_cast<int64_t>(kVobPackSize));
}

// A stream index out of range, such as -1, takes the timestamp in AV_TIME_BASE units: 10000000
// becomes 900000 ticks. The flags are ignored.
int TIfoDemuxer::Seek(int streamIndex, int64_t timestamp, int) {
    try {
        const AVRational base =
            streamIndex >= 0 && streamIndex < static_cast<int>(Context()->nb_streams)
                ? Context()->streams[streamIndex]->time_base
                : AVRational{1, AV_TIME_BASE};
        const int64_t target = Av().av_rescale_q(timestamp, base, kMpegTime);
        int64_t sector = 0;
        TVOBU_Address_Map& map = VobuMap();
        const int vobus = map.IsEmpty() ? 0 : map.GetCount();
        std::vector<uint8_t> pack;
        // The last VOBU that starts at or before the target; times grow along the map.
        int low = 0, high = vobus - 1, found = -1;
        while (low <= high) {
            const int mid = low + (high - low) / 2;
            const int64_t t = VobuTime(map, mid, pack);
            if (t >= 0 && t <= target) {
                found = mid;
                low = mid + 1;
            } else {
                high = mid - 1;
            }
        }
        // When no VOBU qualifies, or only the first one, reading starts again at sector 0.
        if (found > 0)
            sector = map.GetVobuSector(found);
        next_pack_ = sector;
        queue_.clear();
        drained_ = false;
        // Fresh splitters drop any bytes held from before the seek, so no frame mixes data from
        // both sides of it.
        for (auto& [code, stream] : streams_)
            stream.splitter = MakeSplitter(stream.parsed);
        return 0;
    } catch (const std::exception& e) {
        ffmpeg::AvLogFmt(nullptr, 0, "Cannot seek in the DVD title set: %s\n",
                         {std::string(e.what())});
        return AVERROR(EIO);
    }
}

// ---- format ----

int TIfoInputFormat::Probe(const ffmpeg::TProbeData& probe) const {
    // Only names that carry a title-set number are probed; the score is the maximum when the IFO
    // (or BUP) loads and the set has title or menu VOBs, and 0 otherwise.
    const auto titleSet = TitleSetNumberOf(probe.path);
    if (!titleSet)
        return 0;
    TIfo ifo;
    std::string error;
    if (const auto disc = ParseDiscPath(probe.path.string())) {
        try {
            TDiscTitleSet onDisc(disc->letter);
            const bool hasVobs =
                !onDisc.Vobs(*titleSet, false).empty() || !onDisc.Vobs(*titleSet, true).empty();
            return onDisc.LoadIfo(ifo, *titleSet, error) && hasVobs ? AVPROBE_SCORE_MAX : 0;
        } catch (const std::exception& e) {
            ffmpeg::AvLogFmt(nullptr, 1, "Cannot read the DVD title set %s: %s\n",
                             {probe.path.string(), std::string(e.what())});
            return 0;
        }
    }
    if (!LoadTitleSetIfo(ifo, probe.path.parent_path(), *titleSet, error))
        return 0;
    const bool hasVobs = TFileCluster::CreateForTitleset(probe.path, false)->Count() > 0 ||
                         TFileCluster::CreateForTitleset(probe.path, true)->Count() > 0;
    return hasVobs ? AVPROBE_SCORE_MAX : 0;
}

// The opened stream is only kept in opened_; packets come from the title set's VOBs, and menu_
// still turns on for VIDEO_TS or a set without title VOBs.
std::unique_ptr<ffmpeg::TDemuxer> TIfoInputFormat::Open(std::unique_ptr<TStream> stream,
                                                        const fs::path& path) const {
    // The title set's own files are opened by name; the chosen file only names it.
    return std::make_unique<TIfoDemuxer>(path, false, std::move(stream));
}

}  // namespace arv::decoders
