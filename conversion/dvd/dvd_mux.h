#pragma once
// The DVD multiplexer "dvd_mux": encoded video, audio and subpicture packets of
// one title set (or of the menu) become a DVD-Video program stream of 2048-byte
// packs grouped into VOBUs, each opened by a navigation pack. What was written
// is recorded in the title set's TVobuCollection for the IFO writer.
//
// The caller calls WriteHeader once, WritePacket for each packet, then
// WriteTrailer.

#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "conversion/dvd/packet_interleaver.h"
#include "conversion/dvd/vobu_collection.h"
#include "core/log_consts.h"
#include "core/stream.h"

namespace arv {

enum class TMuxCodec { Mpeg2Video, Ac3, Dts, Lpcm, MpegAudio, Subpicture };

// One stream of the output, in the order of the packets' stream_index.
struct TMuxStreamInfo {
    TMuxCodec codec = TMuxCodec::Mpeg2Video;
    int channels = 2;
    int sample_rate = 48000;
    int bits_per_sample = 16;
    std::string language;
};

class TDvdMux : public TLoggingObject {
  public:
    inline static const char* const kName = "dvd_mux";
    inline static const char* const kLongName = "DVD player compliant PS format (VOB)";

    TDvdMux();
    ~TDvdMux() override;

    // "ntsc" gives 30 fps (2997/100) and GOPs of 15; any other text 25 fps and 12.
    void SetParameters(std::string_view standard, TVobuCollection* collection);
    // output: the title set's file cluster (or VIDEO_TS.VOB); the start sector is its
    // current size. The spill file of the interleaver goes beside output_name.
    void WriteHeader(TStream& output, const std::filesystem::path& output_name,
                     std::vector<TMuxStreamInfo> streams, int64_t preload_us = 500000);
    void WritePacket(const TMuxPacket& packet);
    void WriteTrailer();
    // After a failed write of the output, every later call throws that error.
    bool Failed() const { return failed_.has_value(); }

    int FrameRate() const { return frame_rate_; }
    int FrameDuration() const { return frame_duration_; }
    int GopLength() const { return gop_length_; }
    TVobuCollection& Collection() { return *collection_; }

    struct Stream;
    struct Vobu;

  private:
    void ThrowIfFailed() const;
    void ProcessBatch();
    using Batch = std::vector<std::unique_ptr<TAvPacketContainer>>;
    // Opening a VOBU for a batch, in its phases.
    void OpenVobu(Batch& batch);
    static const TAvPacketContainer& BoundaryOf(const Batch& batch);
    void EnterCell(const TAvPacketContainer& boundary, const Batch& batch);
    int64_t FirstPtsOffset(const Batch& batch) const;
    void PlaceInCell(Vobu& vobu, const TAvPacketContainer& boundary);
    void AttachMenuPage(Vobu& vobu, const Batch& batch);
    void Packetize(const TAvPacketContainer& packet);
    void IdentifyStream(Stream& st, const TAvPacketContainer& packet);

    void WriteVideo(Stream& st, const TAvPacketContainer& p);
    void WriteAudioFrame(Stream& st, const TAvPacketContainer& p);
    void WriteDts(Stream& st, const TAvPacketContainer& p);
    void WriteLpcm(Stream& st, const TAvPacketContainer& p);
    void WriteSubpicture(Stream& st, const TAvPacketContainer& p);
    void FlushAudio(Stream& st);
    void FlushVideo(Stream& st);
    void FlushDts(Stream& st);
    void RecordAudioPack(Stream& st);

    // Builds one pack into the current VOBU. pts/dts are already rebased; a
    // time below 0 means none.
    struct PackSpec {
        uint8_t stream_id = 0xE0;
        int64_t pts = -1;
        int64_t dts = -1;
        bool pstd = false;
        uint16_t pstd_value = 0;
        int stuffing = 0;  // extra 0xFF bytes in the PES header
        std::vector<uint8_t> private_header;
        bool zero_fill = false;  // fill the rest with zeros inside the packet
    };
    size_t WritePack(const PackSpec& spec, std::span<const uint8_t> a,
                     std::span<const uint8_t> b = {});
    static int PayloadRoom(const PackSpec& spec);
    // A stream's pack: its PES id, and the P-STD buffer size on its first pack in a VOB.
    static PackSpec StreamPackSpec(const Stream& st);
    PackSpec LpcmSpec(const Stream& st) const;

    double NextScr(int64_t time);
    void ModelVideoPack(int payload);
    void ResetBufferModel();
    int64_t Rebase(int64_t t) const;

    // Writes what the streams still hold into the current VOBU (audio too when the
    // title or the VOB ends) and fixes its size.
    void CloseVobu(bool flush_audio);
    // Writes completed VOBUs older than half a second, or all of them.
    void FlushVobus(bool all);
    void CompleteNav(Vobu& v, const Vobu* next, bool cell_continues);
    void CloseCell();

    // Start sectors and times of the VOBUs already written in the current cell.
    struct Written {
        uint32_t sector;
        int64_t start_pts;
    };
    std::vector<Written> cell_history_;
    size_t history_cell_ = SIZE_MAX;

    TVobuCollection own_collection_;
    TVobuCollection* collection_ = &own_collection_;
    int frame_rate_ = 25;
    int rate_num_ = 25, rate_den_ = 1;
    int gop_length_ = 12;
    int frame_duration_ = 3600;

    TStream* output_ = nullptr;
    std::optional<std::string> failed_;  // the write error that stopped the output
    std::unique_ptr<TAvPacketInterleaver> interleaver_;
    std::vector<std::unique_ptr<Stream>> streams_;
    int audio_streams_met_ = 0;
    int subpicture_streams_met_ = 0;

    // VOBUs not yet written to the output, oldest first; the last one is being built.
    std::deque<std::unique_ptr<Vobu>> unwritten_vobus_;
    uint32_t sector_count_ = 0;
    std::optional<int64_t> pts_offset_;
    int64_t cell_base_pts_ = 0;
    int current_vob_id_ = -1;
    int current_cell_id_ = -1;
    int64_t vob_video_start_ptm_ = 0;
    int64_t vob_video_end_ptm_ = 0;
    int64_t highlight_start_pts_ = 0;  // start of the current menu page's buttons

    struct Picture {
        int64_t decode_time;
        int size;
    };
    std::deque<Picture> model_;
    int64_t fullness_ = 0;
    double scr_ = 0;
};

}  // namespace arv
