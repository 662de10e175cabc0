// Threads that hold their blocks of a loaded library's dynamic TLS are alive
// when the program ends, as the threads of the viewer's OpenGL driver are:
// LeakSanitizer's search at exit must find nothing and end the program with
// code 0 under the options of the AddressSanitizer stage
// (scripts/test-stages.sh). The blocks land on many 16-byte offsets of a
// page; one 16 bytes past a page's start is the one the runtime's
// __tls_get_addr interceptor (clang up to 16) takes for a block of glibc
// 2.19, whose made-up range makes LeakSanitizer's tracer fault.
#include <dlfcn.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

using Touch = void* (*)(void*);
Touch touch = nullptr;
pthread_barrier_t started;

void* holdBlock(void*) {
    touch(nullptr);
    pthread_barrier_wait(&started);
    // Alive until the process ends.
    for (;;) ::pause();
}

}  // namespace

int main() {
    void* library = ::dlopen(OSTREL_DYNAMIC_TLS_LIBRARY, RTLD_NOW);
    if (!library) {
        std::fprintf(stderr, "cannot load %s: %s\n", OSTREL_DYNAMIC_TLS_LIBRARY, ::dlerror());
        return 2;
    }
    touch = reinterpret_cast<Touch>(::dlsym(library, "ostrelTouchDynamicTls"));
    if (!touch) {
        std::fprintf(stderr, "no ostrelTouchDynamicTls in %s\n", OSTREL_DYNAMIC_TLS_LIBRARY);
        return 2;
    }
    constexpr int threads = 64;
    pthread_barrier_init(&started, nullptr, threads + 1);
    // Small blocks made between the threads' blocks of the library's TLS,
    // so that those land on many offsets of a page.
    std::vector<void*> between;
    for (int i = 0; i < threads; ++i) {
        for (int k = 0; k < i % 7; ++k) between.push_back(std::malloc(16));
        pthread_t thread;
        if (pthread_create(&thread, nullptr, holdBlock, nullptr) != 0) {
            std::fprintf(stderr, "cannot start thread %d\n", i);
            return 2;
        }
    }
    pthread_barrier_wait(&started);
    for (void* block : between) std::free(block);
    std::printf("%d threads hold their blocks of the library's TLS at exit\n", threads);
    return 0;
}
