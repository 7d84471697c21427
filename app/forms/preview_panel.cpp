// The "Video Preview" panel: video window, position slider and details label.
#include "app/forms/preview_panel.h"

#include <QAction>
#include <QApplication>
#include <QDockWidget>
#include <QLabel>
#include <QLinearGradient>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>
#include <span>

#include "app/forms/converter_frames.h"
#include "app/forms/dialog_parts.h"
#include "app/forms/preview_widget.h"
#include "app/forms/qt_translatable.h"
#include "app/project/project_model.h"
#include "app/settings/text_tables.h"
#include "conversion/av_time.h"
#include "core/logger.h"

namespace arv::app {
namespace {

// Frame rate used for the logo and menu pages; the video window's timer then samples every 1000 /
// 5 = 200 ms.
constexpr int kStillFrameRate = 5;
// Frame rate used for a source's still frames: a sample every 1000 / 30 = 33 ms.
constexpr int kSourceFrameRate = 30;
// Sources shorter than this show their first picture without a slider.
constexpr int64_t kShortestSeekable = 2;

// The program's logo: its name over a blue gradient.
QImage DrawLogo() {
    // A 320 x 240 picture; ShowLogo builds the preview format from these sizes with no aspect (0,
    // 0).
    QImage logo(320, 240, QImage::Format_RGB32);
    QPainter painter(&logo);
    QLinearGradient gradient(0, 0, 0, logo.height());
    gradient.setColorAt(0, QColor(0x1B, 0x3A, 0x6B));
    gradient.setColorAt(1, QColor(0x05, 0x0A, 0x18));
    painter.fillRect(logo.rect(), gradient);
    painter.setPen(Qt::white);
    QFont font = painter.font();
    font.setPixelSize(30);
    font.setBold(true);
    painter.setFont(font);
    painter.drawText(logo.rect(), Qt::AlignCenter, "VidmorphToDVD");
    return logo;
}

// A right press on the picture asks for the context menu itself: the video
// window takes the mouse, and not every desktop turns the press into a
// context-menu request that reaches the panel.
class TRightPressRelay : public QObject {
  public:
    // Parenting the relay to the watched widget makes Qt delete it along with that widget.
    TRightPressRelay(QWidget& watched, std::function<void(const QPoint&)> request)
        : QObject(&watched), request_(std::move(request)) {
        watched.installEventFilter(this);
    }

  protected:
    // Only right presses are taken: the point is mapped from the video window to its parent, the
    // panel, and returning true keeps the press from the video window. Every other event passes
    // on.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonPress &&
            static_cast<QMouseEvent*>(event)->button() == Qt::RightButton) {
            const auto* widget = static_cast<QWidget*>(watched);
            request_(widget->mapToParent(static_cast<QMouseEvent*>(event)->position().toPoint()));
            return true;
        }
        return false;
    }

  private:
    // The panel's context-menu request, given a point in panel coordinates.
    std::function<void(const QPoint&)> request_;
};

// Restores the cursor when a long step ends, however it ends.
struct WaitCursor {
    // Qt stacks override cursors, so each WaitCursor pushes exactly one and its destructor pops
    // that one; copying is deleted so no second restore can happen.
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};

}  // namespace

// Built once, on first use: the panel's own lines come first, then the source preview's lines are
// appended, so texts_ covers both. The calls below pass these exact English strings to
// texts_.Format and Lookup, so a changed line must match its callers.
const std::vector<std::string>& TPreviewPanel::TextsEnglish() {
    static const std::vector<std::string> lines = [] {
        std::vector<std::string> l = {
            "Menu page #%d",
            "Preview time: %s",
            "Init preview error: [%s]",
            "picture format refused",
            "Preview problem: the picture does not fit the preview",
            "Exception in Preview: %s",
            "the frame was refused (code %d)",
        };
        const auto& preview = TSourcePreview::TextsEnglish();
        l.insert(l.end(), preview.begin(), preview.end());
        return l;
    }();
    return lines;
}

TPreviewPanel::TPreviewPanel(TArvPushPinPreview& source, TLog& log, QWidget* parent)
    : QWidget(parent), source_(source), log_(log) {
    setObjectName("PnPreview");
    // The preview's own lines in the panel's words; its input's are the
    // conversion engine's.
    source_preview_.SetOnLog(TranslatedLogSink(texts_, log_));
    // The video window samples the same source_ that the panel writes pictures into.
    video_ = new TPreviewWidget(source_, this);
    slider_ = new QSlider(Qt::Horizontal, this);
    slider_->setObjectName("TbPreview");
    slider_->setEnabled(false);
    // Hidden until a menu or a source gives the slider a range.
    slider_->hide();
    details_ = new QLabel(this);
    details_->setObjectName("LbPreviewDetails");
    TextsFromCode(details_);
    // A long detail wraps instead of widening the panel.
    KeepWrappedTextWhole(*details_);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->addWidget(video_, 1);
    layout->addWidget(slider_);
    layout->addWidget(details_);
    // Code that sets the slider itself blocks its signals, so that only the user's moves reach
    // SliderMoved.
    connect(slider_, &QSlider::valueChanged, this, [this](int value) { SliderMoved(value); });
    converter_frames_ = new TConverterFrames(*this);

    act_reactivate_ = new QAction("Reactivate preview", this);
    act_reactivate_->setObjectName("ActReactivatePreview");
    connect(act_reactivate_, &QAction::triggered, this, [this] { ReactivatePreview(); });
    context_menu_ = new QMenu(this);
    context_menu_->setObjectName("PmPreview");
    context_menu_->addAction(act_reactivate_);
    setContextMenuPolicy(Qt::CustomContextMenu);
    const auto request = [this](const QPoint& at) {
        // The menu only appears while converting; while it is open, a second request for the same
        // press does not pop it up again.
        if (converting_ && !context_menu_->isVisible())
            context_menu_->popup(mapToGlobal(at));
    };
    connect(this, &QWidget::customContextMenuRequested, this, request);
    new TRightPressRelay(*video_, request);
    // RefreshActions uses both act_reactivate_ and converter_frames_, so it can only run once both
    // exist.
    RefreshActions();
}

// Stops the sampling timer before the panel and its children are torn down.
TPreviewPanel::~TPreviewPanel() {
    video_->Stop();
}

// Without a built format only the flag changes; the next BuildPreviewGraph uses it. Otherwise the
// last format is built again so the height's sign follows the flag.
void TPreviewPanel::SetFlip(bool flip) {
    if (flip == flip_)
        return;
    flip_ = flip;
    if (!graph_built_)
        return;
    // A new size empties the picture source: what was shown is shown again.
    BuildPreviewGraph(last_format_.width, last_format_.height, last_format_.aspect_x,
                      last_format_.aspect_y, last_format_.frame_rate);
    if (converting_)
        return;  // the run's next picture comes
    // The slider's value is the current page or second, so the same picture is drawn again.
    switch (mode_) {
        case TPreviewMode::Logo:
            ShowLogo();
            break;
        case TPreviewMode::MenuPages:
            ShowMenuPage(slider_->value());
            break;
        case TPreviewMode::SourceFrame:
            ShowFrameAt(slider_->value());
            break;
        case TPreviewMode::None:
            break;
    }
}

// Records the format and marks it built even while the session is locked, so that
// SessionLockChanged(false) can build it later.
void TPreviewPanel::BuildPreviewGraph(int width, int height, int aspect_x, int aspect_y,
                                      int frame_rate) {
    last_format_ = {width, height, aspect_x, aspect_y, frame_rate};
    graph_built_ = true;
    if (session_locked_)
        return;
    RemovePreviewFilter();
    // RemovePreviewFilter just cleared the flag.
    graph_built_ = true;
    // Shown at the picture's own width to height, whatever the source's aspect.
    source_.SetAspect(0, 0);
    // A flipped picture is sized with a negative height: 720 x 540 becomes SetSize(720, -540).
    const TPreviewResult sized = source_.SetSize(width, flip_ ? -height : height);
    const TPreviewResult timed = source_.SetFrameRate(frame_rate);
    // On a refusal only a warning is logged and the video window stays stopped.
    if (sized != TPreviewResult::Ok || timed != TPreviewResult::Ok) {
        log_.AddWarning(
            texts_.Format("Init preview error: [%s]", {texts_.Lookup("picture format refused")}));
        return;
    }
    // The video window only runs while the panel can be seen; PanelShown starts it later
    // otherwise.
    if (shown_)
        StartVideo();
}

// Only clears the flag and stops the timer: source_ keeps its format and its last picture.
void TPreviewPanel::RemovePreviewFilter() {
    graph_built_ = false;
    video_->Stop();
}

// Start restarts the source and its timer; without the extra sample, the first picture would wait
// a full interval (200 ms at 5 fps).
void TPreviewPanel::StartVideo() {
    video_->Start();
    video_->FetchSample();  // at once, not a frame later
}

// Leaving SourceFrame closes the open source. Asking for the current mode does nothing, so an open
// source stays open.
void TPreviewPanel::SetPreviewMode(TPreviewMode mode) {
    if (mode == mode_)
        return;
    if (mode_ == TPreviewMode::SourceFrame)
        source_preview_.Close();
    mode_ = mode;
    switch (mode) {
        case TPreviewMode::None:
            RemovePreviewFilter();
            break;
        case TPreviewMode::Logo:
            ShowLogo();
            break;
        case TPreviewMode::MenuPages:
            // The caller hands the menu over through ShowMenuPreview.
            break;
        case TPreviewMode::SourceFrame:
            // The caller then shows the source through ShowSourcePreview.
            break;
    }
}

// Sets mode_ last so that callers other than SetPreviewMode also end up in Logo mode.
void TPreviewPanel::ShowLogo() {
    const QImage logo = DrawLogo();
    BuildPreviewGraph(logo.width(), logo.height(), 0, 0, kStillFrameRate);
    PushPicture(logo);
    HideSlider();
    details_->clear();
    mode_ = TPreviewMode::Logo;
}

void TPreviewPanel::HideSlider() {
    // Without the blocker, setValue(0) would go through SliderMoved and show page 0 or second 0.
    const QSignalBlocker quiet(slider_);
    slider_->setValue(0);
    slider_->setEnabled(false);
    slider_->hide();
}

// Leaving SourceFrame closes the open source first. A page_count of 0 or less counts as one page:
// the slider gets range 0..0 and stays disabled. With 3 pages the range is 0..2 and the slider
// keeps its value within it.
void TPreviewPanel::ShowMenuPreview(int page_count, MenuPageDrawer draw) {
    if (mode_ == TPreviewMode::SourceFrame)
        source_preview_.Close();
    mode_ = TPreviewMode::MenuPages;
    draw_menu_page_ = std::move(draw);
    BuildPreviewGraph(720, 540, 4, 3, kStillFrameRate);
    menu_pages_ = std::max(1, page_count);
    const int last_page = menu_pages_ - 1;
    {
        const QSignalBlocker quiet(slider_);
        slider_->setRange(0, last_page);
        if (last_page > 0) {
            slider_->setEnabled(true);
        } else {
            slider_->setValue(0);
            slider_->setEnabled(false);
        }
    }
    slider_->show();
    // The page is drawn here once, since the range change was kept quiet.
    ShowMenuPage(slider_->value());
}

// A page outside the range is clamped: page 5 of 3 pages draws page 2. An empty picture leaves the
// last one shown.
void TPreviewPanel::ShowMenuPage(int page) {
    if (mode_ != TPreviewMode::MenuPages || !draw_menu_page_)
        return;
    page = std::clamp(page, 0, std::max(0, menu_pages_ - 1));
    const QImage picture = draw_menu_page_(page);
    if (picture.isNull())
        return;
    // Each page rebuilds the format at the drawn picture's size.
    BuildPreviewGraph(picture.width(), picture.height(), 4, 3, kStillFrameRate);
    PushPicture(picture);
    // The label counts from one: page 0 shows "Menu page #1".
    SetWrappedText(*details_, QString::fromStdString(texts_.Format("Menu page #%d", {page + 1})));
}

void TPreviewPanel::ShowSegment(const TVideoSegmentstorage* segment) {
    // A missing segment, or one without files, shows the logo.
    if (segment == nullptr || segment->FileSet().Count() == 0) {
        SetPreviewMode(TPreviewMode::Logo);
        return;
    }
    SetPreviewMode(TPreviewMode::SourceFrame);
    const TAvFileCluster& first = segment->FileSet()[0];
    // Integer division by kMicroseconds drops any fraction of a second.
    ShowSourcePreview(first.Cluster(), first.duration_from_user() / kMicroseconds);
}

void TPreviewPanel::ShowSourcePreview(const TFileCluster& files, int64_t seconds) {
    // Shows nothing outside SourceFrame mode; the same files again keep their slider position and
    // picture.
    if (mode_ != TPreviewMode::SourceFrame || source_preview_.Shows(files))
        return;
    source_preview_.Close();
    HideSlider();
    // The wait cursor stays until return, including the early return when Open fails, which leaves
    // the slider hidden.
    WaitCursor busy;
    if (!source_preview_.Open(files))
        return;
    TAv_input_file& input = source_preview_.Input();
    // The pictures come upright: a quarter turn swaps their sides.
    const bool sideways = input.QuarterTurns() % 2 != 0;
    const int width = sideways ? input.Height() : input.Width();
    const int height = sideways ? input.Width() : input.Height();
    const AVRational aspect = PreviewAspect(input.DisplayAspect(), width, height);
    BuildPreviewGraph(width, height, aspect.num, aspect.den, kSourceFrameRate);
    {
        const QSignalBlocker quiet(slider_);
        // Under two seconds there is nothing to seek: range 0..0, disabled. Otherwise the range is
        // the seconds, capped at INT32_MAX, and the slider starts in the middle, so 90 seconds
        // opens at 45.
        if (seconds < kShortestSeekable) {
            slider_->setRange(0, 0);
            slider_->setValue(0);
            slider_->setEnabled(false);
        } else {
            slider_->setRange(0, static_cast<int>(std::min<int64_t>(seconds, INT32_MAX)));
            slider_->setValue(slider_->maximum() / 2);
            slider_->setEnabled(true);
        }
    }
    slider_->show();
    details_->show();
    FitFloatingPanel();
    // The middle frame is shown here, since the slider's signals were blocked.
    ShowFrameAt(slider_->value());
}

void TPreviewPanel::FitFloatingPanel() {
    // Only a floating dock is resized; a docked panel keeps the layout's size.
    auto* dock = qobject_cast<QDockWidget*>(parentWidget());
    if (dock == nullptr || !dock->isFloating())
        return;
    const QMargins margins = layout()->contentsMargins();
    const int spacing = layout()->spacing();
    int width = 0;
    int height = 0;
    // The height comes back negative when flipped, hence abs. At 320 x 240 with margins of 2, the
    // dock becomes 324 wide and 244 high, plus the slider, the label and the two spacings between
    // the three widgets.
    source_.GetSize(width, height);
    dock->resize(width + margins.left() + margins.right(),
                 std::abs(height) + margins.top() + margins.bottom() +
                     slider_->sizeHint().height() + details_->sizeHint().height() + 2 * spacing);
}

void TPreviewPanel::SliderMoved(int position) {
    if (mode_ == TPreviewMode::MenuPages)
        ShowMenuPage(position);
    else
        ShowSourceFrame(position);
}

// A disabled slider (a short source or one that refused seeking) ignores positions.
void TPreviewPanel::ShowSourceFrame(int position) {
    if (slider_->isEnabled())
        ShowFrameAt(position);
}

void TPreviewPanel::ShowFrameAt(int position) {
    if (!source_preview_.IsOpen() || session_locked_)
        return;
    // ShowFrame writes the frame at that second into source_ and returns its time, or nothing.
    const std::optional<int64_t> time = source_preview_.ShowFrame(position, source_);
    // Once the source refuses seeking, the slider is disabled quietly, so ShowSourceFrame drops
    // later moves.
    if (source_preview_.SeekDisabled()) {
        const QSignalBlocker quiet(slider_);
        slider_->setEnabled(false);
    }
    if (!time)
        return;
    // Samples at once instead of waiting for the timer.
    if (shown_)
        video_->FetchSample();
    SetWrappedText(*details_, QString::fromStdString(
                                  texts_.Format("Preview time: %s", {FormatDurationHms(*time)})));
}

void TPreviewPanel::PushPicture(const QImage& picture) {
    // While the session is locked, pictures are dropped.
    if (session_locked_)
        return;
    // Copied scanline by scanline into one buffer of width x height x 4 bytes: 320 x 240 gives
    // 307,200 bytes.
    const QImage rgb = picture.convertToFormat(QImage::Format_RGB32);
    // Rows of width x 4 bytes, top row first, as the picture source takes them.
    std::vector<uint8_t> rows(static_cast<size_t>(rgb.width()) * rgb.height() * 4);
    for (int y = 0; y < rgb.height(); ++y)
        std::copy_n(rgb.constScanLine(y), static_cast<size_t>(rgb.width()) * 4,
                    rows.begin() + static_cast<ptrdiff_t>(y) * rgb.width() * 4);
    if (source_.SetFrame(rows) != TPreviewResult::Ok)
        log_.AddWarning(texts_.Lookup("Preview problem: the picture does not fit the preview"));
    else if (shown_)
        video_->FetchSample();
}

void TPreviewPanel::ShowConverterFormat(const TPreviewFormat& format) {
    // None must come first: it stops the video window, which BuildPreviewGraph then starts again
    // for the new format when the panel is shown.
    SetPreviewMode(TPreviewMode::None);
    HideSlider();
    details_->clear();
    BuildPreviewGraph(format.width, format.height, format.aspect_x, format.aspect_y,
                      format.frame_rate);
    FitFloatingPanel();
}

void TPreviewPanel::PushFrame(const TYuvPicture& picture) {
    if (session_locked_)
        return;
    int width = 0;
    int height = 0;
    source_.GetSize(width, height);
    // The height is compared by its absolute value, since a flipped format stores it negative:
    // with 720 x -576 set, a 720 x 576 frame passes.
    if (picture.width != width || picture.height != std::abs(height))
        return;
    const TPreviewResult result = source_.SetYV12Frame(picture);
    // The refusal's code is logged as its enum's integer value.
    if (result != TPreviewResult::Ok)
        log_.AddError(texts_.Format(
            "Exception in Preview: %s",
            {texts_.Format("the frame was refused (code %d)", {static_cast<int>(result)})}));
}

void TPreviewPanel::SetConverting(bool converting) {
    if (converting == converting_)
        return;
    converting_ = converting;
    // Every start or end of a run clears the pause.
    paused_ = false;
    if (converting) {
        HideSlider();
        details_->clear();
    }
    RefreshActions();
}

void TPreviewPanel::SetPaused(bool paused) {
    // paused_ is recorded even when nothing else can change, so that PanelShown does not start a
    // paused video window.
    paused_ = paused;
    if (!shown_ || !graph_built_ || session_locked_)
        return;
    if (paused)
        video_->Stop();
    else
        StartVideo();
}

void TPreviewPanel::ReactivatePreview() {
    // A width of 0 means no format was ever set up.
    if (!converting_ || !shown_ || last_format_.width <= 0)
        return;
    const TPreviewFormat f = last_format_;
    BuildPreviewGraph(f.width, f.height, f.aspect_x, f.aspect_y, f.frame_rate);
}

void TPreviewPanel::RefreshActions() {
    act_reactivate_->setEnabled(converting_ && shown_);
    // The conversion's frames are taken only while the panel is shown.
    converter_frames_->SetAccepting(shown_);
}

void TPreviewPanel::SessionLockChanged(bool locked) {
    if (locked == session_locked_)
        return;
    session_locked_ = locked;
    // Locking only sets the flag, which pushes and frame changes then check. Unlocking builds the
    // kept format, which starts the video window when the panel is shown.
    if (!locked && graph_built_) {
        const TPreviewFormat f = last_format_;
        BuildPreviewGraph(f.width, f.height, f.aspect_x, f.aspect_y, f.frame_rate);
    }
}

void TPreviewPanel::PanelShown(bool shown) {
    shown_ = shown;
    RefreshActions();
    // Hiding always stops the timer; showing starts it only with a built, unlocked, unpaused
    // format.
    if (shown && graph_built_ && !session_locked_ && !paused_)
        StartVideo();
    else if (!shown)
        video_->Stop();
}

}  // namespace arv::app
