#pragma once
// Writing VIDEO_TS.IFO and the title sets' VTS_nn_0.IFO (with their BUP copies)
// from what the multiplexer recorded for each title set and for the menu.

#include <filesystem>
#include <span>

#include "conversion/dvd/ifo_parameters.h"
#include "conversion/dvd/vobu_collection.h"

namespace arv {

// The menu VOB (VIDEO_TS.VOB) as the menu builder made it: one cell per page,
// then a still cell.
struct TMenuSet {
    const TVobuCollection* store = nullptr;
    int page_count = 0;
    int entries_per_page = 4;
};

// Writes the IFO and BUP files into folder for title sets 1..n (one title each),
// with the menu when given. Returns 0 without writing when there is no title
// set, else 1. Without parameters the module's own context is used.
[[nodiscard]] int WriteIfoFiles(const std::filesystem::path& folder,
                                std::span<const TVobuCollection* const> title_sets,
                                const TMenuSet* menus = nullptr,
                                const TIfoParametersContext* parameters = nullptr);

}  // namespace arv
