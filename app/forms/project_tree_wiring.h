#pragma once
// What the project tree asks of the main window: adding subtitle files to a
// segment through the window's source adding, the subtitle open dialog's
// filter, and the style editor.

namespace arv::app {

class TFrm_ReelforgeMain;

// Binds the window's tree to the window's services (once they exist).
void ConnectTreeToWindow(TFrm_ReelforgeMain& window);

}  // namespace arv::app
