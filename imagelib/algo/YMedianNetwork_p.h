#pragma once
// Comparator networks for the median of an m x n window, shared by the
// windows along a row: the first stage sorts each column of n pixels once,
// the second takes the median of the m sorted columns of one window.
//
// Each stage is a list of operations over arrays of values. An operation
// reads two arrays a and b element by element and writes their minimum to lo
// and their maximum to hi (MIN and MAX write only one of them). Operand
// numbers below `inputs` name the stage's inputs; the others name scratch
// arrays, numbered from 0 in `scratch`. Each operation writes to arrays that
// are neither of its operands, so the loops may take their pointers as
// restrict. A stage reads only its inputs and its own scratch arrays.

#include <cstdint>
#include <vector>

#include <yimage/YImageExport.h>

namespace halvren::imglib::detail {

struct YNetOp {
    enum Kind : std::uint8_t { BOTH, MIN, MAX } kind;
    std::uint16_t a, b, lo, hi;
};

struct YNetStage {
    std::uint16_t inputs = 0;   // operand numbers [0, inputs) are the inputs
    std::uint16_t scratch = 0;  // scratch arrays the stage writes
    std::vector<YNetOp> ops;
};

struct YMedianNetwork {
    int m = 0, n = 0;
    // Inputs: the n rows of the window, top first. Outputs: column[r] holds
    // the operand of rank r of each column (only the ranks the second stage
    // reads are formed; the others are left out).
    YNetStage columns;
    std::vector<std::uint16_t> column;
    // Inputs: operand c * n + r is rank r of the window's column c (left
    // first). Output: the operand holding the median of the m * n values.
    YNetStage window;
    std::uint16_t median = 0;
};

// The largest window (m * n) the networks are built for.
inline constexpr int kMaxNetworkWindow = 289;

// The networks of an m x n window (m and n odd and positive, m * n at most
// kMaxNetworkWindow), built on the first call for that size and kept for the
// process; safe to call from several threads. Exported for the tests.
YIMAGE_EXPORT const YMedianNetwork& medianNetwork(int m, int n);

}  // namespace halvren::imglib::detail
