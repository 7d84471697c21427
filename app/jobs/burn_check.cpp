// What the burn dialog decides apart from its widgets: speed, medium, countdown.
#include "app/jobs/burn_check.h"

#include <cmath>
#include <cstdlib>

#include "core/format.h"
#include "core/various_utils.h"

namespace arv::app {

namespace {
constexpr double kOneX = 1395.0;  // kB/s of 1x DVD speed
}  // namespace

const std::vector<std::string>& BurnTextsEnglish() {
    static const std::vector<std::string> lines = {
        "%s media inserted",
        "%s - %s bytes free",
        "No media in device",
        "Please insert a writable media in the selected device.",
        "The burning process will start automatically.",
        "%s media inserted, burning will start in %d seconds",
        "Burning will start in %d seconds",
        "Incorrect media. Use one of these :",
        "Min. Media size %s",
    };
    return lines;
}

// Digits are kept and commas or dots become '.': "2,4x" gives 2.4, so 3348 kB/s; "Max" has no
// digit and gives -1; "1.2.3" fails because strtod stops early; the 1e9 limit keeps the result
// within an int.
int WantedWriteSpeed(std::string_view text) {
    std::string number;
    for (char c : text) {
        if (c >= '0' && c <= '9')
            number.push_back(c);
        else if (c == ',' || c == '.')
            number.push_back('.');
    }
    if (number.empty())
        return -1;
    char* end = nullptr;
    const double x = std::strtod(number.c_str(), &end);
    if (end != number.c_str() + number.size() || !std::isfinite(x) || x * kOneX > 1e9)
        return -1;
    return static_cast<int>(std::lround(x * kOneX));
}

// Example, with numbers 11080, 8310 and 5540: wanted 6000 picks index 2; wanted 3000 matches none
// and picks the last; wanted -1 ("Max") picks 0.
size_t ChooseWriteSpeed(const std::vector<TNumberedText>& speeds, int wanted) {
    if (speeds.empty() || wanted <= 0)
        return 0;
    for (size_t i = 0; i < speeds.size(); ++i)
        if (speeds[i].number <= wanted)
            return i;
    return speeds.size() - 1;
}

TBurnCheck::TBurnCheck(int64_t requiredSectors, int wantedSpeed, const TTextStorage& texts)
    : texts_(texts), required_(requiredSectors), wanted_(wantedSpeed) {
    Wait();
    if (required_ > 0)
        status_ = texts_.Format("Min. Media size %s", {FormatByteSize(required_ * 2048)});
}

void TBurnCheck::Wait() {
    StopWith(texts_.Lookup("Please insert a writable media in the selected device.") + "\n" +
             texts_.Lookup("The burning process will start automatically."));
}

void TBurnCheck::StopWith(std::string message) {
    // Each stop refills the count, so the next accepted medium starts from the full 15 seconds.
    running_ = false;
    count_ = kBurnCountdownSeconds;
    burnEnabled_ = false;
    speedsVisible_ = false;
    message_ = std::move(message);
}

void TBurnCheck::WriterChanged() {
    Wait();
    status_.clear();
    speeds_.clear();
}

TBurnCheck::EVerdict TBurnCheck::MediumInserted(const TInsertedMedium& medium) {
    if (!medium.ready) {
        Wait();
        return EVerdict::NotReady;
    }
    // With required_ at 0 any ready medium is accepted, whatever its free space.
    if (required_ > 0 && medium.freeSectors < required_) {
        StopWith(texts_.Lookup("Incorrect media. Use one of these :") + "\n" +
                 medium.suitableKinds);
        return EVerdict::TooSmall;
    }
    burnEnabled_ = true;
    speedsVisible_ = true;
    speeds_ = medium.speeds;
    selectedSpeed_ = ChooseWriteSpeed(speeds_, wanted_);
    profile_ = medium.profileName;
    count_ = kBurnCountdownSeconds;
    running_ = true;
    message_ = texts_.Format("%s media inserted", {profile_});
    status_ =
        texts_.Format("%s - %s bytes free", {profile_, FormatByteSize(medium.freeSectors * 2048)});
    return EVerdict::Accepted;
}

void TBurnCheck::MediumRemoved() {
    Wait();
    speeds_.clear();
    // Wait leaves status_ alone, so this line replaces the medium's description; WriterChanged
    // empties it instead.
    status_ = texts_.Lookup("No media in device");
}

bool TBurnCheck::Tick(bool mediaReady) {
    if (!running_)
        return false;
    if (!mediaReady) {
        Wait();
        return false;
    }
    // From 15, successive ticks show 14 down to 1; the fifteenth tick reaches 0, returns true and
    // stops the countdown, so later ticks return false.
    if (--count_ > 0) {
        message_ = texts_.Format("%s media inserted, burning will start in %d seconds",
                                 {profile_, count_});
        return false;
    }
    running_ = false;
    return true;
}

void TBurnCheck::VolumeNameChanged() {
    // Typing while the countdown is not running changes nothing.
    if (!running_)
        return;
    count_ = kBurnCountdownSeconds;
    message_ = texts_.Format("Burning will start in %d seconds", {kBurnCountdownSeconds});
}

}  // namespace arv::app
