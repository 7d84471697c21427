// The main window's layout: its dock panels, and the window's and panels'
// places and sizes as the registry keeps them.
#include <QCoreApplication>
#include <QDockWidget>
#include <QLayout>
#include <QScreen>
#include <QStatusBar>
#include <QTimer>

#include <algorithm>
#include <map>

#include "app/forms/main_window.h"
#include "app/forms/themes.h"

namespace arv::app {

namespace {

// How long a restored window waits for the desktop to tell its frame.
constexpr int kFrameWaitMs = 1000;

// The dock areas by the names the registry keeps.
const std::map<std::string, Qt::DockWidgetArea, std::less<>>& DockNames() {
    static const std::map<std::string, Qt::DockWidgetArea, std::less<>> names = {
        {"MdLeft", Qt::LeftDockWidgetArea},
        {"Mdright", Qt::RightDockWidgetArea},
        {"MdTop", Qt::TopDockWidgetArea},
        {"MdBottom", Qt::BottomDockWidgetArea},
    };
    return names;
}

std::string DockName(Qt::DockWidgetArea area) {
    for (const auto& [name, a] : DockNames())
        if (a == area)
            return name;
    return std::string(TPanelLayout::kDefaultDock);
}

bool Vertical(Qt::DockWidgetArea area) {
    return area == Qt::LeftDockWidgetArea || area == Qt::RightDockWidgetArea;
}

}  // namespace

QDockWidget* TFrm_ReelforgeMain::AddPanel(const char* name, const QString& caption,
                                          QWidget* content, Qt::DockWidgetArea area) {
    auto* panel = new QDockWidget(caption, this);
    panel->setObjectName(name);
    panel->setWidget(content);
    addDockWidget(area, panel);
    // Shown or hidden: written at once. The panel's own show and hide count,
    // not its menu item's check (which does not change when the panel is
    // shown from code) nor the window's hiding at exit.
    connect(panel, &QDockWidget::visibilityChanged, this, [this, panel] {
        // Not the restore itself, nor a window nobody saw yet.
        if (layout_shown_)
            registry_.WriteRegBool(panel->objectName().toStdString() + "_Visible",
                                   !panel->isHidden());
        if (panel->isHidden())
            KeepSidePanelWidths(panel);
    });
    return panel;
}

QDockWidget* TFrm_ReelforgeMain::Panel(std::string_view name) const {
    for (QDockWidget* panel : {dkp_preview_, dkp_info_, dkp_log_})
        if (panel->objectName().toStdString() == name)
            return panel;
    return nullptr;
}

void TFrm_ReelforgeMain::RestoreLayout() {
    const TMainPlacement placement = TMainPlacement::Read(registry_);
    QSize size(placement.width, placement.height);
    // A first start opens large enough for every text of the window; a
    // stored size (the user's) is taken as it is, within the screen.
    if (!placement.stored)
        size = size.expandedTo(FirstStartSize());
    if (const QScreen* shown_on = screen())
        size = size.boundedTo(shown_on->availableGeometry().size());
    resize(size);
    if (placement.HasPosition())
        move(placement.left, placement.top);
    // The whole window on the screen once the desktop's frame around it is
    // known (a window manager tells it a moment after the window shows).
    place_check_pending_ = true;
    KeepWholeWindowOnScreen(false);
    QTimer::singleShot(kFrameWaitMs, this, [this] { KeepWholeWindowOnScreen(true); });
    std::vector<TDockSize> sizes;
    RestorePanelLayout(dkp_log_, Qt::BottomDockWidgetArea, sizes);
    RestorePanelLayout(dkp_info_, Qt::RightDockWidgetArea, sizes);
    RestorePanelLayout(dkp_preview_, Qt::RightDockWidgetArea, sizes);
    if (placement.maximized)
        showMaximized();
    // The docked sizes once every panel has its place and the window its
    // size: sizes given while panels are still being placed are lost.
    QTimer::singleShot(0, this, [this, sizes] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        // Side panels keep their width (and their share of the height), top
        // and bottom ones their height.
        QList<QDockWidget*> across, down;
        QList<int> widths, heights;
        for (const TDockSize& size : sizes) {
            if (Vertical(dockWidgetArea(size.panel))) {
                across << size.panel;
                widths << size.width;
            }
            down << size.panel;
            heights << size.height;
        }
        if (!across.isEmpty())
            resizeDocks(across, widths, Qt::Horizontal);
        if (!down.isEmpty())
            resizeDocks(down, heights, Qt::Vertical);
        layout()->activate();  // the panels take their sizes now, not at the next paint
        // From now on the layout is the one the user sees; a window closed
        // before (a run that ends as it starts) has no layout of its own to keep.
        layout_shown_ = true;
    });
    // Themes are Qt's styles, by name; an unknown one keeps the default.
    ApplyTheme(settings_->Gen_Theme);
}

void TFrm_ReelforgeMain::KeepWholeWindowOnScreen(bool frame_or_not) {
    if (!place_check_pending_)
        return;
    const QSize frame = frameGeometry().size() - geometry().size();
    if (frame.isEmpty() && !frame_or_not)
        return;  // the frame is not known yet
    // Once only: later moves are the user's.
    place_check_pending_ = false;
    const QScreen* shown_on = screen();
    if (shown_on == nullptr || isMaximized() || isFullScreen())
        return;
    // A stored place or size past the screen's edge (another screen, another
    // resolution) brings the whole window, title bar included, back on it.
    const QRect room = shown_on->availableGeometry();
    const QSize size = this->size().boundedTo(room.size() - frame);
    if (size != this->size())
        resize(size);
    const QRect shown(frameGeometry().topLeft(), size + frame);
    const int dx =
        std::max(room.left() - shown.left(), 0) + std::min(room.right() - shown.right(), 0);
    const int dy =
        std::max(room.top() - shown.top(), 0) + std::min(room.bottom() - shown.bottom(), 0);
    if (dx != 0 || dy != 0)
        move(pos() + QPoint(dx, dy));
}

QSize TFrm_ReelforgeMain::FirstStartSize() const {
    // The window's own wish, and room for the status line's hint.
    const int status_text =
        statusBar()->fontMetrics().horizontalAdvance(statusBar()->currentMessage());
    return sizeHint().expandedTo(minimumSizeHint()).expandedTo(QSize(status_text + 48, 0));
}

void TFrm_ReelforgeMain::RestorePanelLayout(QDockWidget* panel, Qt::DockWidgetArea default_area,
                                            std::vector<TDockSize>& sizes) {
    const std::string name = panel->objectName().toStdString();
    TPanelLayout defaults;
    defaults.floating_x = x() + 5;
    defaults.floating_y = y() + 5;
    defaults.floating_width = defaults.width = defaults.split_width = panel->width();
    defaults.floating_height = defaults.height = defaults.split_height = panel->height();
    const TPanelLayout layout = TPanelLayout::Read(registry_, name, defaults);

    Qt::DockWidgetArea area = default_area;
    if (layout.current_dock != TPanelLayout::kDefaultDock) {
        const auto it = DockNames().find(layout.current_dock);
        if (it != DockNames().end())
            area = it->second;  // a name of no dock keeps the default
    }
    removeDockWidget(panel);
    addDockWidget(area, panel);
    panel->setFloating(layout.floating);
    if (layout.floating)
        panel->setGeometry(layout.floating_x, layout.floating_y,
                           std::max(50, layout.floating_width),
                           std::max(50, layout.floating_height));
    panel->setVisible(layout.visible);
    if (!layout.floating && layout.visible && layout.width > 0 && layout.height > 0)
        sizes.push_back({panel, layout.width, layout.height});
}

void TFrm_ReelforgeMain::KeepSidePanelWidths(QDockWidget* leaving) {
    // Until a side dock is sized, it follows its panels' wishes: the panels
    // beside one that hides would shrink to the narrowest wish. Their widths
    // of now become the dock's own before the layout moves.
    QList<QDockWidget*> staying;
    QList<int> widths;
    for (QDockWidget* panel : {dkp_log_, dkp_info_, dkp_preview_})
        if (panel != leaving && panel->isVisible() && !panel->isFloating() &&
            dockWidgetArea(panel) == dockWidgetArea(leaving) && Vertical(dockWidgetArea(panel))) {
            staying << panel;
            widths << panel->width();
        }
    if (!staying.isEmpty())
        resizeDocks(staying, widths, Qt::Horizontal);
}

void TFrm_ReelforgeMain::SavePanelLayout(QDockWidget* panel) {
    TPanelLayout layout;
    const Qt::DockWidgetArea area = dockWidgetArea(panel);
    layout.visible = panel->isVisible();
    layout.floating = panel->isFloating();
    layout.current_dock = layout.floating ? std::string() : DockName(area);
    int pos = 0;
    for (QDockWidget* other : {dkp_log_, dkp_info_, dkp_preview_})
        if (other != panel && dockWidgetArea(other) == area && !other->isFloating() &&
            (Vertical(area) ? other->y() < panel->y() : other->x() < panel->x()))
            ++pos;
    layout.dock_pos = pos;
    layout.floating_x = panel->x();
    layout.floating_y = panel->y();
    layout.floating_width = layout.width = layout.split_width = panel->width();
    layout.floating_height = layout.height = layout.split_height = panel->height();
    layout.Write(registry_, panel->objectName().toStdString());
}

void TFrm_ReelforgeMain::SaveLayout() {
    for (QDockWidget* panel : {dkp_preview_, dkp_info_, dkp_log_}) {
        SavePanelLayout(panel);
        registry_.WriteRegBool(panel->objectName().toStdString() + "_Visible", !panel->isHidden());
    }
    TMainPlacement placement;
    placement.maximized = isMaximized();
    const QRect frame = isMaximized() ? normalGeometry() : geometry();
    placement.left = frame.x();
    placement.top = frame.y();
    placement.height = frame.height();
    placement.width = frame.width();
    placement.Write(registry_);
}

}  // namespace arv::app
