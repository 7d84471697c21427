// Time for the write engine and its writer.

#include "engine/write_clock.h"

#include <thread>

namespace arv::engine {

int64_t TWriteClock::NowUs() const {
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

void TWriteClock::Sleep(std::chrono::milliseconds time) {
    std::this_thread::sleep_for(time);
}

TWriteClock& SystemWriteClock() {
    static TWriteClock clock;
    return clock;
}

}  // namespace arv::engine
