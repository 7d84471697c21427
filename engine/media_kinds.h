#pragma once
// The names of medium kinds (by MMC profile) in the engine's log lines, and
// the kinds that can hold a given size.

#include <cstdint>
#include <string>
#include <string_view>

namespace arv::engine {

// Medium kind names of the "Media type" log line; empty for other profiles.
std::string_view MediaKindName(int profile);
// The media kinds that hold `sectors`, largest first ("double Layer DVD+R, ...").
std::string SuitableMediaList(uint32_t sectors);

}  // namespace arv::engine
