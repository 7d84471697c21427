#pragma once
// A small ring of sample blocks played through ALSA: the writer fills blocks
// and queues the full ones, a playback thread hands them to the device in
// order and frees them, and a count of free blocks makes the writer wait when
// every block is queued.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "conversion/iec61937.h"

// ALSA's PCM handle, declared as alsa/asoundlib.h does.
struct _snd_pcm;

namespace arv {

class TMCI_Out {
  public:
    // Speaker flags of a source's channel layout to the extensible wave
    // format's channel mask (flags 4983 select all eight positions, 0x63F).
    static uint32_t ChannelMask(uint32_t channel_flags);
    // The speaker flags of a channel mask (the positions the flags can name).
    static uint32_t SpeakerFlags(uint64_t channel_mask);
    // The device: $ARV_AUDIO_DEVICE, else ALSA's "default".
    static std::string DefaultDevice();

    explicit TMCI_Out(std::string device = DefaultDevice());
    // Waits until every queued block has played, then closes the device.
    ~TMCI_Out();
    TMCI_Out(const TMCI_Out&) = delete;
    TMCI_Out& operator=(const TMCI_Out&) = delete;

    // Opens the device for interleaved PCM (8-bit unsigned, 16, 24 or 32-bit
    // signed little-endian); false, with nothing held, when the device or the
    // format is refused. With more than two channels the samples come in the
    // order of the channel mask's bits (front left, front right, centre, low
    // frequency, back left, back right, ..., side left, side right); the device
    // is given that channel map, or the samples are put in its own order.
    [[nodiscard]] bool Open(int rate, int channels, uint32_t channel_flags, int block_count,
                            int samples_per_block, int bits_per_sample);
    bool IsOpen() const { return pcm_ != nullptr; }

    // Copies data into the ring, queuing each block that fills; waits for a
    // free block when every block is queued. Any amount is taken, in as many
    // blocks as it needs.
    void Write(std::span<const uint8_t> data);
    // Pass-through to a digital output: compressed frames found in data go out
    // as IEC 61937 bursts, one per block (open the device with 2 channels of
    // 16 bits and a block of the frames' repetition period: 1536 samples for
    // AC3, the frame's samples for DTS). Data may end anywhere in a frame.
    void WriteAc3(std::span<const uint8_t> data);
    void WriteDts(std::span<const uint8_t> data);
    // Queues the partly filled block with its actual length.
    void Flush();
    // Drops what is queued and zeroes the byte counters.
    void Reset();

    int64_t BytesWritten() const;
    int64_t BytesPlayed() const;
    size_t BlockSize() const { return block_size_; }
    uint32_t Mask() const { return mask_; }
    int FrameBytes() const { return frame_bytes_; }
    // For each of the device's channels, the written channel it plays (-1:
    // silence); empty when the device plays the channels as written.
    const std::vector<int>& DeviceOrder() const { return device_order_; }

  private:
    struct Block {
        std::vector<uint8_t> data;
        size_t length = 0;
        bool queued = false;
    };

    void Play();
    void Close();
    void QueueBlock(size_t index);
    // Gives the device our channel map, or learns its own order.
    void MapChannels(int channels);
    void Reorder(Block& block) const;

    void WriteBursts(TBurstCodec codec, std::span<const uint8_t> data);

    std::string device_;
    std::unique_ptr<TIec61937Framer> framer_;
    TBurstCodec framer_codec_ = TBurstCodec::Ac3;
    ::_snd_pcm* pcm_ = nullptr;
    std::vector<Block> blocks_;
    size_t block_size_ = 0;
    int frame_bytes_ = 0;
    int sample_bytes_ = 0;
    uint32_t mask_ = 0;
    std::vector<int> device_order_;

    // Filling side (the writer's thread only).
    int filling_ = -1;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<size_t> queue_;  // blocks waiting for the device, in order
    size_t free_blocks_ = 0;
    bool playing_block_ = false;
    bool drop_ = false;
    bool stop_ = false;
    int64_t bytes_written_ = 0;
    int64_t bytes_played_ = 0;
    std::thread player_;
};

}  // namespace arv
