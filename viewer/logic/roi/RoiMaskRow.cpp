#include "roi/RoiMaskRow_p.h"

#include <type_traits>

#include <halvren/YDataTypes.h>

#include "roi/RoiPixels_p.h"

namespace ostrel::roi {

template <class TMask>
void openPixels(const void* mask, std::int64_t n, unsigned char* open) {
    using S = halvren::datatypes::YStorage<TMask>;
    const S* m = static_cast<const S*>(mask);
    for (std::int64_t i = 0; i < n; ++i) {
        if constexpr (std::is_same_v<TMask, bool>)
            open[i] = !maskTest<bool>(m[i] != 0);
        else
            open[i] = !maskTest(m[i]);
    }
}

#define Y_INST(T) template void openPixels<T>(const void*, std::int64_t, unsigned char*);
Y_ALL_TYPES(Y_INST)
#undef Y_INST

}  // namespace ostrel::roi
