/*
 * Answers which vector sets the kernels may use. The first simdUsable call runs detect, and a
 * function-local static keeps its flags, so later changes to the environment don't alter them.
 * simdPortableForced keeps its own reading, taken at its first call.
 */
#include <halvren/YSimd.h>

#include <cstdlib>
#include <cstring>

namespace halvren {

namespace {

bool readPortableSwitch() noexcept {
    const char* value = std::getenv("HALVREN_SIMD");
    return value != nullptr && std::strcmp(value, "portable") == 0;
}

struct Sets {
    bool sse2 = false;
    bool avx2 = false;
    bool avx512 = false;
};

Sets detect() noexcept {
    Sets s;
    if (readPortableSwitch()) return s;
#if defined(__x86_64__) || defined(__i386__)
    // Needed when a static initializer asks first, before the runtime has filled in the processor
    // data.
    __builtin_cpu_init();
    s.sse2 = __builtin_cpu_supports("sse2");
    s.avx2 = __builtin_cpu_supports("avx2");
    s.avx512 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("popcnt");
#endif
    return s;
}

const Sets& sets() noexcept {
    static const Sets s = detect();
    return s;
}

}  // namespace

bool simdUsable(SimdSet set) noexcept {
    switch (set) {
        case SimdSet::Sse2:
            return sets().sse2;
        case SimdSet::Avx2:
            return sets().avx2;
        case SimdSet::Avx512:
            return sets().avx512;
    }
    return false;
}

bool simdPortableForced() noexcept {
    static const bool forced = readPortableSwitch();
    return forced;
}

}  // namespace halvren
