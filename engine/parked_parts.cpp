// Parts whose threads outlive their owner, freed on a thread of their own.

#include "engine/parked_parts.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace arv::engine {
namespace {

using namespace std::chrono_literals;

struct Reaper {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);
};

struct Lot {
    std::mutex mutex;
    std::vector<Reaper> reapers;
    std::atomic<bool> exiting{false};

    // The process exits: a reaper still waiting for a drive command keeps its
    // parts (freeing them now would race the exit's own clean-up).
    ~Lot() {
        exiting = true;
        std::lock_guard lock(mutex);
        for (auto& reaper : reapers)
            if (reaper.thread.joinable())
                reaper.thread.detach();
    }

    void JoinFinished() {
        std::erase_if(reapers, [](Reaper& reaper) {
            if (!*reaper.done)
                return false;
            reaper.thread.join();
            return true;
        });
    }
};

Lot& TheLot() {
    static Lot lot;
    return lot;
}

// Parts a reaper still holds when the process exits are kept here, never
// freed, and stay reachable, so the exit's leak check does not count them.
void KeepForTheExit(std::shared_ptr<void> parts) {
    static auto* mutex = new std::mutex;
    static auto* kept = new std::vector<std::shared_ptr<void>>;
    std::lock_guard lock(*mutex);
    kept->push_back(std::move(parts));
}

}  // namespace

void FreeWhenEnded(std::function<bool()> ended, std::shared_ptr<void> parts) {
    Lot& lot = TheLot();
    std::lock_guard lock(lot.mutex);
    lot.JoinFinished();
    Reaper reaper;
    reaper.thread = std::thread(
        [&lot, ended = std::move(ended), parts = std::move(parts), done = reaper.done]() mutable {
            while (!ended() && !lot.exiting)
                std::this_thread::sleep_for(50ms);
            if (lot.exiting)
                KeepForTheExit(std::move(parts));
            else
                parts.reset();
            *done = true;
        });
    lot.reapers.push_back(std::move(reaper));
}

size_t PartsWaitingToBeFreed() {
    Lot& lot = TheLot();
    std::lock_guard lock(lot.mutex);
    lot.JoinFinished();
    return lot.reapers.size();
}

}  // namespace arv::engine
