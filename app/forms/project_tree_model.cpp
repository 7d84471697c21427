// The project as an item model for the tree view.
#include "app/forms/project_tree_model.h"

#include <QDataStream>
#include <QIODevice>
#include <QMimeData>

#include <algorithm>

#include "app/project/project_tree_texts.h"

namespace arv::app {

namespace {

// The MIME type of a segment drag: mimeData writes segment positions under it, DraggedSegments
// reads them back, and mimeTypes offers only it, so drops of any other payload find no positions
// and are refused.
constexpr const char* kSegmentsMime = "application/x-vidmorphtodvd-segments";
// The chapter editor never places a mark closer to the start than this.
constexpr int kMinChapterSeconds = 15;

// Sorts and drops repeats, e.g. {3, 1, 3, 0} becomes {0, 1, 3}; the move and removal code relies
// on this order for binary_search and for deleting from the back.
void SortUnique(std::vector<int>& values) {
    std::sort(values.begin(), values.end());
    values.erase(std::unique(values.begin(), values.end()), values.end());
}

}  // namespace

// One tree row. Each QModelIndex of this model carries its Node as internal pointer; row must
// equal the node's position in its parent's children, because IndexOf, ChildKind and
// DesiredChildCount read it. The parent owns its children; parent is a plain back pointer.
struct TProjectTreeModel::Node {
    ENodeKind kind = ENodeKind::Menu;
    Node* parent = nullptr;
    int row = 0;
    std::vector<std::unique_ptr<Node>> children;

    // Restores row after children were inserted, erased or moved in the middle, where every later
    // sibling shifts by one.
    void Renumber() {
        for (size_t i = 0; i < children.size(); ++i)
            children[i]->row = static_cast<int>(i);
    }
};

// The model keeps references to the segment collection and the menu storage, so both must outlive
// it. The root node stands for the invisible top; it is recognised by comparing with root_, never
// by its kind.
TProjectTreeModel::TProjectTreeModel(TVideo_segments_collection& segments, TMenuStorage& menu,
                                     QObject* parent)
    : QAbstractItemModel(parent),
      segments_(segments),
      menu_(menu),
      texts_(ProjectTreeEnglish()),
      root_(std::make_unique<Node>()) {
    texts_.Loaded();
    // Builds every node from the project's present counts, so the view has its rows from the first
    // paint.
    Refresh();
}

// Defined here rather than in the header because Node is only complete in this file, and
// destroying the unique_ptr root needs its full type.
TProjectTreeModel::~TProjectTreeModel() = default;

// ---- node structure -------------------------------------------------------

TProjectTreeModel::Node* TProjectTreeModel::NodeOf(const QModelIndex& index) const {
    // An invalid index, or one from another model, means the root, so top-level rows and foreign
    // indexes never reach the pointer cast.
    if (!index.isValid() || index.model() != this)
        return root_.get();
    return static_cast<Node*>(index.internalPointer());
}

QModelIndex TProjectTreeModel::IndexOf(const Node* node) const {
    // The root has no index of its own: Qt's invalid index stands for it.
    if (node == nullptr || node == root_.get())
        return {};
    return createIndex(node->row, 0, const_cast<Node*>(node));
}

// Decides a new node's kind from its parent and its row. Under the root row 0 is the menu and each
// later row a segment; under a segment row SC_MENU_TEXT is the menu text and the others are
// categories, whose own children follow from the category's row, e.g. a child of the SC_AUDIO row
// is an audio stream.
ENodeKind TProjectTreeModel::ChildKind(const Node* parent, int row) const {
    if (parent == root_.get())
        return row == 0 ? ENodeKind::Menu : ENodeKind::Segment;
    switch (parent->kind) {
        case ENodeKind::Menu:
            return ENodeKind::MenuChild;
        case ENodeKind::Segment:
            return row == SC_MENU_TEXT ? ENodeKind::MenuText : ENodeKind::SegmentChild;
        case ENodeKind::SegmentChild:
            // The category row decides what its children are.
            switch (parent->row) {
                case SC_AUDIO:
                    return ENodeKind::AudioStream;
                case SC_SUBTITLES:
                    return ENodeKind::SubtitleGroup;
                case SC_CHAPTERS:
                    return ENodeKind::Chapter;
                default:
                    return ENodeKind::Detail;
            }
        case ENodeKind::SubtitleGroup:
            return ENodeKind::SubtitleStream;
        default:
            return ENodeKind::Detail;
    }
}

// Climbs to the top-level row; row 0 is the menu, so top row 3 means segments_[2], and anything
// under the menu gives -1 and so null.
TVideoSegmentstorage* TProjectTreeModel::SegmentOf(const QModelIndex& index) const {
    const QModelIndex root = RootOf(index);
    if (!root.isValid() || root.model() != this)
        return nullptr;
    const int segment = root.row() - 1;
    // A row past the collection's end occurs after segments were deleted outside this model and
    // before Refresh.
    if (segment < 0 || segment >= segments_.Count())
        return nullptr;
    return &segments_[segment];
}

// Walks up until the next parent would be the root.
QModelIndex TProjectTreeModel::RootOf(const QModelIndex& index) {
    QModelIndex root = index;
    while (root.isValid() && root.parent().isValid())
        root = root.parent();
    return root;
}

ENodeKind TProjectTreeModel::Kind(const QModelIndex& index) const {
    return NodeOf(index)->kind;
}

// How many children a node should have by the project's current data. The root wants none when
// there are no segments, so the menu row goes too; otherwise one per segment plus the menu, e.g. 3
// segments give 4 rows.
int TProjectTreeModel::DesiredChildCount(const Node* node) const {
    if (node == root_.get())
        return segments_.Empty() ? 0 : segments_.Count() + 1;
    if (node->kind == ENodeKind::Menu)
        return kMenuChildCount;
    // Below the menu, a node whose segment is gone wants no children, so Sync prunes it.
    const TVideoSegmentstorage* segment = SegmentOf(IndexOf(node));
    if (segment == nullptr)
        return 0;
    switch (node->kind) {
        case ENodeKind::Segment:
            return kSegmentChildCount;
        case ENodeKind::SegmentChild:
            switch (node->row) {
                case SC_AUDIO:
                    return segment->AudioStreamCount();
                case SC_SUBTITLES:
                    // One group for the segment's own subtitle streams, then one per external
                    // file: 2 files give 3 groups.
                    return 1 + segment->External_Subts().Count();
                case SC_CHAPTERS:
                    return segment->Chapters().Count();
                case SC_DETAILS:
                    // Fixed header lines first, then one line per source stream; StreamOf uses the
                    // same offset.
                    return kDetailHeaderLines + segment->Streams().Count();
                default:
                    return 0;
            }
        case ENodeKind::SubtitleGroup:
            // Group 0 holds the internal streams; group k holds the streams of external file k -
            // 1.
            if (node->row == 0)
                return segment->SubtitleStreamCount();
            if (node->row - 1 < segment->External_Subts().Count())
                return segment->External_Subts()[node->row - 1].Streams().Count();
            return 0;
        default:
            return 0;
    }
}

// Adds or removes rows only at the end of each child list, wrapped in Qt's begin/end calls, so
// rows that stay keep their expansion and selection; with 5 children and 3 wanted, rows 3 and 4
// go. A kept row's kind is never re-evaluated.
void TProjectTreeModel::Sync(Node* node, const QModelIndex& index) {
    const int have = static_cast<int>(node->children.size());
    const int want = DesiredChildCount(node);
    if (want < have) {
        beginRemoveRows(index, want, have - 1);
        // Shrinking destroys the removed nodes and their whole subtrees.
        node->children.resize(static_cast<size_t>(want));
        endRemoveRows();
    } else if (want > have) {
        beginInsertRows(index, have, want - 1);
        for (int row = have; row < want; ++row) {
            auto child = std::make_unique<Node>();
            // The kind is fixed here at creation and never changed later.
            child->kind = ChildKind(node, row);
            child->parent = node;
            child->row = row;
            node->children.push_back(std::move(child));
        }
        endInsertRows();
    }
    // Recurses even when the count did not change, as a segment's streams, chapters or subtitle
    // files may have changed on their own.
    for (auto& child : node->children)
        Sync(child.get(), IndexOf(child.get()));
}

// Emits one dataChanged per parent covering all its children, for every role, then recurses; the
// root has no index, so only its children are reported.
void TProjectTreeModel::EmitChanged(Node* node, const QModelIndex& index) {
    if (node->children.empty())
        return;
    emit dataChanged(this->index(0, 0, index),
                     this->index(static_cast<int>(node->children.size()) - 1, 0, index));
    for (auto& child : node->children)
        EmitChanged(child.get(), IndexOf(child.get()));
}

void TProjectTreeModel::Refresh() {
    // Structure first: EmitChanged builds indexes from the nodes, which must already match the
    // project.
    Sync(root_.get(), {});
    EmitChanged(root_.get(), {});
}

// Repaints everything, since flags, editability and the segment pictures all depend on
// converting_.
void TProjectTreeModel::SetConverting(bool on) {
    if (converting_ == on)
        return;
    converting_ = on;
    EmitChanged(root_.get(), {});
}

void TProjectTreeModel::SetConvertingTitleset(int titleset) {
    if (titleset < 0) {
        titlesets_done_ = titlesets_seen_ = 0;
    } else if (titleset == 0) {
        // The menus are made after the titles: every title seen is done.
        titlesets_done_ = titlesets_seen_;
    } else {
        // Reaching title k means titles before it are done, e.g. reports 1, 2, 3 leave done 2 and
        // seen 3, and a later 0 makes done 3; max keeps both counters from moving back on an
        // earlier number.
        titlesets_done_ = std::max(titlesets_done_, titleset - 1);
        titlesets_seen_ = std::max(titlesets_seen_, titleset);
    }
    // The values 0 and -1 match no segment row, as those start at 1, so no segment then shows the
    // in-progress picture.
    converting_titleset_ = titleset;
    // Only segment rows change picture, and only their decoration is reported; a row count above 1
    // means at least one segment exists.
    if (rowCount() > 1)
        emit dataChanged(index(1, 0), index(rowCount() - 1, 0), {Qt::DecorationRole});
}

ETreeImage TProjectTreeModel::Image(const QModelIndex& index) const {
    if (!index.isValid())
        return ETreeImage::None;
    const Node* node = NodeOf(index);
    switch (node->kind) {
        case ENodeKind::Menu:
            return ETreeImage::Menu;
        case ENodeKind::Segment:
            if (converting_) {
                // Rows and titlesets coincide: row 2 is segment 1 and titleset 2. With title 3 in
                // progress and 2 done, row 2 shows Converted and row 3 Converting.
                const int titleset = node->row;  // segment k is titleset k + 1
                if (titleset == converting_titleset_)
                    return ETreeImage::Converting;
                if (titleset <= titlesets_done_)
                    return ETreeImage::Converted;
            }
            // Outside a conversion, and for titles not reached yet, the plain segment picture.
            return ETreeImage::Segment;
        case ENodeKind::MenuText:
            return ETreeImage::MenuText;
        case ENodeKind::SegmentChild:
            switch (node->row) {
                case SC_AUDIO:
                    return ETreeImage::Audio;
                case SC_SUBTITLES:
                    return ETreeImage::Subtitles;
                case SC_CHAPTERS:
                    return ETreeImage::Chapters;
                case SC_DETAILS:
                    return ETreeImage::Details;
                default:
                    return ETreeImage::None;
            }
        case ENodeKind::MenuChild:
            if (node->row == MC_BACKGROUND)
                return ETreeImage::Background;
            if (node->row == MC_TITLE_FONT || node->row == MC_ITEMS_FONT)
                return ETreeImage::Font;
            return ETreeImage::None;
        default:
            return ETreeImage::None;
    }
}

// ---- reordering -----------------------------------------------------------

void TProjectTreeModel::MoveSegments(std::vector<int> moved, int target, bool after) {
    // Positions outside the collection are dropped before anything else, then the rest are sorted,
    // so the moved segments keep their present relative order.
    const int count = segments_.Count();
    std::erase_if(moved, [count](int s) { return s < 0 || s >= count; });
    SortUnique(moved);
    // A target that is itself among the moved segments leaves the order as it is.
    if (moved.empty() || std::find(moved.begin(), moved.end(), target) != moved.end())
        return;
    // The wanted order, as the segments' present positions.
    std::vector<int> others;
    for (int s = 0; s < count; ++s)
        if (!std::binary_search(moved.begin(), moved.end(), s))
            others.push_back(s);
    // A target of -1, or one not among the others, puts the insertion point at the end; with after
    // it moves past the target.
    auto at = target < 0 ? others.end() : std::find(others.begin(), others.end(), target);
    if (at != others.end() && after)
        ++at;
    // Wanted order: the others before the insertion point, the moved ones, then the rest. With 5
    // segments, moved {0, 3} and target 4 before: others {1, 2, 4}, wanted {1, 2, 0, 3, 4}.
    std::vector<int> wanted(others.begin(), at);
    wanted.insert(wanted.end(), moved.begin(), moved.end());
    wanted.insert(wanted.end(), at, others.end());

    // current[i] is the original position of the segment now in slot i; it is updated with each
    // step so the search finds segments where they now are.
    std::vector<int> current(static_cast<size_t>(count));
    for (int s = 0; s < count; ++s)
        current[static_cast<size_t>(s)] = s;
    // Fills slot i with its wanted segment, taken from j at or after i because slots before i are
    // final. For wanted {1, 2, 0, 3, 4}: i 0 takes j 1, i 1 takes j 2, the rest are already in
    // place.
    for (int i = 0; i < count; ++i) {
        const int j = static_cast<int>(
            std::find(current.begin() + i, current.end(), wanted[static_cast<size_t>(i)]) -
            current.begin());
        if (j == i)
            continue;
        // Rows are one past the segments: the menu node comes first.
        beginMoveRows({}, j + 1, j + 1, {}, i + 1);
        // The collection, the node list and current change in the same step, so all three agree
        // before endMoveRows.
        segments_.Move(j, i);
        auto& nodes = root_->children;
        auto node = std::move(nodes[static_cast<size_t>(j + 1)]);
        nodes.erase(nodes.begin() + j + 1);
        nodes.insert(nodes.begin() + i + 1, std::move(node));
        // Every row between the two positions shifted by one.
        root_->Renumber();
        const int id = current[static_cast<size_t>(j)];
        current.erase(current.begin() + j);
        current.insert(current.begin() + i, id);
        endMoveRows();
    }
    // Each segment row's picture depends on its row number, so all rows are repainted after the
    // reorder.
    EmitChanged(root_.get(), {});
}

void TProjectTreeModel::RemoveSegments(std::vector<int> removed) {
    // Deleting from the highest position down keeps the lower positions still to be deleted valid:
    // {1, 3} deletes 3, then 1. Out-of-range positions are skipped.
    SortUnique(removed);
    for (auto it = removed.rbegin(); it != removed.rend(); ++it) {
        const int s = *it;
        if (s < 0 || s >= segments_.Count())
            continue;
        // The segment's row is one past its position because the menu row comes first.
        beginRemoveRows({}, s + 1, s + 1);
        segments_.Delete(s);
        root_->children.erase(root_->children.begin() + s + 1);
        root_->Renumber();
        endRemoveRows();
    }
    // Brings the rest in line, e.g. after the last segment is gone the root wants no rows, so the
    // menu row is removed as well.
    Refresh();
}

// ---- model interface ------------------------------------------------------

QModelIndex TProjectTreeModel::index(int row, int column, const QModelIndex& parent) const {
    // Returns an invalid index for any other column or a row past the node's children.
    const Node* node = NodeOf(parent);
    if (column != 0 || row < 0 || row >= static_cast<int>(node->children.size()))
        return {};
    return createIndex(row, 0, node->children[static_cast<size_t>(row)].get());
}

// A top-level row's parent is the root, which IndexOf turns into an invalid index.
QModelIndex TProjectTreeModel::parent(const QModelIndex& child) const {
    if (!child.isValid())
        return {};
    return IndexOf(NodeOf(child)->parent);
}

int TProjectTreeModel::rowCount(const QModelIndex& parent) const {
    // Only column 0 has children.
    if (parent.column() > 0)
        return 0;
    return static_cast<int>(NodeOf(parent)->children.size());
}

int TProjectTreeModel::columnCount(const QModelIndex&) const {
    return 1;
}

// The external subtitle file a subtitle stream node lists: its group row k from 1 on is file k -
// 1; group 0, other kinds, or a file past the end give null.
TExternal_Subt* TProjectTreeModel::ExternalFileOf(const Node* node) const {
    TVideoSegmentstorage* segment = SegmentOf(IndexOf(node));
    if (segment == nullptr || node->kind != ENodeKind::SubtitleStream || node->parent->row < 1)
        return nullptr;
    const int file = node->parent->row - 1;
    return file < segment->External_Subts().Count() ? &segment->External_Subts()[file] : nullptr;
}

// Resolves the project stream of a node. Detail line kDetailHeaderLines + 2 maps to Streams()[2],
// header lines to null; subtitle streams only resolve in group 0, since external ones are reached
// through ExternalStreamOf.
Tsegment_stream* TProjectTreeModel::StreamOf(const QModelIndex& index) const {
    const Node* node = NodeOf(index);
    TVideoSegmentstorage* segment = SegmentOf(index);
    if (segment == nullptr)
        return nullptr;
    switch (node->kind) {
        case ENodeKind::AudioStream:
            return segment->GetAudioStream(node->row);
        case ENodeKind::Detail:
            if (node->row >= kDetailHeaderLines &&
                node->row - kDetailHeaderLines < segment->Streams().Count())
                return &segment->Streams()[node->row - kDetailHeaderLines];
            return nullptr;
        case ENodeKind::SubtitleStream:
            return node->parent->row == 0 ? segment->GetSubtitleStream(node->row) : nullptr;
        default:
            return nullptr;
    }
}

// The node's row picks the stream within its external file; a row past that file's streams gives
// null.
TExternal_Subt_Stream* TProjectTreeModel::ExternalStreamOf(const QModelIndex& index) const {
    const Node* node = NodeOf(index);
    TExternal_Subt* file = ExternalFileOf(node);
    if (file == nullptr || node->row >= file->Streams().Count())
        return nullptr;
    return &file->Streams()[node->row];
}

// Menu rows are built from the menu storage alone; every other kind needs its segment, and returns
// no text when the segment is gone before Refresh prunes it.
QVariant TProjectTreeModel::DisplayText(const Node* node) const {
    std::string text;
    const QModelIndex index = IndexOf(node);
    const TVideoSegmentstorage* segment = SegmentOf(index);
    switch (node->kind) {
        case ENodeKind::Menu:
            text = MenuRootText(texts_, menu_);
            break;
        case ENodeKind::MenuChild:
            text = MenuChildText(texts_, menu_, node->row);
            break;
        default:
            if (segment == nullptr)
                return {};
            switch (node->kind) {
                case ENodeKind::Segment:
                    text = SegmentRootText(texts_, *segment);
                    break;
                case ENodeKind::SegmentChild:
                case ENodeKind::MenuText:
                    text = SegmentChildText(texts_, *segment, node->row);
                    break;
                case ENodeKind::AudioStream:
                    // A stream that does not resolve leaves the text empty.
                    if (const Tsegment_stream* stream = StreamOf(index))
                        text = AudioStreamText(texts_, *stream);
                    break;
                case ENodeKind::SubtitleGroup:
                    text = SubtitleGroupText(texts_, *segment, node->row);
                    break;
                case ENodeKind::SubtitleStream:
                    text = SubtitleStreamText(texts_, *segment, node->parent->row, node->row);
                    break;
                case ENodeKind::Chapter:
                    text = ChapterText(texts_, *segment, node->row);
                    break;
                case ENodeKind::Detail:
                    text = SourceDetailText(texts_, *segment, node->row);
                    break;
                default:
                    break;
            }
    }
    return QString::fromStdString(text);
}

// Only the three menu switch rows and audio and subtitle stream rows have a check box; a stream is
// checked when it is not discarded. No value means no check box, which flags relies on.
QVariant TProjectTreeModel::CheckState(const Node* node) const {
    bool checked = false;
    const QModelIndex index = IndexOf(node);
    switch (node->kind) {
        case ENodeKind::MenuChild:
            if (node->row == MC_AUTO_PLAY)
                checked = menu_.auto_play();
            else if (node->row == MC_LOOP)
                checked = menu_.loop_playback();
            else if (node->row == MC_SEQUENTIAL)
                checked = menu_.sequential_play();
            else
                return {};
            break;
        case ENodeKind::AudioStream:
        case ENodeKind::SubtitleStream:
            // Internal subtitle streams resolve through StreamOf, external ones fall through to
            // ExternalStreamOf.
            if (const Tsegment_stream* stream = StreamOf(index))
                checked = !stream->discard();
            else if (const TExternal_Subt_Stream* external = ExternalStreamOf(index))
                checked = !external->Discard();
            else
                return {};
            break;
        default:
            return {};
    }
    return checked ? Qt::Checked : Qt::Unchecked;
}

// Writes a check back to the project; detail lines also resolve to a stream but are excluded, so
// only audio and subtitle streams and the three menu switches accept it.
bool TProjectTreeModel::SetChecked(const Node* node, bool checked) {
    const QModelIndex index = IndexOf(node);
    if (node->kind == ENodeKind::MenuChild) {
        if (node->row == MC_AUTO_PLAY)
            menu_.SetAuto_play(checked);
        else if (node->row == MC_LOOP)
            menu_.SetLoop_playback(checked);
        else if (node->row == MC_SEQUENTIAL)
            menu_.SetSequential_play(checked);
        else
            return false;
    } else if (Tsegment_stream* stream = StreamOf(index);
               stream && node->kind != ENodeKind::Detail) {
        stream->SetDiscard(!checked);
    } else if (TExternal_Subt_Stream* external = ExternalStreamOf(index)) {
        external->SetDiscard(!checked);
    } else {
        return false;
    }
    // Only the checked row itself is reported.
    emit dataChanged(index, index);
    return true;
}

// No row is editable during a conversion.
bool TProjectTreeModel::Editable(const QModelIndex& index) const {
    if (converting_ || !index.isValid())
        return false;
    const Node* node = NodeOf(index);
    switch (node->kind) {
        case ENodeKind::Segment:
        case ENodeKind::MenuText:
            // Their text only matters on a menu.
            return menu_.present();
        case ENodeKind::MenuChild:
            // Of the menu's rows only the title is edited in place.
            return node->row == MC_TITLE;
        case ENodeKind::AudioStream:
        case ENodeKind::Chapter:
            return true;
        case ENodeKind::Detail:
            // Header lines have no stream and so no editor.
            return StreamOf(index) != nullptr;
        case ENodeKind::SubtitleStream: {
            const TExternal_Subt* file = ExternalFileOf(node);
            // Only subtitle streams of external files in SFF_SRT or SFF_SSA format can be edited.
            return file && (file->Format() == SFF_SRT || file->Format() == SFF_SSA);
        }
        default:
            return false;
    }
}

// The value an editor starts from. A chapter's start is stored in milliseconds and shown in whole
// seconds raised to at least 15: a mark at 4500 ms shows 15.
QVariant TProjectTreeModel::EditValue(const Node* node) const {
    const QModelIndex index = IndexOf(node);
    TVideoSegmentstorage* segment = SegmentOf(index);
    switch (node->kind) {
        case ENodeKind::MenuChild:
            return QString::fromStdString(menu_.title());
        case ENodeKind::Segment:
        case ENodeKind::MenuText:
            // The segment row and its menu-text row both edit the segment's friendly name.
            return segment ? QString::fromStdString(segment->friendly_name()) : QVariant();
        case ENodeKind::AudioStream:
            if (const Tsegment_stream* stream = StreamOf(index))
                return QString::fromStdString(stream->language());
            return {};
        case ENodeKind::Chapter:
            if (segment && node->row < segment->Chapters().Count())
                return static_cast<int>(std::max<int64_t>(
                    kMinChapterSeconds, segment->Chapters()[node->row].start() / 1000));
            return {};
        case ENodeKind::Detail:
            if (const Tsegment_stream* stream = StreamOf(index))
                return StreamOffsetMs(*stream);
            return {};
        case ENodeKind::SubtitleStream:
            if (const TExternal_Subt_Stream* stream = ExternalStreamOf(index))
                return QStringList{QString::fromStdString(stream->language()),
                                   QString::fromStdString(stream->Style())};
            return {};
        default:
            return {};
    }
}

// Reached only through setData after Editable passed, so segment is present for the kinds that
// dereference it.
bool TProjectTreeModel::SetEditValue(const QModelIndex& index, const Node* node,
                                     const QVariant& value) {
    TVideoSegmentstorage* segment = SegmentOf(index);
    switch (node->kind) {
        case ENodeKind::MenuChild:
            menu_.SetTitle(value.toString().toStdString());
            // MenuRootText is built from the menu storage, so the menu row is repainted along with
            // the edited title row.
            emit dataChanged(IndexOf(root_->children.front().get()),
                             IndexOf(root_->children.front().get()));
            break;
        case ENodeKind::Segment:
        case ENodeKind::MenuText: {
            // The name shows on both the segment row and its menu-text row, so both are reported.
            segment->SetFriendly_name(value.toString().toStdString());
            const QModelIndex root = RootOf(index);
            const QModelIndex menu_text = this->index(SC_MENU_TEXT, 0, root);
            emit dataChanged(root, root);
            emit dataChanged(menu_text, menu_text);
            break;
        }
        case ENodeKind::AudioStream: {
            const std::string code = value.toString().toStdString();
            Tsegment_stream* stream = StreamOf(index);
            // An empty language code is refused and the old one kept.
            if (stream == nullptr || code.empty())
                return false;
            stream->SetLanguage(code);
            break;
        }
        case ENodeKind::Chapter: {
            const int seconds = value.toInt();
            const std::optional<int64_t> latest = LatestChapterSeconds(*segment);
            // Seconds below 15 are refused, as are any beyond LatestChapterSeconds when it gives a
            // limit: 10 is refused.
            if (seconds < kMinChapterSeconds || (latest && seconds > *latest) ||
                node->row >= segment->Chapters().Count())
                return false;
            // Seconds back to the stored milliseconds.
            segment->Chapters().SetChapterStart(node->row, int64_t{seconds} * 1000);
            // The marks are sorted again: every chapter line may have changed.
            const QModelIndex chapters = index.parent();
            emit dataChanged(this->index(0, 0, chapters),
                             this->index(rowCount(chapters) - 1, 0, chapters));
            return true;
        }
        case ENodeKind::Detail: {
            Tsegment_stream* stream = StreamOf(index);
            if (stream == nullptr)
                return false;
            SetStreamOffsetMs(*stream, value.toInt());
            break;
        }
        case ENodeKind::SubtitleStream: {
            TExternal_Subt_Stream* stream = ExternalStreamOf(index);
            const QStringList values = value.toStringList();
            if (stream == nullptr || values.size() != 2)
                return false;
            // An empty language keeps the old one; the style is always written, even when empty.
            // The group row is repainted too, as its text is built from the segment.
            if (!values[0].isEmpty())
                stream->SetLanguage(values[0].toStdString());
            stream->SetStyle(values[1].toStdString());
            emit dataChanged(index.parent(), index.parent());
            break;
        }
        default:
            return false;
    }
    // The edited row itself is repainted.
    emit dataChanged(index, index);
    return true;
}

QVariant TProjectTreeModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid())
        return {};
    const Node* node = NodeOf(index);
    switch (role) {
        case Qt::DisplayRole:
            return DisplayText(node);
        case Qt::EditRole:
            return EditValue(node);
        case Qt::CheckStateRole:
            return CheckState(node);
        case Qt::DecorationRole: {
            const ETreeImage image = Image(index);
            // No picture gives no decoration rather than a null icon.
            return image == ETreeImage::None ? QVariant() : QVariant(TreeIcon(image));
        }
        case kKindRole:
            return static_cast<int>(node->kind);
        default:
            return {};
    }
}

bool TProjectTreeModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    // Nothing changes during a conversion.
    if (!index.isValid() || converting_)
        return false;
    const Node* node = NodeOf(index);
    if (role == Qt::CheckStateRole)
        return SetChecked(node, value.toInt() == Qt::Checked);
    if (role == Qt::EditRole && Editable(index))
        return SetEditValue(index, node, value);
    return false;
}

Qt::ItemFlags TProjectTreeModel::flags(const QModelIndex& index) const {
    // The empty area below the rows takes drops, which land past the last segment, except during a
    // conversion.
    if (!index.isValid())
        return converting_ ? Qt::NoItemFlags : Qt::ItemIsDropEnabled;
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    // During a conversion rows can still be selected, but not dropped on, dragged, checked or
    // edited.
    if (converting_)
        return flags;
    flags |= Qt::ItemIsDropEnabled;
    const Node* node = NodeOf(index);
    // Only segment rows can be dragged.
    if (node->kind == ENodeKind::Segment)
        flags |= Qt::ItemIsDragEnabled;
    if (CheckState(node).isValid())
        flags |= Qt::ItemIsUserCheckable;
    if (Editable(index))
        flags |= Qt::ItemIsEditable;
    return flags;
}

// ---- drag and drop --------------------------------------------------------

Qt::DropActions TProjectTreeModel::supportedDropActions() const {
    return Qt::MoveAction;
}
Qt::DropActions TProjectTreeModel::supportedDragActions() const {
    return Qt::MoveAction;
}

QStringList TProjectTreeModel::mimeTypes() const {
    return {kSegmentsMime};
}

// Writes the position of each dragged segment row, one less than its row, and skips other rows:
// rows 2 and 4 give 1 and 3. Qt's drag code takes ownership of the returned object.
QMimeData* TProjectTreeModel::mimeData(const QModelIndexList& indexes) const {
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    for (const QModelIndex& index : indexes)
        if (Kind(index) == ENodeKind::Segment)
            out << index.row() - 1;
    auto* data = new QMimeData;
    data->setData(kSegmentsMime, bytes);
    return data;
}

// Reads positions until the data ends or the stream reports an error, keeping those read before
// it; they are not range-checked here, as MoveSegments drops bad ones.
std::vector<int> TProjectTreeModel::DraggedSegments(const QMimeData* data) {
    std::vector<int> segments;
    if (data == nullptr || !data->hasFormat(kSegmentsMime))
        return segments;
    QDataStream in(data->data(kSegmentsMime));
    while (!in.atEnd()) {
        int segment = -1;
        in >> segment;
        if (in.status() != QDataStream::Ok)
            break;
        segments.push_back(segment);
    }
    return segments;
}

bool TProjectTreeModel::canDropMimeData(const QMimeData* data, Qt::DropAction action, int, int,
                                        const QModelIndex&) const {
    // Any drop spot is accepted as long as it is a move of at least one segment and no conversion
    // runs.
    return !converting_ && action == Qt::MoveAction && !DraggedSegments(data).empty();
}

// Turns Qt's drop spot into a target segment and a side for MoveSegments.
bool TProjectTreeModel::dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int,
                                     const QModelIndex& parent) {
    if (!canDropMimeData(data, action, row, 0, parent))
        return false;
    std::vector<int> moved = DraggedSegments(data);
    SortUnique(moved);
    int target = -1;  // past the end
    bool after = true;
    if (!parent.isValid()) {
        // Between root nodes: above the node at row.
        if (row >= 1 && row < rowCount()) {
            target = row - 1;
            after = false;
        } else if (row == 0) {
            target = 0;  // the menu node stays first
            after = false;
        }
    } else {
        const QModelIndex root = RootOf(parent);
        // A drop anywhere in the menu's subtree goes before the first segment.
        if (root.row() == 0) {
            target = 0;  // the menu node stays first
            after = false;
        } else {
            target = root.row() - 1;
            // On the root node itself it goes above; on or between its children below.
            after = parent != root || row >= 0;
        }
    }
    // When the first dragged segment comes before the target, the drop lands below the target:
    // dragging segment 0 before segment 2 of four gives 1, 2, 0, 3.
    if (target >= 0 && !moved.empty() && moved.front() < target)
        after = true;
    MoveSegments(std::move(moved), target, after);
    return true;
}

}  // namespace arv::app
