#pragma once
// The length of a recording whose clock jumps, measured from the times of its
// picture at byte positions spread over the file, without reading it whole:
// where two times lie further apart (or back) than the bytes between them
// explain, the bytes between are halved until the jump is found among the
// pictures read one after another. A jump adds nothing to the length; a gap
// of up to half a minute, which the title keeps, does.

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace arv {

// A time of the picture (microseconds, as read) and the byte position of its packet.
struct TClockSample {
    int64_t pos = 0;
    int64_t time = 0;
};

// The picture's first time at or after a byte position; none when no picture
// lies within reach.
using TClockProbe = std::function<std::optional<TClockSample>(int64_t pos)>;
// The picture's times in the order read, of the packets from one byte
// position to another (both included).
using TClockRun = std::function<std::vector<TClockSample>(int64_t from, int64_t to)>;

struct TClockLength {
    int64_t length = 0;  // from the first picture's time to the last's, less the jumps
    int64_t end = 0;     // the last picture's time, as read
    int jumps = 0;
};

// Measures a file of size bytes from samples taken at about every
// sample_bytes (at least 16, at most 256 of them).
TClockLength MeasureClock(const TClockProbe& probe, const TClockRun& run, int64_t size,
                          int64_t sample_bytes);

}  // namespace arv
