// A small ring of sample blocks played through ALSA.

#include "conversion/audio_out.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>

namespace arv {

namespace {

// Frames handed to ALSA per call, so a reset is seen between calls.
constexpr snd_pcm_uframes_t kFramesPerCall = 1024;
// Passed to snd_pcm_set_params as the wanted latency, 200 ms of audio held by the device.
constexpr unsigned kLatencyUs = 200000;

// Pairs a flag bit with a mask bit; ChannelMask and SpeakerFlags read the same table in opposite
// directions, so a bit absent from it is lost either way.
struct SpeakerBit {
    uint32_t flag;
    uint32_t mask;
};
constexpr SpeakerBit kSpeakers[] = {
    {2, 0x1}, {4, 0x2}, {256, 0x200}, {512, 0x400}, {32, 0x10}, {64, 0x20}, {1, 0x4}, {4096, 0x8},
};

// Channel mask bits (the wave format's, which FFmpeg's native order follows)
// and ALSA's channel positions.
struct MaskPosition {
    uint32_t mask;
    unsigned position;
};
// MapChannels walks this table in order, so the written channels take their positions in the
// mask's rising bit order.
constexpr MaskPosition kPositions[] = {
    {0x1, SND_CHMAP_FL},   {0x2, SND_CHMAP_FR},   {0x4, SND_CHMAP_FC},   {0x8, SND_CHMAP_LFE},
    {0x10, SND_CHMAP_RL},  {0x20, SND_CHMAP_RR},  {0x40, SND_CHMAP_FLC}, {0x80, SND_CHMAP_FRC},
    {0x100, SND_CHMAP_RC}, {0x200, SND_CHMAP_SL}, {0x400, SND_CHMAP_SR},
};

// The usual layout of a count of channels, as a mask.
uint32_t DefaultMask(int channels) {
    // For 6 channels the mask is 0x3F, which kPositions reads as FL, FR, FC, LFE, RL, RR; counts
    // below 0 or above 8 give 0, which names no position.
    static constexpr uint32_t kMasks[] = {0, 0x4, 0x3, 0x7, 0x33, 0x37, 0x3F, 0x13F, 0x63F};
    return channels >= 0 && channels <= 8 ? kMasks[channels] : 0;
}

// ALSA's own order of a count of channels, for a device that does not say.
std::vector<unsigned> AlsaDefaultOrder(int channels) {
    // Used when the device returns no map or one of another channel count; counts above 8 give
    // none, and the channels then go out as written.
    switch (channels) {
        case 1:
            return {SND_CHMAP_MONO};
        case 2:
            return {SND_CHMAP_FL, SND_CHMAP_FR};
        case 3:
            return {SND_CHMAP_FL, SND_CHMAP_FR, SND_CHMAP_FC};
        case 4:
            return {SND_CHMAP_FL, SND_CHMAP_FR, SND_CHMAP_RL, SND_CHMAP_RR};
        case 5:
            return {SND_CHMAP_FL, SND_CHMAP_FR, SND_CHMAP_RL, SND_CHMAP_RR, SND_CHMAP_FC};
        case 6:
            return {SND_CHMAP_FL, SND_CHMAP_FR, SND_CHMAP_RL,
                    SND_CHMAP_RR, SND_CHMAP_FC, SND_CHMAP_LFE};
        case 7:
            return {SND_CHMAP_FL, SND_CHMAP_FR,  SND_CHMAP_RL, SND_CHMAP_RR,
                    SND_CHMAP_FC, SND_CHMAP_LFE, SND_CHMAP_RC};
        case 8:
            return {SND_CHMAP_FL, SND_CHMAP_FR,  SND_CHMAP_RL, SND_CHMAP_RR,
                    SND_CHMAP_FC, SND_CHMAP_LFE, SND_CHMAP_SL, SND_CHMAP_SR};
        default:
            return {};
    }
}

// Where a device lacks a position, the neighbour that stands in for it.
unsigned StandIn(unsigned position) {
    switch (position) {
        case SND_CHMAP_RL:
            return SND_CHMAP_SL;
        case SND_CHMAP_RR:
            return SND_CHMAP_SR;
        case SND_CHMAP_SL:
            return SND_CHMAP_RL;
        case SND_CHMAP_SR:
            return SND_CHMAP_RR;
        default:
            return SND_CHMAP_UNKNOWN;
    }
}

// 8-bit PCM is unsigned, the rest signed little-endian; 24-bit is packed in three bytes, so bits /
// 8 is the sample size for every accepted width.
bool FormatOf(int bits, snd_pcm_format_t& format) {
    switch (bits) {
        case 8:
            format = SND_PCM_FORMAT_U8;
            return true;
        case 16:
            format = SND_PCM_FORMAT_S16_LE;
            return true;
        case 24:
            format = SND_PCM_FORMAT_S24_3LE;
            return true;
        case 32:
            format = SND_PCM_FORMAT_S32_LE;
            return true;
        default:
            return false;
    }
}

}  // namespace

// Flags with no entry in kSpeakers add nothing.
uint32_t TMCI_Out::ChannelMask(uint32_t channel_flags) {
    uint32_t mask = 0;
    for (const auto& s : kSpeakers)
        if (channel_flags & s.flag)
            mask |= s.mask;
    return mask;
}

// Mask bits with no entry in kSpeakers add nothing, so the wider input is cut down to the table's
// bits.
uint32_t TMCI_Out::SpeakerFlags(uint64_t channel_mask) {
    uint32_t flags = 0;
    for (const auto& s : kSpeakers)
        if (channel_mask & s.mask)
            flags |= s.flag;
    return flags;
}

// ARV_AUDIO_DEVICE wins when set and non-empty; otherwise ALSA's "default" device.
std::string TMCI_Out::DefaultDevice() {
    const char* device = std::getenv("ARV_AUDIO_DEVICE");
    return device && *device ? device : "default";
}

TMCI_Out::TMCI_Out(std::string device) : device_(std::move(device)) {}

// Close stops and joins the player thread and drains the device, so no thread outlives the object.
TMCI_Out::~TMCI_Out() {
    Close();
}

// Any earlier device and player thread are closed first, so Open may be called again with new
// parameters; on a false return nothing is left open.
bool TMCI_Out::Open(int rate, int channels, uint32_t channel_flags, int block_count,
                    int samples_per_block, int bits_per_sample) {
    Close();
    snd_pcm_format_t format{};
    if (rate <= 0 || channels <= 0 || channels > 32 || block_count <= 0 || samples_per_block <= 0 ||
        !FormatOf(bits_per_sample, format))
        return false;
    snd_pcm_t* pcm = nullptr;
    if (snd_pcm_open(&pcm, device_.c_str(), SND_PCM_STREAM_PLAYBACK, 0) < 0)
        return false;
    // The 1 lets ALSA resample when the device cannot run at the given rate.
    if (snd_pcm_set_params(pcm, format, SND_PCM_ACCESS_RW_INTERLEAVED,
                           static_cast<unsigned>(channels), static_cast<unsigned>(rate), 1,
                           kLatencyUs) < 0) {
        snd_pcm_close(pcm);
        return false;
    }
    pcm_ = pcm;
    sample_bytes_ = bits_per_sample / 8;
    // E.g. 6 channels of 16-bit samples make 12-byte frames, and 1024 samples per block make 12
    // 288-byte blocks.
    frame_bytes_ = channels * sample_bytes_;
    block_size_ = static_cast<size_t>(samples_per_block) * static_cast<size_t>(frame_bytes_);
    // Mono and stereo carry no mask and are never reordered.
    mask_ = channels > 2 ? ChannelMask(channel_flags) : 0;
    MapChannels(channels);
    blocks_.assign(static_cast<size_t>(block_count), Block{});
    for (auto& b : blocks_)
        b.data.assign(block_size_, 0);
    // free_blocks_ counts the blocks neither queued nor being filled; every block starts free.
    free_blocks_ = blocks_.size();
    filling_ = -1;
    queue_.clear();
    stop_ = drop_ = playing_block_ = false;
    bytes_written_ = bytes_played_ = 0;
    // The thread starts last, after all the state it reads under the mutex has been reset.
    player_ = std::thread([this] { Play(); });
    return true;
}

// Copies into the block being filled and queues it once full; with every block queued the call
// waits until the player frees one, which paces the caller to playback. A partly filled block
// stays until more data or Flush.
void TMCI_Out::Write(std::span<const uint8_t> data) {
    if (!pcm_)
        return;
    while (!data.empty()) {
        if (filling_ < 0) {
            std::unique_lock lock(mutex_);
            // Only the writer claims blocks, so with free_blocks_ above zero an unqueued block is
            // there to be found.
            changed_.wait(lock, [&] { return free_blocks_ > 0; });
            const auto it = std::find_if(blocks_.begin(), blocks_.end(),
                                         [](const Block& b) { return !b.queued; });
            filling_ = static_cast<int>(it - blocks_.begin());
            --free_blocks_;
            it->length = 0;
        }
        Block& block = blocks_[static_cast<size_t>(filling_)];
        const size_t n = std::min(block_size_ - block.length, data.size());
        // The copy runs without the lock because the block is not queued yet, so the player never
        // touches it.
        std::memcpy(block.data.data() + block.length, data.data(), n);
        block.length += n;
        data = data.subspan(n);
        {
            std::lock_guard lock(mutex_);
            // bytes_written_ counts bytes taken into blocks, not bytes played; BytesWritten minus
            // BytesPlayed is what still waits in the ring.
            bytes_written_ += static_cast<int64_t>(n);
        }
        if (block.length == block_size_) {
            QueueBlock(static_cast<size_t>(filling_));
            filling_ = -1;
        }
    }
}

void TMCI_Out::WriteAc3(std::span<const uint8_t> data) {
    WriteBursts(TBurstCodec::Ac3, data);
}

void TMCI_Out::WriteDts(std::span<const uint8_t> data) {
    WriteBursts(TBurstCodec::Dts, data);
}

// A change of codec replaces the framer, dropping any partial input the old one held; the framer's
// bursts go through Write as ordinary PCM bytes.
void TMCI_Out::WriteBursts(TBurstCodec codec, std::span<const uint8_t> data) {
    if (!framer_ || framer_codec_ != codec) {
        framer_ = std::make_unique<TIec61937Framer>(codec);
        framer_codec_ = codec;
    }
    framer_->Feed(data, [this](std::span<const uint8_t> burst) { Write(burst); });
}

// A partly filled block is queued as it is and Play plays only its whole frames; a claimed block
// with nothing in it goes back to the free count.
void TMCI_Out::Flush() {
    if (filling_ < 0)
        return;
    if (blocks_[static_cast<size_t>(filling_)].length > 0) {
        QueueBlock(static_cast<size_t>(filling_));
    } else {
        std::lock_guard lock(mutex_);
        ++free_blocks_;
        changed_.notify_all();
    }
    filling_ = -1;
}

// Builds device_order_, where slot s of each output frame takes written channel device_order_[s],
// or silence for -1. If the device accepts our order, or its own order equals ours, device_order_
// stays empty and blocks go out untouched. Example: 6 written channels FL FR FC LFE RL RR against
// ALSA's FL FR RL RR FC LFE give 0, 1, 4, 5, 2, 3.
void TMCI_Out::MapChannels(int channels) {
    device_order_.clear();
    if (channels <= 2)
        return;
    // The written channels' positions: the mask's bits in rising order.
    uint32_t mask = mask_;
    // A mask with too few bits, such as flags naming two speakers for six channels, falls back to
    // the usual layout of the count.
    if (std::popcount(mask) < channels)
        mask = DefaultMask(channels);
    std::vector<unsigned> written;
    // Mask bits beyond the channel count are ignored.
    for (const auto& p : kPositions)
        if ((mask & p.mask) && static_cast<int>(written.size()) < channels)
            written.push_back(p.position);
    if (static_cast<int>(written.size()) < channels)
        return;  // a layout we cannot name: played as written
    // snd_pcm_chmap_t is the channel count followed by one position per channel, so the map is
    // built as a plain array of unsigned in that shape.
    std::vector<unsigned> map_words(1 + written.size());
    map_words[0] = static_cast<unsigned>(channels);
    std::copy(written.begin(), written.end(), map_words.begin() + 1);
    if (snd_pcm_set_chmap(pcm_, reinterpret_cast<const snd_pcm_chmap_t*>(map_words.data())) == 0)
        return;  // the device takes our order
    std::vector<unsigned> device;
    // ALSA allocates the returned map with malloc, so it is released with free; a map of another
    // channel count is not used.
    if (snd_pcm_chmap_t* own = snd_pcm_get_chmap(pcm_)) {
        if (static_cast<int>(own->channels) == channels)
            device.assign(own->pos, own->pos + own->channels);
        std::free(own);
    }
    if (device.empty())
        device = AlsaDefaultOrder(channels);
    device_order_.assign(device.size(), -1);
    std::vector<bool> used(written.size(), false);
    // Gives a slot the first unused written channel at that position; the position mask strips
    // ALSA's flag bits, such as phase inversion, so only positions are compared.
    auto take = [&](size_t slot, unsigned position) {
        for (size_t w = 0; w < written.size(); ++w)
            if (!used[w] && written[w] == (position & SND_CHMAP_POSITION_MASK)) {
                device_order_[slot] = static_cast<int>(w);
                used[w] = true;
                return;
            }
    };
    for (size_t slot = 0; slot < device.size(); ++slot)
        take(slot, device[slot]);
    // The second pass fills only slots the first left empty, and only with channels not yet used,
    // so a rear pair lands on side speakers when the device has no rear ones.
    for (size_t slot = 0; slot < device.size(); ++slot)
        if (device_order_[slot] < 0)
            take(slot, StandIn(device[slot] & SND_CHMAP_POSITION_MASK));
    bool identity = true;
    for (size_t slot = 0; slot < device_order_.size(); ++slot)
        identity = identity && device_order_[slot] == static_cast<int>(slot);
    if (identity)
        device_order_.clear();
}

// Puts whole sample frames of the block in the device's channel order.
void TMCI_Out::Reorder(Block& block) const {
    // Nothing to do when the device's order is the written one.
    if (device_order_.empty())
        return;
    const size_t frame = static_cast<size_t>(frame_bytes_);
    const size_t sample = static_cast<size_t>(sample_bytes_);
    // Each frame is copied aside first, because slots are overwritten in place while later slots
    // still read from the original.
    std::vector<uint8_t> original(frame);
    // A trailing partial frame is left as it is.
    for (size_t at = 0; at + frame <= block.length; at += frame) {
        uint8_t* f = block.data.data() + at;
        std::memcpy(original.data(), f, frame);
        for (size_t slot = 0; slot < device_order_.size(); ++slot) {
            const int from = device_order_[slot];
            // An unmapped slot gets silence: 0x80 for unsigned 8-bit samples, 0 for signed ones.
            if (from >= 0)
                std::memcpy(f + slot * sample, original.data() + static_cast<size_t>(from) * sample,
                            sample);
            else
                std::memset(f + slot * sample, sample == 1 ? 0x80 : 0, sample);
        }
    }
}

// The reordering runs before the lock because the player cannot see the block until it is queued.
void TMCI_Out::QueueBlock(size_t index) {
    Reorder(blocks_[index]);
    std::lock_guard lock(mutex_);
    blocks_[index].queued = true;
    queue_.push_back(index);
    changed_.notify_all();
}

// Discards every queued block and any partly filled one, waits for the player to finish the block
// in hand, then empties and re-prepares the device and zeroes both counters.
void TMCI_Out::Reset() {
    if (!pcm_)
        return;
    std::unique_lock lock(mutex_);
    // drop_ makes the player stop between chunks of its current block and keeps it from taking
    // another until the reset ends.
    drop_ = true;
    for (size_t index : queue_) {
        blocks_[index].queued = false;
        ++free_blocks_;
    }
    queue_.clear();
    // Waiting on playing_block_ ensures the player is not inside snd_pcm_writei when the device is
    // dropped.
    changed_.wait(lock, [&] { return !playing_block_; });
    // The partly filled block's data is lost; the block returns to the free count.
    if (filling_ >= 0) {
        ++free_blocks_;
        filling_ = -1;
    }
    // The player thread is idle now: the device is ours until drop_ clears.
    snd_pcm_drop(pcm_);
    // snd_pcm_prepare makes the dropped device ready to take frames again.
    snd_pcm_prepare(pcm_);
    drop_ = false;
    bytes_written_ = bytes_played_ = 0;
    changed_.notify_all();
}

// Read under the mutex because the player adds to bytes_played_ and Reset zeroes both counters.
int64_t TMCI_Out::BytesWritten() const {
    std::lock_guard lock(mutex_);
    return bytes_written_;
}

int64_t TMCI_Out::BytesPlayed() const {
    std::lock_guard lock(mutex_);
    return bytes_played_;
}

// Runs on player_: takes blocks from the front of queue_ in order, plays each with the mutex
// released and hands it back once done.
void TMCI_Out::Play() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] { return stop_ || (!queue_.empty() && !drop_); });
        if (queue_.empty())
            return;  // stopping with nothing left to play
        const size_t index = queue_.front();
        queue_.pop_front();
        playing_block_ = true;
        Block& block = blocks_[index];
        const size_t length = block.length;
        // Unlocked during the writes so Write and Reset can go on; playing_block_ tells Reset that
        // a block is in hand.
        lock.unlock();

        const uint8_t* data = block.data.data();
        // Only whole frames are played, e.g. a flushed block of 1000 bytes with 12-byte frames
        // plays 83 frames.
        auto frames = static_cast<snd_pcm_uframes_t>(length / static_cast<size_t>(frame_bytes_));
        bool dropped = false;
        while (frames > 0) {
            {
                // drop_ is checked before each chunk of at most kFramesPerCall frames, so a reset
                // waits for about one chunk.
                std::lock_guard check(mutex_);
                dropped = drop_;
            }
            if (dropped)
                break;
            const snd_pcm_sframes_t n =
                snd_pcm_writei(pcm_, data, std::min(frames, kFramesPerCall));
            // snd_pcm_recover handles underruns and suspends quietly, the 1 keeping it silent, and
            // the same chunk is then tried again.
            if (n < 0) {
                if (snd_pcm_recover(pcm_, static_cast<int>(n), 1) < 0)
                    break;  // the device is gone; the block counts as played
                continue;
            }
            frames -= static_cast<snd_pcm_uframes_t>(n);
            data += static_cast<size_t>(n) * static_cast<size_t>(frame_bytes_);
        }

        lock.lock();
        playing_block_ = false;
        if (block.queued) {  // a reset already gave it back
            block.queued = false;
            ++free_blocks_;
            // A dropped block is freed but not counted as played.
            if (!dropped)
                bytes_played_ += static_cast<int64_t>(length);
        }
        changed_.notify_all();
    }
}

// Stopping waits for the player to finish the queue, and drain then plays out what ALSA still
// holds before the device closes; a partly filled block not passed to Flush is discarded.
void TMCI_Out::Close() {
    if (!pcm_)
        return;
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
        changed_.notify_all();
    }
    player_.join();  // plays every queued block first
    snd_pcm_drain(pcm_);
    snd_pcm_close(pcm_);
    pcm_ = nullptr;
    blocks_.clear();
    queue_.clear();
    filling_ = -1;
    free_blocks_ = 0;
}

}  // namespace arv
