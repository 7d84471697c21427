#pragma once
// The video manager menu, drawn and encoded on a thread of its own while the
// titlesets convert. What the menu code logs or reports on the way is kept and
// handed to the conversion thread when it takes the menu, so every event of the
// run is still raised there. Pause holds the worker at its next frame; an
// abort (or dropping the worker) ends it at its next frame.
//
// The worker draws from its own copy of the menu collection, taken when it
// starts: the owner's collection, its settings and its callbacks stay the
// owner's, to change while the menu is being made.

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "conversion/dvd/vobu_collection.h"
#include "conversion/menus/dvd_menu.h"
#include "core/log_consts.h"

namespace arv {

class TMenuWorker {
  public:
    struct TLine {
        TSeverity severity;
        std::string text;
    };
    // What the menu's encoder reported of its frames: width, height, aspect, rate.
    struct TVideoFormat {
        int width, height, aspect_num, aspect_den, rate;
    };
    struct TResult {
        std::unique_ptr<TVobuCollection> store;  // null when the menu failed
        // The pages the store was made from (its IFO needs them); no callbacks set.
        std::unique_ptr<TDVD_Menu_collection> menus;
        std::vector<TLine> log;
        std::optional<TVideoFormat> format;
    };

    // Encodes the pages for these titles, drawn as look draws, into file;
    // pause_gate is called before each frame, stop asked before each frame is
    // drawn (both from the worker's thread).
    TMenuWorker(const TDVD_Menu_collection& look, std::vector<std::string> titles, bool pal,
                std::filesystem::path file, std::function<void()> pause_gate,
                std::function<bool()> stop);
    // Stops the encoding at its next frame and waits for the thread.
    ~TMenuWorker();
    TMenuWorker(const TMenuWorker&) = delete;
    TMenuWorker& operator=(const TMenuWorker&) = delete;

    // Whether the menu being made is the one a disc of these titles needs.
    bool Fits(size_t title_count, bool pal) const { return title_count == titles_ && pal == pal_; }
    // Waits for the menu and hands it over (once).
    TResult Take();

  private:
    void Work(std::vector<std::string> titles, std::filesystem::path file);

    std::unique_ptr<TDVD_Menu_collection> menus_;  // the worker's own until Take
    const size_t titles_;
    const bool pal_;
    std::function<void()> pause_gate_;
    std::function<bool()> stop_;
    std::atomic<bool> dropped_{false};
    std::mutex mutex_;  // guards result_ while the worker logs
    TResult result_;
    std::thread thread_;
};

}  // namespace arv
