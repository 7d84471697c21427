// The video manager menu, drawn and encoded on a thread of its own.

#include "conversion/menu_worker.h"

#include "conversion/helper_priority.h"
#include "core/format.h"

namespace arv {

TMenuWorker::TMenuWorker(const TDVD_Menu_collection& look, std::vector<std::string> titles,
                         bool pal, std::filesystem::path file, std::function<void()> pause_gate,
                         std::function<bool()> stop)
    : menus_(look.CopyLook()),
      titles_(titles.size()),
      pal_(pal),
      pause_gate_(std::move(pause_gate)),
      stop_(std::move(stop)) {
    thread_ = std::thread([this, titles = std::move(titles), file = std::move(file)]() mutable {
        Work(std::move(titles), std::move(file));
    });
}

TMenuWorker::~TMenuWorker() {
    dropped_ = true;
    if (thread_.joinable())
        thread_.join();
}

TMenuWorker::TResult TMenuWorker::Take() {
    if (thread_.joinable())
        thread_.join();
    std::lock_guard lock(mutex_);
    result_.menus = std::move(menus_);
    return std::move(result_);
}

void TMenuWorker::Work(std::vector<std::string> titles, std::filesystem::path file) {
    StepBehindPacingThreads();
    menus_->SetOnLog(
        [this](const void*, TSeverity severity, std::string_view fmt, FormatArgs args) {
            std::lock_guard lock(mutex_);
            result_.log.push_back({severity, SafeFormat(fmt, args)});
        });
    menus_->SetStandard(pal_);
    menus_->on_video_format = [this](int w, int h, int a, int b, int rate) {
        std::lock_guard lock(mutex_);
        result_.format = TVideoFormat{w, h, a, b, rate};
    };
    menus_->on_preview = [this](const AVFrame&, int) { pause_gate_(); };
    menus_->should_stop = [this] { return dropped_ || stop_(); };
    std::unique_ptr<TVobuCollection> store;
    try {
        menus_->BuildPages(titles);
        // Menus are 4:3 whatever the titles are: every player shows a 4:3 menu
        // as drawn, and its buttons' highlight areas stay where they were drawn.
        store = menus_->EncodeMenuVob(file, false);
    } catch (const std::exception& e) {
        std::lock_guard lock(mutex_);
        result_.log.push_back({EVT_ERROR, e.what()});
        store.reset();
    }
    // The collection outlives the worker once taken.
    menus_->should_stop = {};
    menus_->on_preview = {};
    menus_->on_video_format = {};
    menus_->SetOnLog({});
    std::lock_guard lock(mutex_);
    result_.store = std::move(store);
}

}  // namespace arv
