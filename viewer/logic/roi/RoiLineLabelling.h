#pragma once
// Connected regions of a boolean field, for the spot search of the line
// profile. A set cell joins the set cells left of it, above-left and above
// it, so regions connect horizontally, vertically and along the falling
// diagonal; cells touching only at a rising-diagonal corner stay apart.

#include <cstdint>
#include <vector>

namespace ostrel {

class ConnectedComponentLabelling {
public:
    ConnectedComponentLabelling() = default;

    // field: width x height cells, row by row (cell y * width + x). labels is
    // resized to width x height: 0 for an unset cell, for a set cell the label
    // of its region (positive, equal within a region, different between
    // regions, neither consecutive nor ordered). Every call starts afresh.
    void label(const std::vector<bool>& field, std::vector<int>& labels, int width, int height);

private:
    int _root(int label) const;
    void _merge(int kept, int other);

    // Per provisional label: the label it was merged into (0: a root) and,
    // for a root, the number of provisional labels in its set.
    std::vector<int> _parents;
    std::vector<int> _sizes;
    int _width = 0;
    int _height = 0;
    int _lastLabel = 0;
};

}  // namespace ostrel
