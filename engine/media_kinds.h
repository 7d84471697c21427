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
// The kind of the inserted medium (its MMC profile) is measured by what that
// medium holds (`insertedSectors`, when known) in place of the usual size of
// its kind. Blu-ray kinds are offered for what no DVD holds, or when the
// inserted one holds it.
std::string SuitableMediaList(uint32_t sectors, int insertedProfile = 0,
                              int64_t insertedSectors = 0);

}  // namespace arv::engine
