// "Play audio" in the project tree: one audio stream of a source at a time.
#include "app/forms/audio_preview.h"

#include <QMetaObject>

namespace arv::app {

TAudioPreview::TAudioPreview(QObject* parent)
    : QObject(parent),
      factory_([](const TFileCluster& files, int stream, const TLogMessageEvent& on_log) {
          return std::make_unique<TAVAudioStreamPlayer>(files, stream, std::string(), on_log);
      }) {}

TAudioPreview::~TAudioPreview() {
    // The player's end waits for its worker; a queued end notice dies with
    // this object.
    player_.reset();
}

bool TAudioPreview::Play(const TFileCluster& files, int stream) {
    // A run still winding down ends first; its end notice is then stale.
    Stop();
    player_.reset();
    ++run_;
    std::unique_ptr<TAVAudioStreamPlayer> player = factory_(files, stream, on_log_);
    if (!player || !player->CanPlay())
        return false;
    player->OnStopped = [this, run = run_](TAVAudioStreamPlayer&) {
        // Raised on the worker; the player is freed here, on this thread.
        QMetaObject::invokeMethod(
            this, [this, run] { Ended(run); }, Qt::QueuedConnection);
    };
    player_ = std::move(player);
    player_->Play();
    return true;
}

void TAudioPreview::Stop() {
    if (player_)
        player_->Stop();
}

void TAudioPreview::Ended(uint64_t run) {
    // A notice from a player already replaced is stale.
    if (run != run_ || !player_)
        return;
    const bool refused = player_->DeviceRefused();
    player_.reset();
    if (OnStopped)
        OnStopped();
    if (refused && OnDeviceRefused)
        OnDeviceRefused();
}

}  // namespace arv::app
