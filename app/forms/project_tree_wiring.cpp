// What the project tree asks of the main window, connected.
#include "app/forms/project_tree_wiring.h"

#include "app/forms/main_window.h"
#include "app/forms/project_tree_view.h"
#include "app/forms/sources_controller.h"
#include "app/forms/type_settings_form.h"

namespace arv::app {

// Each callback captures the window by reference and looks up its services only when the tree
// calls it, so the window must outlive the tree's use of these callbacks.
void ConnectTreeToWindow(TFrm_ReelforgeMain& window) {
    TProjectTreeView& tree = window.Tree();
    tree.AddSubtitleFile = [&window](TVideoSegmentstorage& segment,
                                     const std::filesystem::path& file) {
        TSourceAdder& adder = window.Sources().Adder();
        // A file the adder does not take for a subtitle is refused with false and never reaches
        // AddSubtitleFile.
        return adder.IsSubtitle(file.string()) && adder.AddSubtitleFile(segment, file);
    };
    tree.SubtitleDialogFilter = [&window] { return window.SubtitleDialogFilter(); };
    tree.SetStyleEditor(
        [&window](TTypeSettingList& styles, std::string& name, const std::string& sample) {
            return window.TypeSettingsDialog().EditStyles(styles, name, sample);
        });
}

}  // namespace arv::app
