#pragma once
// "Play audio" in the project tree: at most one audio stream of a source plays
// at a time. Its end (the stream ran out, was stopped or could not be played)
// is seen on the window's thread, where the player is freed.

#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>

#include "conversion/audio_player.h"
#include "core/log_consts.h"

namespace arv::app {

class TAudioPreview : public QObject {
  public:
    explicit TAudioPreview(QObject* parent = nullptr);
    // Stops a playing stream and waits for its worker.
    ~TAudioPreview() override;

    // Makes the player of a stream, its warnings going to on_log; tests give
    // one that plays to a silent device. By default the player uses the
    // program's sound output.
    using PlayerFactory = std::function<std::unique_ptr<TAVAudioStreamPlayer>(
        const TFileCluster& files, int stream, const TLogMessageEvent& on_log)>;
    void SetPlayerFactory(PlayerFactory factory) { factory_ = std::move(factory); }
    // Where the players' warnings go (the program's log).
    void SetOnLog(TLogMessageEvent on_log) { on_log_ = std::move(on_log); }

    // Starts audio stream n of the files; false (nothing plays) when no
    // decoder exists for it or the files can't be opened.
    [[nodiscard]] bool Play(const TFileCluster& files, int stream);
    // Ends the playing stream at its next packet.
    void Stop();
    bool Playing() const { return player_ != nullptr; }

    // After a playing stream ended, on the window's thread.
    std::function<void()> OnStopped;
    // After OnStopped, when the stream ended because the sound device
    // refused it (nothing was heard).
    std::function<void()> OnDeviceRefused;

  private:
    void Ended(uint64_t run);

    PlayerFactory factory_;
    TLogMessageEvent on_log_;
    uint64_t run_ = 0;
    std::unique_ptr<TAVAudioStreamPlayer> player_;
};

}  // namespace arv::app
