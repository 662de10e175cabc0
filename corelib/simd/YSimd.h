#pragma once
// The vector instruction sets that the kernels chosen at run time (codec,
// masks, arithmetic, histograms) may use. Every such kernel asks here, so one
// switch covers them all: with the environment variable HALVREN_SIMD set to
// "portable" (read once, at the first question) every answer is no and each
// kernel takes its portable loop. Any other value, or none, lets the
// processor decide. Results are the same on either path.

#include <halvren/YExport.h>

namespace halvren {

enum class SimdSet {
    Sse2,
    Avx2,
    Avx512,  // AVX-512F together with POPCNT
};

HALVREN_EXPORT bool simdUsable(SimdSet set) noexcept;

// True when HALVREN_SIMD=portable turned the vector kernels off.
HALVREN_EXPORT bool simdPortableForced() noexcept;

}  // namespace halvren
