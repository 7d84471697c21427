// The duration scan: a source read through on a worker thread, polled by the dialog.
#include "app/dialogs/duration_scan.h"

#include <algorithm>

namespace arv::app {

TDurationScan::~TDurationScan() {
    Cancel();
    if (worker_.joinable())
        worker_.join();
}

bool TDurationScan::Start() {
    if (running_)
        return false;
    // A worker that finished but whose result was never taken is joined first; assigning to a
    // joinable std::thread would call std::terminate.
    if (worker_.joinable())
        worker_.join();
    input_.ClearScanCancel();
    running_ = true;
    finished_ = false;
    cancel_ = false;
    permille_ = 0;
    scanned_us_ = 0;
    worker_ = std::thread([this] {
        int calls = 0;
        input_.OnScanProgress = [&](const void*, int64_t scanned, int64_t total, int64_t position) {
            // Every 100th call, the first included.
            if (calls++ % 100 != 0)
                return;
            // For example, position 250 of total 1000 gives 250. The value is capped at 1000 and
            // is 0 when the total is unknown.
            permille_ =
                total > 0 ? static_cast<int>(std::min<int64_t>(position * 1000 / total, 1000)) : 0;
            scanned_us_ = scanned;
        };
        duration_us_ = input_.ScanDuration();
        input_.OnScanProgress = nullptr;
        finished_ = true;
    });
    return true;
}

void TDurationScan::Cancel() {
    if (!running_ || cancel_)
        return;
    cancel_ = true;
    input_.CancelScan();
}

std::optional<TDurationScan::Result> TDurationScan::TakeResult() {
    // The join happens only after finished_ is set, so the polling timer never waits on a scan
    // that is still running.
    if (!running_ || !finished_)
        return std::nullopt;
    worker_.join();
    running_ = false;
    return Result{duration_us_, cancel_.load()};
}

}  // namespace arv::app
