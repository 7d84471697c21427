#pragma once
// The local offset from UTC that the date command reports, in minutes east of
// Greenwich: the judge of our time-zone bias.

#include <ctime>
#include <optional>
#include <string>

#include "tests/support/test_support.h"

namespace arv::test {

inline std::optional<int> DateCommandMinutesEast(std::time_t when) {
    auto r = Run({"date", "-d", "@" + std::to_string(when), "+%z"});
    if (r.exit_code != 0 || r.output.size() < 5)
        return std::nullopt;
    const std::string z = r.output.substr(0, 5);
    const int sign = z[0] == '-' ? -1 : 1;
    return sign * (std::stoi(z.substr(1, 2)) * 60 + std::stoi(z.substr(3, 2)));
}

}  // namespace arv::test
