// The local time zone's offset from UTC, as a Windows bias.

#include "platform/time_zone.h"

namespace arv::platform {

int UtcBiasMinutesAt(std::time_t when) {
    std::tm local{};
    if (!localtime_r(&when, &local))
        return 0;
    return static_cast<int>(-local.tm_gmtoff / 60);
}

int UtcBiasMinutes() {
    return UtcBiasMinutesAt(std::time(nullptr));
}

}  // namespace arv::platform
