// The project's DVD menu in the main window: preview pages and menu node buttons.
#include "app/forms/menu_page_controller.h"

#include <QHBoxLayout>
#include <QImage>
#include <QSlider>
#include <QToolButton>

#include <filesystem>
#include <string>

#include "app/dialogs/menu_pages.h"
#include "app/forms/file_pickers.h"
#include "app/forms/font_dialog.h"
#include "app/forms/preview_panel.h"
#include "app/forms/project_tree_view.h"
#include "app/forms/qt_translatable.h"
#include "app/forms/style_preview_frame.h"
#include "core/logger.h"
#include "platform/picture_file.h"

namespace arv::app {
namespace {

// The menu entries as the pages show them: the title, then one name per segment.
std::vector<std::string> MenuTexts(const TMenuStorage& menu,
                                   const TVideo_segments_collection& segments) {
    std::vector<std::string> texts{menu.title()};
    for (int i = 0; i < segments.Count(); ++i)
        texts.push_back(segments[i].friendly_name());
    return texts;
}

}  // namespace

TMenuPageController::TMenuPageController(TProjectTreeView& tree, TPreviewPanel& preview,
                                         TfrmFont& fonts, TLog& log, QObject* parent)
    : QObject(parent), tree_(tree), preview_(preview), fonts_(fonts), log_(log) {
    TProjectTreeModel& model = tree_.Model();
    shown_segments_ = model.Segments().Count();
    texts_ = MenuTexts(model.Menu(), model.Segments());
    // The menu node's rows come and go with the project: their buttons follow,
    // and so does a page on show (reordered or removed names move on it).
    const auto rows_changed = [this] {
        InstallButtons();
        texts_ = MenuTexts(tree_.Model().Menu(), tree_.Model().Segments());
        if (Showing() && !tree_.Converting())
            ShowPage(preview_.Slider().value());
    };
    connect(&model, &QAbstractItemModel::rowsInserted, this, rows_changed);
    connect(&model, &QAbstractItemModel::rowsRemoved, this, rows_changed);
    connect(&model, &QAbstractItemModel::rowsMoved, this, rows_changed);
    connect(&model, &QAbstractItemModel::modelReset, this, [this] { InstallButtons(); });
    // A title or a name edited in the tree shows the page that holds it.
    tree_.OnMenuTextEdited = [this](const QModelIndex&) { TextsChanged(); };
    connect(&tree_, &QAbstractItemView::doubleClicked, this,
            [this](const QModelIndex& index) { NodeDoubleClicked(index); });
    InstallButtons();
}

// ---- the preview ----------------------------------------------------------

QImage TMenuPageController::DrawPage(int page) const {
    TProjectMenuPages pages(tree_.Model().Menu(), tree_.Model().Segments());
    return ToQImage(pages.Draw(page));
}

void TMenuPageController::ShowPage(int page) {
    if (tree_.Converting())
        return;
    const TProjectMenuPages pages(tree_.Model().Menu(), tree_.Model().Segments());
    const int shown = std::clamp(page, 0, pages.PageCount() - 1);
    {
        // The slider stands on the page before the page is drawn, once.
        const QSignalBlocker quiet(preview_.Slider());
        preview_.Slider().setRange(0, pages.PageCount() - 1);
        preview_.Slider().setValue(shown);
    }
    preview_.ShowMenuPreview(pages.PageCount(), [this](int n) { return DrawPage(n); });
}

void TMenuPageController::ShowSegmentPage(int segment) {
    ShowPage(MenuPageOfSegment(tree_.Model().Menu(), segment));
}

bool TMenuPageController::Showing() const {
    return preview_.PreviewMode() == TPreviewMode::MenuPages;
}

void TMenuPageController::ProjectChanged() {
    const int segments = tree_.Model().Segments().Count();
    const bool added = segments > shown_segments_;
    shown_segments_ = segments;
    texts_ = MenuTexts(tree_.Model().Menu(), tree_.Model().Segments());
    InstallButtons();
    if (!Showing() || tree_.Converting())
        return;
    if (added)
        ShowSegmentPage(segments - 1);
    else
        ShowPage(preview_.Slider().value());
}

void TMenuPageController::MenuChanged() {
    if (!Showing() || tree_.Converting())
        return;
    // A project without a menu has no page to show.
    if (tree_.Model().Menu().present())
        ShowPage(0);
    else
        preview_.SetPreviewMode(TPreviewMode::Logo);
}

void TMenuPageController::TextsChanged() {
    // Repaints reach here too: only a title or a name that differs from the
    // one last seen counts as an edit.
    const TMenuStorage& menu = tree_.Model().Menu();
    std::vector<std::string> texts = MenuTexts(menu, tree_.Model().Segments());
    if (texts == texts_)
        return;
    int edited = -1;
    if (texts.size() == texts_.size())
        for (size_t i = 0; i < texts.size() && edited < 0; ++i)
            if (texts[i] != texts_[i])
                edited = static_cast<int>(i);
    texts_ = std::move(texts);
    if (edited < 0 || !menu.present() || tree_.Converting())
        return;
    if (edited == 0)
        ShowPage(0);
    else
        ShowSegmentPage(edited - 1);
}

// ---- the menu node's buttons ----------------------------------------------

const std::vector<std::string>& TMenuPageController::TextsEnglish() {
    static const std::vector<std::string> lines = {
        "Menu background",
        "Title font",
        "Items font",
        "Select a menu background picture",
        "Pictures",
        "Any file",
        "Menu background \"%s\" not used: %s",
    };
    return lines;
}

bool TMenuPageController::Closed() const {
    return tree_.Converting();
}

QToolButton* TMenuPageController::AddButton(int menu_child, const char* name, const QString& hint) {
    TProjectTreeModel& model = tree_.Model();
    if (model.rowCount() == 0)
        return nullptr;
    const QModelIndex index = model.index(menu_child, 0, model.index(0, 0));
    if (!index.isValid())
        return nullptr;
    if (QWidget* present = tree_.indexWidget(index)) {
        QToolButton* button = present->findChild<QToolButton*>(name);
        if (button != nullptr)
            button->setToolTip(hint);  // in the language of the moment
        return button;
    }
    // The row keeps its text: the holder is see-through and passes clicks
    // beside the button on to the tree.
    auto* holder = new QWidget;
    auto* layout = new QHBoxLayout(holder);
    layout->setContentsMargins(0, 0, 2, 0);
    layout->addStretch();
    auto* button = new QToolButton(holder);
    button->setObjectName(name);
    // Made and remade with the tree's rows: the hint comes from the table.
    TextsFromCode(button);
    button->setText("...");
    button->setToolTip(hint);
    button->setFixedHeight(tree_.fontMetrics().height() + 2);
    // The keyboard stays with the tree (its Delete key, its arrows).
    button->setFocusPolicy(Qt::NoFocus);
    layout->addWidget(button);
    tree_.setIndexWidget(index, holder);
    return button;
}

void TMenuPageController::InstallButtons() {
    const auto hint = [this](std::string_view english) {
        return QString::fromStdString(words_.Lookup(english));
    };
    QToolButton* background = AddButton(MC_BACKGROUND, "BtMenuBackground", hint("Menu background"));
    QToolButton* title_font = AddButton(MC_TITLE_FONT, "BtMenuTitleFont", hint("Title font"));
    QToolButton* items_font = AddButton(MC_ITEMS_FONT, "BtMenuItemsFont", hint("Items font"));
    for (QToolButton* button : {background, title_font, items_font})
        if (button != nullptr) {
            button->setEnabled(!Closed());
            // Made once per holder: a button keeps its one connection.
            if (button->property("wired").toBool())
                continue;
            button->setProperty("wired", true);
            if (button == background)
                connect(button, &QToolButton::clicked, this, [this] { ChooseBackground(); });
            else if (button == title_font)
                connect(button, &QToolButton::clicked, this,
                        [this] { ChooseFont(EMenuFont::Title); });
            else
                connect(button, &QToolButton::clicked, this,
                        [this] { ChooseFont(EMenuFont::Items); });
        }
}

void TMenuPageController::NodeDoubleClicked(const QModelIndex& index) {
    if (!index.isValid() || tree_.Model().Kind(index) != ENodeKind::MenuChild)
        return;
    switch (index.row()) {
        case MC_BACKGROUND:
            ChooseBackground();
            break;
        case MC_TITLE_FONT:
            ChooseFont(EMenuFont::Title);
            break;
        case MC_ITEMS_FONT:
            ChooseFont(EMenuFont::Items);
            break;
        default:
            break;
    }
}

void TMenuPageController::ChooseBackground() {
    if (Closed())
        return;
    TMenuStorage& menu = tree_.Model().Menu();
    std::error_code ec;
    const std::filesystem::path current = menu.background();
    PickerRequest request;
    request.title = QString::fromStdString(words_.Lookup("Select a menu background picture"));
    if (std::filesystem::is_regular_file(current, ec))
        request.folder = QString::fromStdString(current.parent_path().string());
    request.filter =
        QString::fromStdString(words_.Lookup("Pictures") + " (*.jpg *.jpeg *.bmp *.png);;" +
                               words_.Lookup("Any file") + " (*)");
    const QStringList chosen = Pickers().OpenFiles(&tree_, request);
    if (chosen.isEmpty())
        return;
    const std::string file = chosen.front().toStdString();
    // Kept as chosen, as the converter takes it; a picture it cannot read
    // leaves its plain background, which the preview shows too.
    std::string error;
    if (!LoadPicture(file, &error))
        log_.AddWarning(words_.Format("Menu background \"%s\" not used: %s", {file, error}));
    menu.SetBackground(file);
    MenuEdited();
}

void TMenuPageController::ChooseFont(EMenuFont which) {
    if (Closed())
        return;
    TMenuStorage& menu = tree_.Model().Menu();
    TFontDescription font = which == EMenuFont::Title ? menu.Title_Font() : menu.Items_Font();
    if (!fonts_.Execute(font))
        return;
    if (which == EMenuFont::Title)
        menu.SetTitle_Font(font);
    else
        menu.SetItems_Font(font);
    MenuEdited();
}

void TMenuPageController::MenuEdited() {
    tree_.Refresh();
    if (tree_.Model().Menu().present())
        ShowPage(Showing() ? preview_.Slider().value() : 0);
}

}  // namespace arv::app
