#pragma once
// The project as an item model: the menu node first, then one node per
// segment with its audio streams, subtitles, chapters, menu text and source
// details. The project is the truth; the nodes only mirror its counts and are
// brought in line by Refresh, so that changes made elsewhere appear.

#include <QAbstractItemModel>

#include <memory>
#include <vector>

#include "app/forms/project_tree_icons.h"
#include "app/project/menu_storage.h"
#include "app/project/project_model.h"
#include "core/text_storage.h"

namespace arv::app {

enum class ENodeKind {
    Menu,
    MenuChild,
    Segment,
    SegmentChild,
    AudioStream,
    SubtitleGroup,
    SubtitleStream,
    Chapter,
    MenuText,
    Detail,
};

class TProjectTreeModel : public QAbstractItemModel {
  public:
    // Roles beyond Qt's: the node's kind (int of ENodeKind).
    static constexpr int kKindRole = Qt::UserRole + 1;

    TProjectTreeModel(TVideo_segments_collection& segments, TMenuStorage& menu,
                      QObject* parent = nullptr);
    ~TProjectTreeModel() override;

    TVideo_segments_collection& Segments() { return segments_; }
    TMenuStorage& Menu() { return menu_; }
    TTextStorage& Texts() { return texts_; }
    const TTextStorage& Texts() const { return texts_; }

    // Brings the nodes in line with the project's counts and repaints them.
    void Refresh();
    // While converting, nothing can be checked, edited or dragged.
    void SetConverting(bool on);
    bool Converting() const { return converting_; }
    // The titleset the converter works on (1 and on a segment's, 0 the menus,
    // -1 when no conversion runs): the segment nodes show which titles are
    // done and which one is being made.
    void SetConvertingTitleset(int titleset);
    // The picture of a node.
    ETreeImage Image(const QModelIndex& index) const;

    ENodeKind Kind(const QModelIndex& index) const;
    // The segment a node belongs to (its root), or null.
    TVideoSegmentstorage* SegmentOf(const QModelIndex& index) const;
    // The root node of a node.
    static QModelIndex RootOf(const QModelIndex& index);
    QModelIndex SegmentIndex(int segment) const { return index(segment + 1, 0); }
    // The stream a node edits: an audio stream, a source-detail line, an
    // internal subtitle stream; null elsewhere.
    Tsegment_stream* StreamOf(const QModelIndex& index) const;
    TExternal_Subt_Stream* ExternalStreamOf(const QModelIndex& index) const;
    // Whether the node has an in-place editor now.
    bool Editable(const QModelIndex& index) const;

    // Reorders the segments so that those at these positions stand, in their
    // present order, before the segment at target (or after it with after);
    // target -1 with after means past the end. Each step is one Move of the
    // collection, so the nodes (expansion, selection) follow their segments.
    void MoveSegments(std::vector<int> segments, int target, bool after);
    // Deletes these segments and their nodes.
    void RemoveSegments(std::vector<int> segments);

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    Qt::DropActions supportedDropActions() const override;
    Qt::DropActions supportedDragActions() const override;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    bool canDropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                         const QModelIndex& parent) const override;
    bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                      const QModelIndex& parent) override;

    // The segment positions a drag carries (empty when it is not ours).
    static std::vector<int> DraggedSegments(const QMimeData* data);

  private:
    struct Node;

    Node* NodeOf(const QModelIndex& index) const;
    QModelIndex IndexOf(const Node* node) const;
    ENodeKind ChildKind(const Node* parent, int row) const;
    int DesiredChildCount(const Node* node) const;
    void Sync(Node* node, const QModelIndex& index);
    void EmitChanged(Node* node, const QModelIndex& index);
    QVariant DisplayText(const Node* node) const;
    QVariant CheckState(const Node* node) const;
    bool SetChecked(const Node* node, bool checked);
    QVariant EditValue(const Node* node) const;
    bool SetEditValue(const QModelIndex& index, const Node* node, const QVariant& value);
    TExternal_Subt* ExternalFileOf(const Node* node) const;

    TVideo_segments_collection& segments_;
    TMenuStorage& menu_;
    TTextStorage texts_;
    std::unique_ptr<Node> root_;
    bool converting_ = false;
    int converting_titleset_ = -1;
    int titlesets_done_ = 0;  // titles finished in this run
    int titlesets_seen_ = 0;  // the last title started in this run
};

}  // namespace arv::app
