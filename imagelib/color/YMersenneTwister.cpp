/*
 * Produces a stream of 32-bit numbers from 624 state words. The constructor seeds the words and
 * sets the index to the end, so the first rand call regenerates the block before it reads, as does
 * the first call after every 624 draws.
 */
#include <yimage/YMersenneTwister.h>

namespace halvren::imglib {

namespace {
constexpr int N = 624;
constexpr int M = 397;
constexpr std::uint32_t upperMask = 0x80000000u;
constexpr std::uint32_t lowerMask = 0x7fffffffu;
constexpr std::uint32_t matrix = 0x9908b0dfu;
}  // namespace

YMersenneTwister::YMersenneTwister(unsigned seed) : _seed(seed), _index(N), _state(N, 0u) { __initialize(); }

void YMersenneTwister::__initialize() {
    _state[0] = _seed;
    for (int i = 1; i < N; ++i)
        _state[i] = 1812433253u * (_state[i - 1] ^ (_state[i - 1] >> 30)) + static_cast<std::uint32_t>(i);
}

void YMersenneTwister::_regenerate() {
    std::uint32_t* s = _state.data();
    for (int k = 0; k < N; ++k) {
        // The update runs in place: from k = 227 on, (k + M) % N wraps to words already renewed in
        // this pass.
        const std::uint32_t y = (s[k] & upperMask) | (s[(k + 1) % N] & lowerMask);
        s[k] = s[(k + M) % N] ^ (y >> 1) ^ ((y & 1u) ? matrix : 0u);
    }
    _index = 0;
}

std::uint32_t YMersenneTwister::rand() {
    if (_index >= N) _regenerate();
    std::uint32_t y = _state[_index++];
    y ^= y >> 11;
    y ^= (y << 7) & 0x9d2c5680u;
    y ^= (y << 15) & 0xefc60000u;
    y ^= y >> 18;
    return y;
}

}  // namespace halvren::imglib
