#pragma once
// The DVD title set input: the IFO gives the streams, their languages, the
// subpicture palette and the duration; the title VOBs (or the menu VOB) give
// the MPEG-2 program stream, read pack by pack, its packets cut into whole
// frames, with times made continuous across the title set's VOB segments.

#include <array>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "conversion/decoders/disc_titleset.h"
#include "conversion/decoders/frame_splitter.h"
#include "conversion/decoders/vob_packs.h"
#include "conversion/dvd/ifo.h"
#include "conversion/ffmpeg/format_registry.h"
#include "conversion/ffmpeg/source_palette.h"
#include "core/stream.h"

namespace arv::decoders {

inline constexpr std::string_view kIfoVobFormatName = "IFO/VOB/BUP";

// "VTS_nn_..." gives nn (1..99), "VIDEO_TS..." 0; any other name nothing.
std::optional<int> TitleSetNumberOf(const std::filesystem::path& name);

// A title chain's playing time, and the part of it in cells no chain before
// it plays (seconds).
struct TChainTime {
    double length = 0;
    double unseen = 0;
};

// Playing time of a title set from its title chains: extras play one after
// another (cells they share counted once), of feature-length chains (other
// cuts or angles of one film) only the longest counts; an estimate from the
// VOBU count that is longer wins.
double TitleSetSeconds(std::span<const TChainTime> chains, double estimated);

class TIfoDemuxer : public ffmpeg::TOwnDemuxer, public TSourcePalette {
  public:
    // Reads the IFO of the title set the file belongs to and opens its VOBs;
    // menu reads the menu VOB. Raises arv::Exception with a clear text when the
    // title set cannot be read.
    // opened is the stream the caller opened on the chosen file; it is kept
    // open for as long as the demuxer, since the caller may still look at it.
    TIfoDemuxer(const std::filesystem::path& name, bool menu,
                std::unique_ptr<TStream> opened = nullptr);

    std::string FormatName() const override { return std::string(kIfoVobFormatName); }
    int ReadPacket(AVPacket& packet) override;
    // To the VOBU that starts at or before the time (found through the VOBU
    // map and the navigation packs); the start when there is no map.
    int Seek(int streamIndex, int64_t timestamp, int flags) override;
    bool GetSourcePalette(std::array<uint32_t, 16>& colours) const override;

    // 90 kHz added to the times of a packet at this byte of the VOBs.
    int64_t TimeOffsetAt(int64_t position) const;

  private:
    struct TSegment {
        int64_t first = 0;  // bytes in the VOBs
        int64_t end = 0;    // exclusive
        int64_t start_ptm = 0;
        int64_t end_ptm = 0;
        int64_t offset = 0;  // added to the segment's times
    };
    struct TOwnStream {
        int index = 0;
        bool video = false;
        AVCodecID parsed = AV_CODEC_ID_NONE;  // the parser's codec; none: whole payloads
        std::unique_ptr<TFrameSplitter> splitter;
    };
    struct TUsedStreams {
        std::array<bool, 8> audio{};
        std::array<bool, 32> subpicture{};
    };

    void OpenFiles(const std::filesystem::path& name);
    void OpenOnDisc(const std::filesystem::path& name, int titleSet);
    void AddVideoStream(const TIFOVideoAttributes& attributes);
    TUsedStreams ReadChains();
    void MarkUsed(const TPGC_Table& pgc, TUsedStreams& used) const;
    void EnterCells(const TPGC_Table& pgc);
    void ContinueSegmentTimes();
    void AddAudioStreams(const TIFOVideoAttributes& attributes, const TUsedStreams& used);
    void AddSubpictureStreams(const TIFOVideoAttributes& attributes, const TUsedStreams& used);
    std::optional<TPesPacket> FindFirstAudioPacket(int n, std::vector<uint8_t>& pack);
    bool ReadPackAt(int64_t sector, std::vector<uint8_t>& pack);
    void AddStreamFor(int code, int index, bool video, AVCodecID parsed);
    static std::unique_ptr<TFrameSplitter> MakeSplitter(AVCodecID parsed);
    // 90 kHz start of the VOBU at map entry i, times continued; -1 when unreadable.
    int64_t VobuTime(TVOBU_Address_Map& map, int i, std::vector<uint8_t>& pack);
    TVOBU_Address_Map& VobuMap();

    bool ReadNextPack();
    void QueueFrames(std::vector<TSplitFrame>& frames, const TOwnStream& stream);

    std::unique_ptr<TStream> opened_;
    // Before the VOB stream, which reads through it.
    std::unique_ptr<TDiscTitleSet> disc_;
    TIfo ifo_;
    bool menu_ = false;
    bool pal_ = true;
    std::unique_ptr<TStream> vobs_;
    int64_t vob_size_ = 0;
    std::array<uint32_t, 16> palette_{};
    bool has_palette_ = false;
    std::map<int, TSegment> segments_;   // by VOB id
    std::map<int, TOwnStream> streams_;  // by stream code
    int64_t next_pack_ = 0;
    bool drained_ = false;
    struct TQueued {
        TSplitFrame frame;
        int stream = 0;
        bool key = false;
        int64_t duration = 0;
    };
    std::deque<TQueued> queue_;
};

class TIfoInputFormat : public ffmpeg::TInputFormat {
  public:
    std::string Name() const override { return std::string(kIfoVobFormatName); }
    std::string LongName() const override { return "DVD IFO/VOB/BUP Titleset"; }
    // 100 when the IFO of the name's title set exists, is valid and has VOBs.
    int Probe(const ffmpeg::TProbeData& probe) const override;
    std::unique_ptr<ffmpeg::TDemuxer> Open(std::unique_ptr<TStream> stream,
                                           const std::filesystem::path& path) const override;
};

}  // namespace arv::decoders
