#pragma once
// The content of the "Video Preview" panel: the video window, the position
// slider and the details label. It shows the program's logo, a still frame of
// the selected source at the second chosen on the slider, pages of the DVD
// menu, or the frames of a running conversion, all through the one picture
// source that the video window samples.

#include <QWidget>

#include <functional>
#include <optional>

#include "app/dialogs/source_preview.h"
#include "conversion/preview_source.h"
#include "core/text_storage.h"

class QAction;
class QLabel;
class QMenu;
class QSlider;

namespace arv {
class TLog;
class TVideoSegmentstorage;
}  // namespace arv

namespace arv::app {

class TConverterFrames;
class TPreviewWidget;

enum class TPreviewMode : uint8_t { None = 0, Logo = 1, MenuPages = 2, SourceFrame = 3 };

// The arguments of the last picture format set up, for rebuilding it.
struct TPreviewFormat {
    int width = 0;
    int height = 0;
    int aspect_x = 0;
    int aspect_y = 0;
    int frame_rate = 0;
};

class TPreviewPanel : public QWidget {
  public:
    // Draws menu page `page` (already clamped) of the project's menu; empty
    // when the page cannot be drawn.
    using MenuPageDrawer = std::function<QImage(int page)>;

    TPreviewPanel(TArvPushPinPreview& source, TLog& log, QWidget* parent = nullptr);
    ~TPreviewPanel() override;

    // Shows pictures upside down (the size goes with a negative height); a
    // change shows the current picture again the new way up.
    void SetFlip(bool flip);
    bool Flip() const { return flip_; }

    // Sets the picture format of the video window and starts it when the
    // panel is shown. The aspect arguments are only kept: pictures are shown
    // at their own width to height.
    void BuildPreviewGraph(int width, int height, int aspect_x, int aspect_y, int frame_rate);
    // Stops the video window; the picture source keeps its last picture.
    void RemovePreviewFilter();
    void SetPreviewMode(TPreviewMode mode);
    TPreviewMode PreviewMode() const { return mode_; }

    void ShowLogo();
    // A menu of page_count pages: one slider position per page.
    void ShowMenuPreview(int page_count, MenuPageDrawer draw);
    void ShowMenuPage(int page);
    // The selection of the project tree: a segment shows its first source,
    // nothing (or several) the logo.
    void ShowSegment(const TVideoSegmentstorage* segment);
    // Opens files (unless they are already shown) with seconds on the slider.
    void ShowSourcePreview(const TFileCluster& files, int64_t seconds);
    void ShowSourceFrame(int position);

    // A still picture (32-bit RGB rows of the source's size).
    void PushPicture(const QImage& picture);
    // The format of the running conversion's pictures: the video window is
    // set up for it, in place of what the panel showed.
    void ShowConverterFormat(const TPreviewFormat& format);
    // A picture of the running conversion; one of another size than the
    // current format (sent before the format changed) is skipped.
    void PushFrame(const TYuvPicture& picture);
    // The conversion's pictures reach the panel through this; it takes them
    // only while the panel is shown.
    TConverterFrames& ConverterFrames() { return *converter_frames_; }

    // A conversion runs: "Reactivate preview" and the context menu work
    // only then.
    void SetConverting(bool converting);
    bool Converting() const { return converting_; }
    // The conversion paused or resumed: the video window stops or runs.
    void SetPaused(bool paused);
    // Sets the last picture format up again (after a graph error or a lost
    // video window); only while converting and shown.
    void ReactivatePreview();
    QAction* ReactivateAction() const { return act_reactivate_; }
    QMenu* ContextMenu() const { return context_menu_; }

    void SessionLockChanged(bool locked);
    bool SessionLocked() const { return session_locked_; }
    // The panel shown or hidden by the user: the video window runs only while
    // it can be seen.
    void PanelShown(bool shown);

    TPreviewWidget& Video() { return *video_; }
    QSlider& Slider() { return *slider_; }
    QLabel& Details() { return *details_; }
    bool GraphBuilt() const { return graph_built_; }
    const TPreviewFormat& LastFormat() const { return last_format_; }
    bool SeekDisabled() const { return source_preview_.SeekDisabled(); }
    TSourcePreview& Source() { return source_preview_; }

    // "TsPreview": the texts the panel shows and logs, for language packs.
    TTextStorage& Texts() { return texts_; }
    [[nodiscard]] static const std::vector<std::string>& TextsEnglish();

  private:
    void SliderMoved(int position);
    void ShowFrameAt(int position);
    void HideSlider();
    void FitFloatingPanel();
    void StartVideo();
    void RefreshActions();

    TArvPushPinPreview& source_;
    TLog& log_;
    TTextStorage texts_{TextsEnglish()};
    TSourcePreview source_preview_;
    TPreviewWidget* video_ = nullptr;
    QSlider* slider_ = nullptr;
    QLabel* details_ = nullptr;
    QAction* act_reactivate_ = nullptr;
    QMenu* context_menu_ = nullptr;
    TConverterFrames* converter_frames_ = nullptr;

    TPreviewMode mode_ = TPreviewMode::None;
    TPreviewFormat last_format_;
    bool graph_built_ = false;
    bool session_locked_ = false;
    bool shown_ = false;
    bool flip_ = false;
    bool converting_ = false;
    bool paused_ = false;
    MenuPageDrawer draw_menu_page_;
    int menu_pages_ = 0;
};

}  // namespace arv::app
