#pragma once
// The 32-bit Mersenne Twister MT19937 with its reference seeding from one
// integer: the same stream as std::mt19937 for the same seed.

#include <cstdint>
#include <vector>

#include <yimage/YImageExport.h>

namespace halvren::imglib {

class YIMAGE_EXPORT YMersenneTwister {
public:
    explicit YMersenneTwister(unsigned seed);

    // The next value, 0 to 4294967295.
    std::uint32_t rand();

    // Seeds the state words from the stored seed; keeps the position, so the
    // stream goes on over the fresh words. The constructor calls it.
    void __initialize();

private:
    void _regenerate();

    std::uint32_t _seed;
    std::int32_t _index;
    std::vector<std::uint32_t> _state;
};

}  // namespace halvren::imglib
