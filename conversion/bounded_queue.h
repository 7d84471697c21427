#pragma once
// A first-in first-out queue between two threads of a conversion. With a
// capacity, Push waits while the queue is full, so a fast producer cannot run
// ahead of its consumer by more than that many items (memory stays bounded).
// Close lets the consumer take what is left and then see the end; Cancel ends
// both sides at once and drops what is queued.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

namespace arv {

template <typename T>
class TBoundedQueue {
  public:
    // capacity 0: no limit.
    explicit TBoundedQueue(size_t capacity = 0) : capacity_(capacity) {}
    TBoundedQueue(const TBoundedQueue&) = delete;
    TBoundedQueue& operator=(const TBoundedQueue&) = delete;

    // Waits for room; false (the item dropped) once the queue is closed or cancelled.
    bool Push(T item) {
        std::unique_lock lock(mutex_);
        room_.wait(lock, [this] { return ended_ || capacity_ == 0 || items_.size() < capacity_; });
        if (ended_)
            return false;
        items_.push_back(std::move(item));
        ready_.notify_one();
        return true;
    }

    // Waits for an item; none once the queue is closed and empty, or cancelled.
    std::optional<T> Pop() {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return !items_.empty() || ended_; });
        return TakeFront();
    }

    // Waits at most timeout for an item; none when the time is up or at the
    // end, which Ended tells apart.
    template <typename Rep, typename Period>
    std::optional<T> PopFor(std::chrono::duration<Rep, Period> timeout) {
        std::unique_lock lock(mutex_);
        // A wait of no time would still sleep for the timer's slack, tens of
        // microseconds: a caller that polls between packets would crawl.
        if (timeout > timeout.zero())
            ready_.wait_for(lock, timeout, [this] { return !items_.empty() || ended_; });
        return TakeFront();
    }

    // Closed (or cancelled) and empty: nothing more comes.
    bool Ended() const {
        std::lock_guard lock(mutex_);
        return ended_ && items_.empty();
    }

    // An item if one is there, without waiting.
    std::optional<T> TryPop() {
        std::lock_guard lock(mutex_);
        return TakeFront();
    }

    // Items queued now.
    size_t Size() const {
        std::lock_guard lock(mutex_);
        return items_.size();
    }

    // No more items come; those queued can still be taken.
    void Close() {
        std::lock_guard lock(mutex_);
        ended_ = true;
        room_.notify_all();
        ready_.notify_all();
    }

    // Takes items again after a Close or Cancel, from empty (both sides must
    // have let go of the queue).
    void Reopen() {
        std::lock_guard lock(mutex_);
        ended_ = false;
        items_.clear();
    }

    // Both sides stop now; queued items are dropped.
    void Cancel() {
        std::lock_guard lock(mutex_);
        ended_ = true;
        items_.clear();
        room_.notify_all();
        ready_.notify_all();
    }

  private:
    std::optional<T> TakeFront() {
        if (items_.empty())
            return std::nullopt;
        std::optional<T> item(std::move(items_.front()));
        items_.pop_front();
        room_.notify_one();
        return item;
    }

    const size_t capacity_;
    mutable std::mutex mutex_;
    std::condition_variable room_;
    std::condition_variable ready_;
    std::deque<T> items_;
    bool ended_ = false;
};

}  // namespace arv
