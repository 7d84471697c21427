#pragma once
// What the engine's job files share (engine_jobs.cpp, engine_write_job.cpp,
// engine_blank_job.cpp): a test of a medium kind against a set, and a short
// pause on the owner thread.

#include <algorithm>
#include <chrono>
#include <initializer_list>
#include <thread>

namespace arv::engine {

inline bool InSet(int profile, std::initializer_list<int> set) {
    return std::find(set.begin(), set.end(), profile) != set.end();
}

inline void Pause(std::chrono::milliseconds ms) {
    std::this_thread::sleep_for(ms);
}

}  // namespace arv::engine
