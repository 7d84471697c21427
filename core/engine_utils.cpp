// Small routines the drive layer and the engine share.

#include "core/engine_utils.h"

#include "core/byte_order.h"
#include "platform/system_arch.h"
#include "platform/time_zone.h"
#include "platform/user_folders.h"

namespace arv {

namespace {

// 60 seconds of 75 frames make 4500 frames per minute.
constexpr int32_t kFramesPerMinute = 4500;
constexpr int32_t kFramesPerSecond = 75;
constexpr int32_t kLeadInStart = 405000;  // 90:00:00
constexpr int32_t kAddressWrap = 450000;  // 100:00:00
constexpr double kMinutesPerDay = 1440.0;

}  // namespace

void PutBigEndian32(uint32_t value, uint8_t* a) {
    PutBE32(a, value);
}
void PutBigEndian24(uint32_t value, uint8_t* a) {
    PutBE24(a, value);
}
void PutBigEndian16(uint16_t value, uint8_t* a) {
    PutBE16(a, value);
}
uint32_t GetBigEndian32(const uint8_t* a) {
    return GetBE32(a);
}
uint32_t GetBigEndian24(const uint8_t* a) {
    return GetBE24(a);
}
uint16_t GetBigEndian16(const uint8_t* a) {
    return GetBE16(a);
}

int32_t CdTimeToAddress(uint8_t minute, uint8_t second, uint8_t frame) {
    // The all-FF code is tested before any arithmetic, so it never reaches the wrap below.
    if (minute == 0xFF && second == 0xFF && frame == 0xFF)
        return -1;
    const int32_t address = minute * kFramesPerMinute + second * kFramesPerSecond + frame;
    // For example, 99:59:74 gives 445500 + 4425 + 74 = 449999, which becomes -1. Exactly 90:00:00
    // stays 405000 because the test is strict.
    return address > kLeadInStart ? address - kAddressWrap : address;
}

// The range is half-open, so x equal to high is outside, and low equal to high admits nothing.
bool IsInRangeUnsigned(uint32_t x, uint32_t low, uint32_t high) {
    return low <= x && x < high;
}

bool IsIndexInRange(int64_t x, int64_t low, int64_t high) {
    return low <= x && x < high;
}

std::string GetAppDataFolder() {
    return platform::AppDataFolder().string();
}

double TimeZoneBiasDays() {
    // A function-local static is set once, on the first call; a later change of time zone is not
    // seen.
    static const double bias = platform::UtcBiasMinutes() / kMinutesPerDay;
    return bias;
}

TDateTime LocalToUtcTime(TDateTime t) {
    // The comparison with 0 is exact, so only a time of exactly 0 bypasses the bias.
    return t == 0 ? 0 : t + TimeZoneBiasDays();
}

TDateTime UtcToLocalTime(TDateTime t) {
    return t == 0 ? 0 : t - TimeZoneBiasDays();
}

uint16_t NativeProcessorArchitecture() {
    // The first call stores the platform's answer; every later call returns the stored value.
    static const uint16_t arch = platform::NativeProcessorArchitecture();
    return arch;
}

bool IsWow64() {
    static const bool wow64 = platform::IsWow64Process();
    return wow64;
}

bool IsWindows64Bit() {
    static const bool wide = platform::IsSystem64Bit();
    return wide;
}

}  // namespace arv
