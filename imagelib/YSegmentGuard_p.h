#pragma once
// Copies between this process's own memory and its mapping of a shared
// object that another process of the user may cut short at any time (a
// message queue's data segment). A read or write of a mapped page past the
// object's new end faults with SIGBUS, which would end the process; inside
// these copies the fault is caught instead: the whole mapping is replaced by
// pages of zeros of this process's own, the copy runs to its end over them,
// and the copy says that the object was cut. The mapping is then good for
// nothing but being unmapped. Nothing but these copies works on such a
// mapping: what the bytes mean is looked at in the copy.
//
// The handler of SIGBUS is installed with the first copy, and every copy
// makes sure it is still the process's: one that another library (Python's
// faulthandler, a runtime's crash reporter) installed since is put behind it
// again. A fault anywhere else, in another thread or outside the mapping
// being copied, goes on to the handlers it displaced, newest first, each
// called as it was installed (the default one ends the process as it would
// have).

#include <csignal>
#include <cstddef>

namespace halvren::imglib::detail {

// A mapping of `bytes` bytes at `start`, made by mmap of the object.
struct SharedMapping {
    unsigned char* start = nullptr;
    std::size_t bytes = 0;
};

// Marks the mapping as the calling thread's for the scope of the object: a
// fault in it on this thread puts the zeros in place, and cut() is then
// true. Scopes of one thread nest: a fault is the cut of every mapping of
// the thread's open scopes that holds its address.
class MappingGuard {
public:
    explicit MappingGuard(const SharedMapping& mapping);
    ~MappingGuard();
    MappingGuard(const MappingGuard&) = delete;
    MappingGuard& operator=(const MappingGuard&) = delete;

    bool cut() const noexcept { return _region.cut != 0; }

    struct Region {
        unsigned char* start;
        std::size_t bytes;
        volatile std::sig_atomic_t cut;
        Region* outer;  // the thread's scope this one opened in, if any
    };

private:
    Region _region;
};

// Copies n bytes at offset `at` of the mapping to `to`, on the library's
// worker threads (YThreadPool.h). False when the object was cut meanwhile:
// `to` then holds zeros in places.
bool copyFromMapping(const SharedMapping& mapping, std::size_t at, std::size_t n, unsigned char* to);

// Writes n bytes from `from` to offset `at` of the mapping, pages that
// already hold them left alone (not written, so not made dirty). False when
// the object was cut meanwhile.
bool copyToMapping(const SharedMapping& mapping, std::size_t at, std::size_t n, const unsigned char* from);

}  // namespace halvren::imglib::detail
