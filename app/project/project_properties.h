#pragma once
// A project as a tree of its published properties, in their declared order:
// what the project file stores and restores, one node per element. A scalar
// property is a node with its value as text; an object property (a font) is a
// node whose children are its properties; a list is a node with a "Count"
// child, one child per item ("Item0", "Item1"...) and then the list's own
// properties; a set has one child per member holding "TRUE" or "FALSE".

#include <string>
#include <vector>

#include "platform/exception.h"

#include "app/project/menu_storage.h"
#include "app/project/project_model.h"
#include "core/property_descriptor.h"

namespace arv {

struct TPropertyNode {
    std::string Name;
    std::string Text;
    std::vector<TPropertyNode> Children;

    const TPropertyNode* Find(std::string_view name) const;
};

// A list whose "Count" is not a number, exceeds the nodes present or names
// an item that is missing: the tree does not describe a project.
class EProjectTreeError : public Exception {
  public:
    using Exception::Exception;
};

// Item nodes of a list are named like this, followed by the item's index.
inline constexpr std::string_view kItemNodeName = "Item";
inline constexpr std::string_view kCountNodeName = "Count";
inline constexpr std::string_view kMenuNodeName = "menu";
inline constexpr std::string_view kSegmentsNodeName = "segments";

// The nodes "menu" and "segments" below a root named rootName.
TPropertyNode SaveProject(const TVideo_segments_collection& segments, const TMenuStorage& menu,
                          std::string rootName = "Project");
// Restores into the (cleared) segments and the menu; properties that are
// missing keep their new values, values that don't read in the property's kind
// and unknown properties are ignored. Chapters are sorted once read. Throws
// EProjectTreeError for a list that is not whole (the objects are then partly
// loaded: check a tree on scratch objects first).
void LoadProject(const TPropertyNode& root, TVideo_segments_collection& segments,
                 TMenuStorage& menu);

}  // namespace arv
