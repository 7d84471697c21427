#pragma once
// What the burn dialog decides, without its widgets: the speed to offer from
// the user's speed setting, whether an inserted medium suits the job, and the
// countdown that starts the burn by itself. The countdown runs only while a
// medium that suits is in the writer: a medium too small, taken out or not
// ready stops it, and only a suitable medium starts it again.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/engine_binding/burning_engine.h"
#include "core/text_storage.h"

namespace arv::app {

inline constexpr int kBurnCountdownSeconds = 15;

// The speed setting ("Max", "8x", "2,4x") in kB/s (1x = 1395 kB/s, rounded);
// -1 when it names no number.
[[nodiscard]] int WantedWriteSpeed(std::string_view text);

// The entry to select among speeds (fastest first): with a wanted speed, the
// first not above it, else the last; without one the first. 0 for an empty list.
[[nodiscard]] size_t ChooseWriteSpeed(const std::vector<TNumberedText>& speeds, int wanted);

// The facts of a medium the engine reported as inserted.
struct TInsertedMedium {
    bool ready = false;
    int64_t freeSectors = 0;
    std::string profileName;
    std::vector<TNumberedText> speeds;
    std::string suitableKinds;  // the kinds that would fit, for a refusal
};

// The burn dialog's text table ("TsBurn") in English; a language pack
// translates a copy of it.
[[nodiscard]] const std::vector<std::string>& BurnTextsEnglish();

class TBurnCheck {
  public:
    enum class EVerdict : uint8_t { Accepted, TooSmall, NotReady };

    // texts: the dialog's table, which outlives the check.
    TBurnCheck(int64_t requiredSectors, int wantedSpeed, const TTextStorage& texts);

    // Back to waiting (another writer was chosen).
    void WriterChanged();
    // A medium arrived; a medium too small should be ejected by the caller.
    EVerdict MediumInserted(const TInsertedMedium& medium);
    void MediumRemoved();
    // One second passed; true when the burn should start now.
    [[nodiscard]] bool Tick(bool mediaReady);
    // Typing in the volume name while counting restarts the count.
    void VolumeNameChanged();

    bool CountdownRunning() const { return running_; }
    int Count() const { return count_; }
    bool BurnEnabled() const { return burnEnabled_; }
    bool SpeedsVisible() const { return speedsVisible_; }
    const std::vector<TNumberedText>& Speeds() const { return speeds_; }
    size_t SelectedSpeed() const { return selectedSpeed_; }
    const std::string& Message() const { return message_; }
    const std::string& Status() const { return status_; }

  private:
    void Wait();
    void StopWith(std::string message);

    const TTextStorage& texts_;
    int64_t required_;
    int wanted_;
    int count_ = kBurnCountdownSeconds;
    bool running_ = false;
    bool burnEnabled_ = false;
    bool speedsVisible_ = false;
    std::vector<TNumberedText> speeds_;
    size_t selectedSpeed_ = 0;
    std::string profile_;
    std::string message_;
    std::string status_;
};

}  // namespace arv::app
