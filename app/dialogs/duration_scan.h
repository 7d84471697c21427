#pragma once
// Measures a source's duration by reading it through, on a worker thread, for
// the movie-duration dialog. The dialog's timer polls the progress and the
// end; a cancelled scan leaves the scanner ready for another one.

#include <atomic>
#include <cstdint>
#include <optional>
#include <thread>

#include "conversion/av_input_file.h"

namespace arv::app {

class TDurationScan {
  public:
    struct Progress {
        int permille = 0;        // bytes read of the input, 0 to 1000
        int64_t scanned_us = 0;  // time reached
    };
    struct Result {
        int64_t duration_us = 0;
        bool cancelled = false;
    };

    explicit TDurationScan(TAv_input_file& input) : input_(input) {}
    // Cancels a running scan and waits for it.
    ~TDurationScan();
    TDurationScan(const TDurationScan&) = delete;
    TDurationScan& operator=(const TDurationScan&) = delete;

    // False while a scan runs.
    bool Start();
    // Asks a running scan to stop; it ends with an estimate.
    void Cancel();
    bool Running() const { return running_; }
    Progress Poll() const { return {permille_, scanned_us_}; }
    // Once the worker has ended: its result (and the scanner is idle again);
    // nullopt while it runs or when no scan ran.
    std::optional<Result> TakeResult();

  private:
    TAv_input_file& input_;
    std::thread worker_;
    std::atomic<bool> running_ = false;
    std::atomic<bool> finished_ = false;
    std::atomic<bool> cancel_ = false;
    std::atomic<int> permille_ = 0;
    std::atomic<int64_t> scanned_us_ = 0;
    int64_t duration_us_ = 0;
};

}  // namespace arv::app
