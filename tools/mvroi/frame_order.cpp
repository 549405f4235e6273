// SPDX-License-Identifier: Apache-2.0
#include "frame_order.h"

#include <map>

namespace mvroi {

namespace {

// Index of each frame's parent in the listing, -1 for the image.
bool resolveParents(const JsonReader& r, const std::vector<ListedFrame>& listed, std::vector<int>* parentOf) {
    // All names are gathered before any parent is looked up, so a frame may name a parent listed
    // after it.
    std::map<std::string, size_t> byName;
    for (size_t k = 0; k < listed.size(); ++k) {
        // emplace leaves an existing entry alone, so on a duplicate the iterator still points to
        // the first frame of that name.
        auto [it, fresh] = byName.emplace(listed[k].entry.name, k);
        if (!fresh)
            return r.fail(childPointer(listed[k].entry.pointer, "name"),
                          "duplicate frame name \"" + listed[k].entry.name + "\" (first at " +
                              listed[it->second].entry.pointer + ")");
    }
    parentOf->assign(listed.size(), -1);
    for (size_t k = 0; k < listed.size(); ++k) {
        if (listed[k].parentName == IMAGE_FRAME) continue;
        auto it = byName.find(listed[k].parentName);
        if (it == byName.end())
            return r.fail(listed[k].parentPointer, "unknown frame \"" + listed[k].parentName + "\"");
        (*parentOf)[k] = static_cast<int>(it->second);
    }
    return true;
}

// Walks each chain up to the image; coming back to the start is a cycle.
bool refuseCycles(const JsonReader& r, const std::vector<ListedFrame>& listed, const std::vector<int>& parentOf) {
    for (size_t k = 0; k < listed.size(); ++k) {
        std::string chain = listed[k].entry.name;
        int at = parentOf[k];
        for (size_t steps = 0; at >= 0; ++steps) {
            chain += " -> " + listed[static_cast<size_t>(at)].entry.name;
            // A chain can run into a cycle that doesn't contain its start, as A -> B -> C -> B
            // does from A. The step bound ends that walk, and a chain without a cycle is too short
            // to reach it.
            if (static_cast<size_t>(at) == k || steps > listed.size())
                return r.fail(listed[k].parentPointer, "frame cycle: " + chain);
            at = parentOf[static_cast<size_t>(at)];
        }
    }
    return true;
}

} // namespace

// Puts every parent before its children, whatever the listing order. On failure *out is left as it
// was.
bool orderFrames(const JsonReader& r, const std::vector<ListedFrame>& listed, std::vector<FrameEntry>* out) {
    std::vector<int> parentOf;
    if (!resolveParents(r, listed, &parentOf) || !refuseCycles(r, listed, parentOf)) return false;
    out->clear();
    std::vector<int> newIndex(listed.size(), -1);
    // Each pass places the frames whose parent already has a place. With no cycles every pass
    // places at least one, so the loop ends; it would spin forever if refuseCycles had not run
    // first. Listed as C (parent B), B (parent A), A, the passes place A, then B, then C.
    while (out->size() < listed.size()) {
        for (size_t k = 0; k < listed.size(); ++k) {
            if (newIndex[k] >= 0) continue;
            int p = parentOf[k];
            if (p >= 0 && newIndex[static_cast<size_t>(p)] < 0) continue;
            newIndex[k] = static_cast<int>(out->size());
            out->push_back(listed[k].entry);
            // Parent indices now refer to positions in *out, not in the listing.
            out->back().parent = p < 0 ? -1 : newIndex[static_cast<size_t>(p)];
        }
    }
    return true;
}

} // namespace mvroi
