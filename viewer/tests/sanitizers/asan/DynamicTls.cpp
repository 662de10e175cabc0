// A library with thread-local data of its own, loaded by dlopen as Mesa's
// OpenGL driver is: glibc makes each thread's block of it with malloc when
// the thread first touches it (dynamic TLS). Built without instrumentation,
// as the driver is.
namespace {
thread_local void* slot[2];
}

extern "C" __attribute__((visibility("default"))) void* ostrelTouchDynamicTls(void* value) {
    slot[0] = value;
    return slot[0];
}
