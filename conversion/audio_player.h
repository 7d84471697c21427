#pragma once
// Plays one audio stream of a source ("Play audio"): a worker thread reads
// the input, decodes the chosen stream, turns its samples into interleaved
// 16-bit PCM and feeds the ALSA ring.

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "conversion/av_input_file.h"
#include "core/log_consts.h"

namespace arv {

class TAVAudioStreamPlayer : public TLoggingObject {
  public:
    static constexpr int kBlocks = 4;
    static constexpr int kSamplesPerBlock = 4096;
    static constexpr uint32_t kAllSpeakers = 4983;

    // Opens the files as one input and selects its audio stream n (0 to 7);
    // on_log hears the input's and the player's warnings.
    TAVAudioStreamPlayer(const TFileCluster& files, int stream_number, std::string device = {},
                         TLogMessageEvent on_log = {});
    // Stops and waits for the worker.
    ~TAVAudioStreamPlayer() override;
    TAVAudioStreamPlayer(const TAVAudioStreamPlayer&) = delete;
    TAVAudioStreamPlayer& operator=(const TAVAudioStreamPlayer&) = delete;

    // A decoder exists for the selected stream.
    bool CanPlay() const { return can_play_; }
    // Starts the worker unless one runs or the stream can't be played.
    void Play();
    // The worker stops at its next packet and drops what is queued.
    void Stop() { stop_ = true; }
    bool Playing() const { return playing_; }
    // Bytes the last run handed to the device.
    int64_t BytesPlayed() const { return bytes_played_; }
    // The last run ended because the device refused the stream.
    bool DeviceRefused() const { return device_refused_; }

    std::function<void(TAVAudioStreamPlayer&)> OnStarted;
    // Raised on the worker thread as it ends; a window hands it to its own
    // thread before touching widgets.
    std::function<void(TAVAudioStreamPlayer&)> OnStopped;

  private:
    void PlayLoop();

    std::string device_;
    std::unique_ptr<TAv_input_file> input_;
    int stream_ = -1;
    bool can_play_ = false;
    std::atomic<bool> stop_ = false;
    std::atomic<bool> playing_ = false;
    std::atomic<int64_t> bytes_played_ = 0;
    std::atomic<bool> device_refused_ = false;
    std::thread worker_;
};

}  // namespace arv
