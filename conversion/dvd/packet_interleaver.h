#pragma once
// Orders the multiplexer's packets by decode time within each VOB and releases
// them in batches that each start with a GOP-opening video packet, so that one
// batch becomes one VOBU. A batch waits until every audio stream has delivered
// enough audio to cover it. Packet data beyond a memory limit is parked in the
// spill file "Muxer.Tmp" in the output folder, made when first needed.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

#include "conversion/dvd/packet_side_record.h"
#include "core/stream.h"

namespace arv {

// What the interleaver needs of an encoder's packet; the data is copied.
struct TMuxPacket {
    int64_t pts = 0;  // 90 kHz
    int64_t dts = 0;  // 90 kHz
    int64_t duration = 0;
    std::span<const uint8_t> data;
    int stream_index = 0;
    TPacketSideRecord side;
};

// One held packet, a private copy of the encoder's packet.
struct TAvPacketContainer {
    int64_t pts = 0;
    int64_t dts = 0;
    int64_t duration = 0;
    int size = 0;
    std::vector<uint8_t> data;  // empty while the data lives in the spill file
    int stream_index = 0;
    TPacketSideRecord side;
    bool spilled = false;
    int64_t spill_position = 0;
};

class TAvPacketInterleaver {
  public:
    static constexpr int64_t kMemoryLimit = 0xC800000;  // 200 MiB of packet data
    static constexpr int64_t kVobuDuration = 32000;     // 90 kHz ticks

    // The spill file goes to "Muxer.Tmp" in folder; audio_streams are the numbers of the
    // audio streams already known, which count as seen from the start.
    TAvPacketInterleaver(const std::filesystem::path& folder, std::span<const int> audio_streams,
                         int64_t memory_limit = kMemoryLimit);
    ~TAvPacketInterleaver();
    TAvPacketInterleaver(const TAvPacketInterleaver&) = delete;
    TAvPacketInterleaver& operator=(const TAvPacketInterleaver&) = delete;

    void Add(const TMuxPacket& packet);
    // True when a batch was moved into Batch().
    bool TakeBatch();
    // For the end of the stream: true while packets remain.
    bool TakeLastBatch();

    // The containers released last, in decode order; the caller takes them.
    std::vector<std::unique_ptr<TAvPacketContainer>>& Batch() { return batch_; }

    // Duration of the VOBU that the batch released last makes.
    int64_t BatchDuration() const { return batch_duration_; }
    size_t HeldPackets() const { return packets_.size(); }
    int64_t BytesInMemory() const { return bytes_in_memory_; }
    const std::filesystem::path& SpillFileName() const { return spill_name_; }

  private:
    struct Boundary {
        const TAvPacketContainer* packet;
        int64_t duration;
    };

    void Insert(std::unique_ptr<TAvPacketContainer> container);
    void MoveUpTo(const TAvPacketContainer* stop);
    void LoadSpilled(TAvPacketContainer& c);

    std::filesystem::path spill_name_;
    std::unique_ptr<TStream> spill_;
    int64_t memory_limit_;
    std::vector<std::unique_ptr<TAvPacketContainer>> packets_;
    std::vector<Boundary> boundaries_;
    std::vector<std::unique_ptr<TAvPacketContainer>> batch_;
    int64_t running_video_duration_ = 0;
    uint16_t last_boundary_vob_id_ = 0;
    uint16_t last_boundary_cell_id_ = 0;
    bool audio_seen_[8] = {};
    int64_t audio_duration_[8] = {};
    int64_t bytes_in_memory_ = 0;
    int64_t batch_duration_ = 0;
};

}  // namespace arv
