#pragma once
// Helpers the colour tests share.
#include <cstdint>
#include <vector>

#include <yimage/YColorTable.h>

namespace colortest {

// Opaque black (ARGB).
inline constexpr std::uint32_t kBlack = 0xff000000u;

// Table whose entries are their own indices: linear i, logarithmic 0x10000 + i;
// defective 0xdef, saturated 0x5a7.
inline halvren::imglib::YColorTable indexTable(int lin, int log) {
    std::vector<std::uint32_t> a(lin), b(log);
    for (int i = 0; i < lin; ++i) a[i] = i;
    for (int i = 0; i < log; ++i) b[i] = 0x10000 + i;
    return halvren::imglib::YColorTable(lin, a.data(), log, b.data(), 0xdefu, 0x5a7u, "index");
}

}  // namespace colortest
