#pragma once
// Sources and sinks for the transfer buffer tests: sectors that carry their own
// number, with throttling, failures and a record of the blocks.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <stdexcept>
#include <thread>
#include <vector>

#include "engine/sector_transfer.h"

namespace arv::engine::test {

inline constexpr uint32_t kSector = 2048;

// Sector n holds n in its first four bytes and n's low byte everywhere else.
inline void FillSector(uint32_t n, uint8_t* out) {
    std::fill(out, out + kSector, uint8_t(n));
    for (int i = 0; i < 4; ++i)
        out[i] = uint8_t(n >> (8 * i));
}

// A block hook that only takes its time.
inline std::function<bool(uint32_t)> Throttled(std::chrono::milliseconds pause) {
    return [pause](uint32_t) {
        std::this_thread::sleep_for(pause);
        return true;
    };
}

struct TPatternSource final : TSectorSource {
    // Called before each block with its position; may sleep, throw or answer false.
    std::function<bool(uint32_t)> before_block;
    std::mutex mutex;
    std::vector<uint32_t> counts;

    bool ReadSectors(uint32_t position, std::span<uint8_t> sectors) override {
        if (before_block && !before_block(position))
            return false;
        uint32_t count = uint32_t(sectors.size() / kSector);
        for (uint32_t i = 0; i < count; ++i)
            FillSector(position + i, sectors.data() + size_t{i} * kSector);
        std::lock_guard lock(mutex);
        counts.push_back(count);
        return true;
    }
};

struct TCheckingSink final : TSectorSink {
    std::function<bool(uint32_t)> before_block;
    std::mutex mutex;
    std::vector<uint32_t> counts;
    uint32_t next = 0;
    bool in_order = true;
    bool content_ok = true;

    bool WriteSectors(uint32_t position, std::span<const uint8_t> sectors) override {
        if (before_block && !before_block(position))
            return false;
        std::vector<uint8_t> expected(kSector);
        uint32_t count = uint32_t(sectors.size() / kSector);
        std::lock_guard lock(mutex);
        in_order = in_order && position == next;
        for (uint32_t i = 0; i < count; ++i) {
            FillSector(position + i, expected.data());
            content_ok = content_ok && std::equal(expected.begin(), expected.end(),
                                                  sectors.begin() + size_t{i} * kSector);
        }
        next = position + count;
        counts.push_back(count);
        return true;
    }
};

}  // namespace arv::engine::test
