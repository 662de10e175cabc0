#include "RoiLineLabelling.h"

#include <algorithm>
#include <cstddef>
#include <limits>

#include <halvren/YException.h>

namespace ostrel {

int ConnectedComponentLabelling::_root(int label) const {
    // No path shortening: merging by size keeps every chain short.
    while (_parents[std::size_t(label)] != 0) label = _parents[std::size_t(label)];
    return label;
}

// Unites the sets of two provisional labels. The root of the larger set stays
// root; on a tie the root of `kept` (the smallest neighbour label) does.
void ConnectedComponentLabelling::_merge(int kept, int other) {
    const int rootKept = _root(kept);
    const int rootOther = _root(other);
    if (rootKept == rootOther) return;
    int& sizeKept = _sizes[std::size_t(rootKept)];
    int& sizeOther = _sizes[std::size_t(rootOther)];
    if (sizeOther > sizeKept) {
        _parents[std::size_t(rootKept)] = rootOther;
        sizeOther += sizeKept;
    } else {
        _parents[std::size_t(rootOther)] = rootKept;
        sizeKept += sizeOther;
    }
}

void ConnectedComponentLabelling::label(const std::vector<bool>& field, std::vector<int>& labels, int width,
                                        int height) {
    _width = std::max(width, 0);
    _height = std::max(height, 0);
    _lastLabel = 0;
    _parents.assign(1, 0);
    _sizes.assign(1, 1);
    const std::size_t w = std::size_t(_width);
    const std::size_t cells = w * std::size_t(_height);
    if (cells > std::size_t(std::numeric_limits<int>::max()))
        throw halvren::YBadParameterException("A labelling field of " + std::to_string(cells) +
                                              " cells exceeds the limit of " +
                                              std::to_string(std::numeric_limits<int>::max()));
    if (field.size() < cells)
        throw halvren::YBadParameterException("The labelling field holds " + std::to_string(field.size()) +
                                              " cells, fewer than " + std::to_string(cells));
    labels.assign(cells, 0);
    if (cells == 0) return;

    // First pass: provisional labels, equivalences recorded as merges.
    for (std::size_t y = 0; y < std::size_t(_height); ++y) {
        const std::size_t row = y * w;
        for (std::size_t x = 0; x < w; ++x) {
            const std::size_t p = row + x;
            if (!field[p]) continue;
            // The set neighbours' labels, in the order left, upper-left, upper.
            int neighbourLabels[3];
            int count = 0;
            if (x > 0 && field[p - 1]) neighbourLabels[count++] = labels[p - 1];
            if (x > 0 && y > 0 && field[p - w - 1]) neighbourLabels[count++] = labels[p - w - 1];
            if (y > 0 && field[p - w]) neighbourLabels[count++] = labels[p - w];
            if (count == 0) {
                ++_lastLabel;
                _parents.push_back(0);
                _sizes.push_back(1);
                labels[p] = _lastLabel;
                continue;
            }
            const int smallest = *std::min_element(neighbourLabels, neighbourLabels + count);
            for (int i = 0; i < count; ++i)
                if (neighbourLabels[i] != smallest) _merge(smallest, neighbourLabels[i]);
            labels[p] = smallest;
        }
    }
    // Second pass: every set cell takes the root of its set.
    for (std::size_t p = 0; p < cells; ++p)
        if (labels[p] != 0) labels[p] = _root(labels[p]);
}

}  // namespace ostrel
