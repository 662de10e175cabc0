#pragma once

// The preloaded wrappers of viewer/tests/sanitizers/tsan/ call Qt's own function of the same
// name: the next definition after theirs in the program's lookup order.

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

namespace ostrel::tsan {

template <class Fn>
Fn qtFunction(const char* symbol) {
    void* f = ::dlsym(RTLD_NEXT, symbol);
    if (!f) {
        std::fprintf(stderr, "ostrel_tsan_qt: %s not found in Qt\n", symbol);
        std::abort();
    }
    return reinterpret_cast<Fn>(f);
}

}  // namespace ostrel::tsan
