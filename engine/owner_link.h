#pragma once
// How the parts of an object reach it from any thread: on the owner thread
// directly, from another thread under a lock, and not at all once the owner
// has cut the link. A transfer thread held up in a drive command may outlive
// the engine that started it; what it reports then goes nowhere.

#include <mutex>
#include <thread>

namespace arv::engine {

template <typename T>
class TOwnerLink {
  public:
    explicit TOwnerLink(T& owner) : owner_(&owner), owner_thread_(std::this_thread::get_id()) {}

    bool OnOwnerThread() const { return std::this_thread::get_id() == owner_thread_; }

    // Calls f(owner) unless the link is cut. Off the owner thread the call
    // holds the link's lock: f must only store and post, never wait for the
    // owner thread.
    template <typename F>
    void Reach(F&& f) {
        if (OnOwnerThread()) {  // only the owner thread cuts the link
            if (owner_)
                f(*owner_);
            return;
        }
        std::lock_guard lock(mutex_);
        if (owner_)
            f(*owner_);
    }

    // On the owner thread, before the owner goes: later calls do nothing.
    void Cut() {
        std::lock_guard lock(mutex_);
        owner_ = nullptr;
    }

  private:
    std::mutex mutex_;
    T* owner_;
    std::thread::id owner_thread_;
};

}  // namespace arv::engine
