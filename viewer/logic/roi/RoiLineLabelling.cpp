/*
 * Groups the set cells of a boolean field into connected regions, in two ways that share one
 * neighbourhood: left, upper-left and upper. ConnectedComponentLabelling scans a full bitmap
 * twice, giving provisional labels first and replacing them by their set's root afterwards.
 * RunRegions stores only runs of set cells and joins runs of adjacent rows. Both keep their sets
 * as parent links and hang the smaller set under the larger. RunRegions needs its calls in order:
 * add by increasing row, then connect, then region, which answers 0 until connect has run.
 */
#include "roi/RoiLineLabelling.h"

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
    // Linking a root to itself would make _root loop forever.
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
    // Entry 0 is a placeholder, so label n sits at index n and parent 0 can mark a root.
    _parents.assign(1, 0);
    _sizes.assign(1, 1);
    const std::size_t w = std::size_t(_width);
    const std::size_t cells = w * std::size_t(_height);
    // Each cell creates at most one provisional label, so this limit also keeps _lastLabel within
    // int.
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
            // For the rows 01 and 11, the upper cell gets label 1 and the lower left one, with no
            // set neighbour, label 2. The lower right cell sees 2 and 1, takes 1 and merges 2 into
            // it; the second pass then turns the remaining 2 into 1.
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

RunRegions::RunRegions(std::int64_t rows)
    : _rowStart(std::size_t(std::max<std::int64_t>(rows, 0)) + 1, 0),
      _rows(std::max<std::int64_t>(rows, 0)) {}

// Also records the rows skipped since the last call. If the first run is in row 2, rows 0, 1 and 2
// all start at index 0, which leaves rows 0 and 1 empty.
void RunRegions::_closeRowsUpTo(std::int64_t row) {
    for (; _closedRows <= row && _closedRows <= _rows; ++_closedRows)
        _rowStart[std::size_t(_closedRows)] = _runs.size();
}

void RunRegions::add(std::int64_t y, std::int64_t x0, std::int64_t x1) {
    if (y < 0 || y >= _rows || x1 <= x0) return;
    if (_runs.size() >= std::size_t(std::numeric_limits<int>::max()))
        throw halvren::YBadParameterException("More than " + std::to_string(std::numeric_limits<int>::max()) +
                                              " runs of set cells");
    // Must come before the push, so that the row's start is the index of this run.
    _closeRowsUpTo(y);
    // A new run is its own parent, which is how _find recognises a root.
    _runs.push_back({x0, x1, int(_runs.size()), 1});
}

int RunRegions::_find(int run) const {
    while (_runs[std::size_t(run)].parent != run) run = _runs[std::size_t(run)].parent;
    return run;
}

void RunRegions::_unite(int a, int b) {
    a = _find(a);
    b = _find(b);
    if (a == b) return;
    if (_runs[std::size_t(a)].size < _runs[std::size_t(b)].size) std::swap(a, b);
    _runs[std::size_t(b)].parent = a;
    _runs[std::size_t(a)].size += _runs[std::size_t(b)].size;
}

void RunRegions::connect() {
    // Fills the remaining starts up to the extra entry at _rows, so that each row y ends at
    // _rowStart[y + 1].
    _closeRowsUpTo(_rows);
    for (std::int64_t y = 1; y < _rows; ++y) {
        // A run of the upper row reaches the cells [x0, x1 + 1) of the lower row.
        std::size_t i = _rowStart[std::size_t(y - 1)];
        const std::size_t upperEnd = _rowStart[std::size_t(y)];
        std::size_t j = upperEnd;
        const std::size_t lowerEnd = _rowStart[std::size_t(y + 1)];
        // Both rows are swept once, dropping whichever run stops reaching first. An upper run [2,
        // 4) joins a lower [4, 6) through the falling diagonal, but not a lower [0, 2). This
        // relies on the runs of a row being sorted and apart.
        while (i < upperEnd && j < lowerEnd) {
            const Run& upper = _runs[i];
            const Run& lower = _runs[j];
            if (lower.x0 < upper.x1 + 1 && upper.x0 < lower.x1) _unite(int(i), int(j));
            if (upper.x1 + 1 < lower.x1)
                ++i;
            else
                ++j;
        }
    }
}

int RunRegions::region(std::int64_t x, std::int64_t y) const {
    // Only connect raises _closedRows above _rows, so this also tests that it has run.
    if (y < 0 || y >= _rows || _closedRows <= _rows) return 0;
    const auto first = _runs.begin() + std::ptrdiff_t(_rowStart[std::size_t(y)]);
    const auto last = _runs.begin() + std::ptrdiff_t(_rowStart[std::size_t(y + 1)]);
    // The last run starting at or left of x.
    auto it = std::upper_bound(first, last, x, [](std::int64_t v, const Run& r) { return v < r.x0; });
    if (it == first) return 0;
    --it;
    // x lies in the gap behind this run.
    if (x >= it->x1) return 0;
    // Adding 1 to the root's index keeps 0 free for unset cells.
    return _find(int(it - _runs.begin())) + 1;
}

}  // namespace ostrel
