#pragma once
// A project as a tree of its published properties, in their declared order:
// what the project file stores and restores. A scalar property is a node with
// a value; an object property (a font, a style list, a collection) is a node
// whose children are its properties or, for a list, one node per item.

#include <string>
#include <vector>

#include "app/menu_storage.h"
#include "app/project_model.h"
#include "core/property_descriptor.h"

namespace arv {

struct TPropertyNode {
    std::string Name;
    TPropertyValue Value;
    std::vector<TPropertyNode> Children;

    const TPropertyNode* Find(std::string_view name) const;
};

// Item nodes of a list are named like this.
inline constexpr std::string_view kItemNodeName = "item";

TPropertyNode SaveProject(const TVideo_segments_collection& segments, const TMenuStorage& menu);
// Restores into the (cleared) segments and the menu; properties that are
// missing keep their new values, values of the wrong kind are ignored. Chapters
// are sorted once read.
void LoadProject(const TPropertyNode& root, TVideo_segments_collection& segments,
                 TMenuStorage& menu);

// A 32-bit float as text that reads back to the same value.
std::string FloatToText(float v);
float TextToFloat(const std::string& text);

}  // namespace arv
