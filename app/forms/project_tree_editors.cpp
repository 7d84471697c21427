// The project tree's in-place editors.
#include "app/forms/project_tree_editors.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QSpinBox>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>
#include <QTreeView>

#include <climits>
#include <optional>
#include <string>

#include "app/dialogs/subtitle_sample.h"
#include "app/dialogs/time_entry.h"
#include "app/forms/project_tree_model.h"
#include "app/forms/time_spin_box.h"
#include "app/project/project_tree_texts.h"
#include "conversion/dvd/dvd_languages.h"
#include "core/code_page_list.h"

namespace arv::app {

namespace {

constexpr int kMinChapterSeconds = 15;
constexpr int kLanguageListWidth = 150;
constexpr int kExcerptShownMs = 35000;
constexpr int kExcerptPointSize = 18;

// A chapter position: a typed value below the minimum is refused (the edit
// keeps the previous value) rather than raised to it.
class TChapterSpinBox : public TTimeSpinBox {
  public:
    explicit TChapterSpinBox(QWidget* parent) : TTimeSpinBox(parent) {
        setRange(kMinChapterSeconds, INT_MAX);
        setSingleStep(15);
    }

  protected:
    QValidator::State validate(QString& text, int& pos) const override {
        const QValidator::State state = TTimeSpinBox::validate(text, pos);
        if (state == QValidator::Acceptable && ParseTimeEntry(text.toStdString()) < minimum())
            return QValidator::Intermediate;
        return state;
    }
};

// The language and style of a stream of an external text subtitle file.
class TSubtitleParamsFrame : public QWidget {
  public:
    TSubtitleParamsFrame(QWidget* parent, const TTextStorage& texts) : QWidget(parent) {
        setObjectName("Frame_SetSttFont");
        setAutoFillBackground(true);
        language = new QComboBox(this);
        language->setObjectName("CbLanguage");
        style = new QComboBox(this);
        style->setObjectName("CbStyles");
        browse = new QToolButton(this);
        browse->setObjectName("BtBrowseStyles");
        browse->setText("...");
        browse->setToolTip(QString::fromStdString(texts.Lookup("Subtitle font settings")));
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(language);
        layout->addWidget(new QLabel(QString::fromStdString(texts.Lookup("Styles")), this));
        layout->addWidget(style, 1);
        layout->addWidget(browse);
        setFocusProxy(language);
    }
    QComboBox* language;
    QComboBox* style;
    QToolButton* browse;
    // While the style editor is open the frame keeps its edit.
    bool browsing = false;
};

// Whether a focus change takes the focus out of the editor frame to another
// control of its window (as a click on the tree does).
bool FocusLeftFrame(const QWidget& frame, Qt::FocusReason reason) {
    if (reason == Qt::PopupFocusReason || reason == Qt::ActiveWindowFocusReason ||
        QApplication::activePopupWidget() != nullptr)
        return false;
    const QWidget* focus = QApplication::focusWidget();
    if (focus == nullptr || frame.isAncestorOf(focus))
        return false;
    // A box's list belongs to the box even as a window of its own.
    for (const QWidget* w = focus; w != nullptr; w = w->parentWidget())
        if (w == &frame)
            return false;
    return focus->window() == frame.window();
}

ENodeKind KindOf(const QModelIndex& index) {
    return static_cast<ENodeKind>(index.data(TProjectTreeModel::kKindRole).toInt());
}

void FillLanguages(QComboBox& box, const QString& selected) {
    box.clear();
    for (const auto& [text, language] : FillLanguageList(true))
        box.addItem(
            QString::fromStdString(text),
            QString::fromUtf8(language->Code2.data(), static_cast<int>(language->Code2.size())));
    // A replaced code of an older file selects its language's entry.
    box.setCurrentIndex(box.findData(
        QString::fromStdString(std::string(CurrentLanguageCode2(selected.toStdString())))));
}

// One line per style of the segment's list; an unknown name shows the first.
void FillStyles(QComboBox& box, const TVideoSegmentstorage& segment, const QString& selected) {
    box.clear();
    const TCodePageText code_pages = [](uint32_t page) -> std::optional<std::string> {
        const int i = CodePageList().IndexOfCodePage(page);
        return i < 0 ? std::nullopt : std::optional(CodePageList().Text(i));
    };
    const TTypeSettingList& styles = segment.External_Subts().type_setting_list();
    for (int i = 0; i < styles.Count(); ++i)
        box.addItem(QString::fromStdString(styles.GetItem(i).GetDescription(code_pages)),
                    QString::fromStdString(styles.GetItem(i).Name()));
    box.setCurrentIndex(std::max(0, box.findData(selected)));
}

QString SelectedCode(const QComboBox& box) {
    return box.currentIndex() < 0 ? QString() : box.currentData().toString();
}

const TProjectTreeModel* TreeModel(const QModelIndex& index) {
    return dynamic_cast<const TProjectTreeModel*>(index.model());
}

// An external text stream's editor and what it edits.
struct TStreamEdit {
    TSubtitleParamsFrame* frame;
    const TProjectTreeModel* model;
    TVideoSegmentstorage* segment;
    const TExternal_Subt_Stream* stream;
    std::string style;  // chosen in the frame; empty when none is
};

std::optional<TStreamEdit> StreamEditOf(QWidget* editor, const QModelIndex& index) {
    auto* frame = dynamic_cast<TSubtitleParamsFrame*>(editor);
    const TProjectTreeModel* model = TreeModel(index);
    TVideoSegmentstorage* segment = model ? model->SegmentOf(index) : nullptr;
    const TExternal_Subt_Stream* stream = model ? model->ExternalStreamOf(index) : nullptr;
    if (frame == nullptr || segment == nullptr || stream == nullptr || stream->File() == nullptr)
        return std::nullopt;
    return TStreamEdit{frame, model, segment, stream, SelectedCode(*frame->style).toStdString()};
}

// The tree's text table, English when the index is of no tree.
const TTextStorage& Texts(const QModelIndex& index) {
    static const TTextStorage english{ProjectTreeEnglish()};
    const TProjectTreeModel* model = TreeModel(index);
    return model != nullptr ? model->Texts() : english;
}

QString Text(const QModelIndex& index, std::string_view english) {
    return QString::fromStdString(Texts(index).Lookup(english));
}

}  // namespace

TProjectTreeEditors::TProjectTreeEditors(QAbstractItemView* view)
    : QStyledItemDelegate(view), view_(view) {}

QWidget* TProjectTreeEditors::createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                                           const QModelIndex& index) const {
    editing_ = index;
    QWidget* editor = nullptr;
    switch (KindOf(index)) {
        case ENodeKind::Segment:
        case ENodeKind::MenuText:
        case ENodeKind::MenuChild: {
            auto* edit = new QLineEdit(parent);
            edit->setObjectName("EdMenuEntry");
            editor = edit;
            break;
        }
        case ENodeKind::AudioStream: {
            auto* box = new QComboBox(parent);
            box->setObjectName("CbDvdLanguage");
            box->setMaximumWidth(kLanguageListWidth);
            editor = box;
            break;
        }
        case ENodeKind::Chapter: {
            auto* spin = new TChapterSpinBox(parent);
            // No chapter past the title's end, nor in its last second.
            const TProjectTreeModel* model = TreeModel(index);
            if (const TVideoSegmentstorage* segment = model ? model->SegmentOf(index) : nullptr)
                if (const auto latest = LatestChapterSeconds(*segment))
                    spin->setMaximum(static_cast<int>(
                        std::clamp<int64_t>(*latest, kMinChapterSeconds, INT_MAX)));
            spin->setObjectName("SeChapterDuration");
            spin->setToolTip(Text(index, "Chapter duration"));
            editor = spin;
            break;
        }
        case ENodeKind::Detail: {
            auto* spin = new QSpinBox(parent);
            spin->setObjectName("SeStreamDelay");
            spin->setRange(-kMaxStreamOffsetMs, kMaxStreamOffsetMs);
            spin->setSingleStep(100);
            spin->setSuffix(Text(index, "ms"));
            editor = spin;
            break;
        }
        case ENodeKind::SubtitleStream:
            editor = new TSubtitleParamsFrame(parent, Texts(index));
            break;
        default:
            return QStyledItemDelegate::createEditor(parent, option, index);
    }
    // The keys of the editor (and of the frame's boxes) come here first.
    auto* self = const_cast<TProjectTreeEditors*>(this);
    editor->installEventFilter(self);
    if (auto* frame = dynamic_cast<TSubtitleParamsFrame*>(editor)) {
        frame->language->installEventFilter(self);
        frame->style->installEventFilter(self);
        frame->browse->installEventFilter(self);
        frame->browse->setVisible(static_cast<bool>(EditStyles));
        const QPersistentModelIndex node(index);
        connect(frame->browse, &QToolButton::clicked, frame,
                [self, frame, node] { self->BrowseStyles(frame, node); });
        connect(frame->style, &QComboBox::activated, frame,
                [self, frame, node] { self->ShowExcerpt(frame, node); });
    }
    if (editor->sizeHint().height() > option.rect.height()) {
        tall_row_ = index;
        tall_height_ = editor->sizeHint().height();
        emit self->sizeHintChanged(index);
    }
    return editor;
}

QSize TProjectTreeEditors::sizeHint(const QStyleOptionViewItem& option,
                                    const QModelIndex& index) const {
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    if (tall_row_.isValid() && index == tall_row_)
        size.setHeight(std::max(size.height(), tall_height_));
    return size;
}

void TProjectTreeEditors::destroyEditor(QWidget* editor, const QModelIndex& index) const {
    QStyledItemDelegate::destroyEditor(editor, index);
    if (!tall_row_.isValid() || index != tall_row_)
        return;
    tall_row_ = QPersistentModelIndex();
    emit const_cast<TProjectTreeEditors*>(this)->sizeHintChanged(index);
}

void TProjectTreeEditors::setEditorData(QWidget* editor, const QModelIndex& index) const {
    const QVariant value = index.data(Qt::EditRole);
    if (auto* edit = dynamic_cast<QLineEdit*>(editor)) {
        edit->setText(value.toString());
        edit->selectAll();
    } else if (auto* box = dynamic_cast<QComboBox*>(editor)) {
        FillLanguages(*box, value.toString());
    } else if (auto* spin = dynamic_cast<QSpinBox*>(editor)) {
        spin->setValue(value.toInt());
        spin->selectAll();
    } else if (auto* frame = dynamic_cast<TSubtitleParamsFrame*>(editor)) {
        const QStringList values = value.toStringList();
        FillLanguages(*frame->language, values.value(0));
        frame->style->clear();
        const TProjectTreeModel* model = TreeModel(index);
        const TVideoSegmentstorage* segment = model ? model->SegmentOf(index) : nullptr;
        if (segment != nullptr)
            FillStyles(*frame->style, *segment, values.value(1));
    } else {
        QStyledItemDelegate::setEditorData(editor, index);
    }
}

void TProjectTreeEditors::setModelData(QWidget* editor, QAbstractItemModel* model,
                                       const QModelIndex& index) const {
    if (auto* edit = dynamic_cast<QLineEdit*>(editor)) {
        model->setData(index, edit->text(), Qt::EditRole);
    } else if (auto* box = dynamic_cast<QComboBox*>(editor)) {
        if (box->currentIndex() >= 0)
            model->setData(index, SelectedCode(*box), Qt::EditRole);
    } else if (auto* spin = dynamic_cast<QSpinBox*>(editor)) {
        // A refused text leaves the value as it was, not one typed on the way.
        if (!spin->hasAcceptableInput())
            return;
        spin->interpretText();
        model->setData(index, spin->value(), Qt::EditRole);
    } else if (auto* frame = dynamic_cast<TSubtitleParamsFrame*>(editor)) {
        const QString style =
            frame->style->currentIndex() < 0 ? QString() : frame->style->currentData().toString();
        model->setData(index, QStringList{SelectedCode(*frame->language), style}, Qt::EditRole);
    } else {
        QStyledItemDelegate::setModelData(editor, model, index);
    }
}

void TProjectTreeEditors::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                               const QModelIndex& index) const {
    // The row has grown to the editor's height (sizeHint): the editor fills
    // it and covers none of the rows around.
    QRect rect = option.rect;
    if (KindOf(index) == ENodeKind::AudioStream)
        rect.setWidth(std::min(rect.width(), kLanguageListWidth));
    editor->setGeometry(rect);
}

void TProjectTreeEditors::ShowExcerpt(QWidget* editor, const QModelIndex& index) {
    const std::optional<TStreamEdit> edit = StreamEditOf(editor, index);
    if (!edit || !edit->frame->isVisible() || edit->style.empty())
        return;
    TTypeSettingList& styles = edit->segment->External_Subts().type_setting_list();
    if (styles.Count() == 0)
        return;
    const std::string excerpt = SubtitleExcerpt(*edit->stream->File(), edit->stream->source_id(),
                                                styles.GetStyle(edit->style));
    if (excerpt.empty())
        return;
    const QString heading = QString::fromStdString(
        edit->model->Texts().Lookup("Excerpt from the subtitle file with the selected codepage:"));
    // Rich text keeps the lines as they are and the heading apart.
    const QString text =
        QString("<div style=\"font-size:%1pt\"><b>%2</b><pre>%3</pre></div>")
            .arg(kExcerptPointSize)
            .arg(heading.toHtmlEscaped(), QString::fromStdString(excerpt).toHtmlEscaped());
    QToolTip::showText(edit->frame->mapToGlobal(QPoint(60, edit->frame->height() - 4)), text,
                       edit->frame, {}, kExcerptShownMs);
}

void TProjectTreeEditors::BrowseStyles(QWidget* editor, const QModelIndex& index) {
    QToolTip::hideText();
    const std::optional<TStreamEdit> edit = StreamEditOf(editor, index);
    if (!edit || !EditStyles)
        return;
    TTypeSettingList& styles = edit->segment->External_Subts().type_setting_list();
    std::string name = edit->style;
    // The stream's own first line, drawn in the chosen style, is the sample.
    const std::string sample =
        styles.Count() > 0 ? FirstFrameText(*edit->stream->File(), edit->stream->source_id(),
                                            styles.GetStyle(name))
                           : std::string();
    QPointer<TSubtitleParamsFrame> guard(edit->frame);
    edit->frame->browsing = true;
    const bool accepted = EditStyles(styles, name, sample);
    if (guard.isNull())
        return;
    edit->frame->browsing = false;
    if (accepted)
        FillStyles(*edit->frame->style, *edit->segment, QString::fromStdString(name));
    edit->frame->setFocus();
}

void TProjectTreeEditors::Leave(QWidget* editor, bool store, const QModelIndex& next,
                                bool edit_next) {
    if (store)
        emit commitData(editor);
    emit closeEditor(
        editor, store ? QAbstractItemDelegate::NoHint : QAbstractItemDelegate::RevertModelCache);
    view_->setFocus();
    if (!next.isValid())
        return;
    // Posted, as the tree would see the keys after the editor is gone.
    QPersistentModelIndex target(next);
    QTimer::singleShot(0, view_, [view = view_, target, edit_next] {
        if (!target.isValid())
            return;
        view->setCurrentIndex(target);
        if (edit_next && (target.flags() & Qt::ItemIsEditable))
            view->edit(target);
    });
}

bool TProjectTreeEditors::eventFilter(QObject* object, QEvent* event) {
    auto* frame =
        object->parent() ? dynamic_cast<TSubtitleParamsFrame*>(object->parent()) : nullptr;
    if (frame != nullptr && event->type() == QEvent::FocusOut && !frame->browsing) {
        // The frame ends its edit when the user puts the focus elsewhere in
        // the window, not when it moves between its own boxes, into a box's
        // list (a popup window, which a window manager may also activate) or
        // to nothing while the window is left for another.
        if (FocusLeftFrame(*frame, static_cast<QFocusEvent*>(event)->reason())) {
            emit commitData(frame);
            emit closeEditor(frame);
        }
        return false;
    }
    // A list editor keeps its edit while its own list is open or the window
    // is left for a moment (the list is a window of its own).
    if (frame == nullptr && event->type() == QEvent::FocusOut &&
        qobject_cast<QComboBox*>(object) != nullptr) {
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        if (reason == Qt::PopupFocusReason || reason == Qt::ActiveWindowFocusReason ||
            QApplication::activePopupWidget() != nullptr)
            return false;
    }
    if (event->type() != QEvent::KeyPress)
        return frame ? false : QStyledItemDelegate::eventFilter(object, event);
    auto* key = static_cast<QKeyEvent*>(event);
    // The frame's combo boxes speak for the frame.
    QWidget* editor = frame ? frame : qobject_cast<QWidget*>(object);
    const QModelIndex index = editing_;
    if (editor == nullptr || !index.isValid())
        return QStyledItemDelegate::eventFilter(object, event);
    const bool plain = (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    switch (key->key()) {
        case Qt::Key_Escape:
            Leave(editor, false, {}, false);
            return true;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            Leave(editor, true, index.sibling(index.row() + 1, 0), true);
            return true;
        case Qt::Key_Up:
        case Qt::Key_Down: {
            if (!plain)
                break;
            const bool up = key->key() == Qt::Key_Up;
            // The chapter editor goes on with the chapter above.
            if (up && KindOf(index) == ENodeKind::Chapter && index.row() > 0) {
                Leave(editor, true, index.sibling(index.row() - 1, 0), true);
                return true;
            }
            auto* tree = dynamic_cast<QTreeView*>(view_);
            const QModelIndex next = tree ? (up ? tree->indexAbove(index) : tree->indexBelow(index))
                                          : index.sibling(index.row() + (up ? -1 : 1), 0);
            Leave(editor, true, next.isValid() ? next : index, false);
            return true;
        }
        default:
            break;
    }
    return frame ? false : QStyledItemDelegate::eventFilter(object, event);
}

}  // namespace arv::app
