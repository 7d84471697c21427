// The transfer buffer's waiting points: manual-reset flags under one mutex.

#include "engine/buffer_events.h"

namespace arv::engine {

// The flag is set under the mutex, and every waiter is woken after the lock is released, so each
// one re-tests its own mask against set_.
void TBufferEvents::Set(uint8_t events) {
    {
        std::lock_guard lock(mutex_);
        set_ |= events;
    }
    changed_.notify_all();
}

// No notification is sent, since clearing flags can never satisfy a waiter.
void TBufferEvents::ResetAll() {
    std::lock_guard lock(mutex_);
    set_ = 0;
}

bool TBufferEvents::IsSet(uint8_t event) const {
    std::lock_guard lock(mutex_);
    return (set_ & event) != 0;
}

uint8_t TBufferEvents::WaitAny(uint8_t events) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return (set_ & events) != 0; });
    return set_ & events;
}

// The mask is recomputed under the lock, so a timeout gives 0 and a late set is still reported.
uint8_t TBufferEvents::WaitAnyFor(uint8_t events, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout, [&] { return (set_ & events) != 0; });
    return set_ & events;
}

}  // namespace arv::engine
