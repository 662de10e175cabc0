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

// The same partition for a field given as runs of set cells, without a label
// per cell: the spot search's window may span a whole frame, where a label
// array would cost four bytes a cell. Two runs in consecutive rows join when a
// cell of the lower run lies below a cell of the upper one or below and right
// of it (the neighbourhood above).
class RunRegions {
public:
    explicit RunRegions(std::int64_t rows);

    // The set cells [x0, x1) of row y; rows in increasing order, runs of a row
    // left to right and apart.
    void add(std::int64_t y, std::int64_t x0, std::int64_t x1);
    // Joins the runs; once, after the last add.
    void connect();
    bool empty() const noexcept { return _runs.empty(); }
    // The region of cell (x, y): equal within a region, different between
    // regions, at least 1; 0 for an unset cell or one outside the rows.
    int region(std::int64_t x, std::int64_t y) const;

private:
    struct Run {
        std::int64_t x0;
        std::int64_t x1;
        int parent;
        int size;
    };
    int _find(int run) const;
    void _unite(int a, int b);
    void _closeRowsUpTo(std::int64_t row);

    std::vector<Run> _runs;
    std::vector<std::size_t> _rowStart;  // first run of each row; rows + 1 entries
    std::int64_t _rows;
    std::int64_t _closedRows = 0;  // rows whose start is recorded
};

}  // namespace ostrel
