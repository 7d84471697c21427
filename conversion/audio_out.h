#pragma once
// A small ring of sample blocks played through ALSA: the writer fills blocks
// and queues the full ones, a playback thread hands them to the device in
// order and frees them, and a count of free blocks makes the writer wait when
// every block is queued.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

// ALSA's PCM handle, declared as alsa/asoundlib.h does.
struct _snd_pcm;

namespace arv {

class TMCI_Out {
  public:
    // Speaker flags of a source's channel layout to the extensible wave
    // format's channel mask (flags 4983 select all eight positions, 0x63F).
    static uint32_t ChannelMask(uint32_t channel_flags);
    // The device: $ARV_AUDIO_DEVICE, else ALSA's "default".
    static std::string DefaultDevice();

    explicit TMCI_Out(std::string device = DefaultDevice());
    // Waits until every queued block has played, then closes the device.
    ~TMCI_Out();
    TMCI_Out(const TMCI_Out&) = delete;
    TMCI_Out& operator=(const TMCI_Out&) = delete;

    // Opens the device for interleaved PCM (8-bit unsigned, 16, 24 or 32-bit
    // signed little-endian); false, with nothing held, when the device or the
    // format is refused.
    [[nodiscard]] bool Open(int rate, int channels, uint32_t channel_flags, int block_count,
                            int samples_per_block, int bits_per_sample);
    bool IsOpen() const { return pcm_ != nullptr; }

    // Copies data into the ring, queuing each block that fills; waits for a
    // free block when every block is queued. Any amount is taken, in as many
    // blocks as it needs.
    void Write(std::span<const uint8_t> data);
    // Queues the partly filled block with its actual length.
    void Flush();
    // Drops what is queued and zeroes the byte counters.
    void Reset();

    int64_t BytesWritten() const;
    int64_t BytesPlayed() const;
    size_t BlockSize() const { return block_size_; }
    uint32_t Mask() const { return mask_; }
    int FrameBytes() const { return frame_bytes_; }

  private:
    struct Block {
        std::vector<uint8_t> data;
        size_t length = 0;
        bool queued = false;
    };

    void Play();
    void Close();
    void QueueBlock(size_t index);

    std::string device_;
    ::_snd_pcm* pcm_ = nullptr;
    std::vector<Block> blocks_;
    size_t block_size_ = 0;
    int frame_bytes_ = 0;
    uint32_t mask_ = 0;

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
