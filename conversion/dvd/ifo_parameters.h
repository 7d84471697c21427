#pragma once
// The menu and playback choices of a disc, set by the main window before a run
// and read by the menu builder and the IFO writer.

namespace arv {

class TDVD_Menu_collection;

struct TIfoParametersContext {
    bool LoopPlayback = true;
    bool SequentialPlay = true;
    bool AutoPlay = true;
    bool MenusPresent = true;
    // The menu pages, or none.
    TDVD_Menu_collection* Menus = nullptr;

    void Reset() { *this = TIfoParametersContext{}; }
};

// The module's own instance, used when the caller passes none.
TIfoParametersContext& DefaultIfoParameters();

}  // namespace arv
