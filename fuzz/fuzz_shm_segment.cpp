// Fuzz target: a shared-memory segment the library made (YShmInitializer:
// the maker's record and one 64 x 64 image of 32-bit pixels, "img") with a
// few of its bytes patched, as another process of the user may do. What
// passes YShmSegmentCheck, its locks free, is then used as a reader and a
// writer use it: the image found and checked, its pixels copied to the
// heap, a block allocated and freed, a named object made and destroyed, the
// image destroyed; after that the segment must pass the check again. Input:
// patches, each the offset (2 bytes, little endian), a byte whose low 3 bits
// are the length less one, and that many bytes.

#include <unistd.h>
#include <boost/interprocess/exceptions.hpp>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <halvren/YBasicImage.h>
#include <halvren/YException.h>
#include <halvren/YShmImage.h>
#include <halvren/YShmInitializer.h>
#include <halvren/YShmSegmentCheck.h>
#include "fuzz_support.h"

using namespace halvren;

namespace {

constexpr std::uint32_t kSize = 1 << 16;

// The segment made once, its bytes as made, and a second mapping of it, the
// one the inputs go through (as another process would map it).
struct Reference {
    std::string name = "fuzz_segment_" + std::to_string(::getpid());
    shm::YShmInitializer maker{name.c_str(), kSize};
    std::unique_ptr<image::YShmSegment> mapping;
    std::vector<unsigned char> made;
    unsigned char* base = nullptr;

    Reference() {
        image::YShmSegmentManager& manager = *maker.segmentManager();
        auto* img = manager.construct<image::YShmImage>("img")(64u, 64u, image::YShmAllocator(&manager),
                                                               datatypes::UINT, 32u);
        auto* pixels = reinterpret_cast<std::uint32_t*>(img->data());
        for (std::uint32_t i = 0; i < 64 * 64; ++i) pixels[i] = 0x9e3779b9u * i;
        mapping = std::make_unique<image::YShmSegment>(boost::interprocess::open_only,
                                                       ("__HALVREN__DATA__" + name).c_str());
        base = static_cast<unsigned char*>(mapping->get_address());
        made.assign(base, base + kSize);
    }
};

Reference& reference() {
    static Reference r;
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Reference& r = reference();
    std::memcpy(r.base, r.made.data(), kSize);
    for (std::size_t at = 0; size - at >= 3;) {
        const std::size_t offset = data[at] | std::size_t(data[at + 1]) << 8;
        const std::size_t length = std::min<std::size_t>((data[at + 2] & 7) + 1, size - at - 3);
        at += 3;
        std::memcpy(r.base + offset, data + at, std::min(length, kSize - offset));
        at += length;
    }
    const std::string object = "__HALVREN__DATA__" + r.name;
    image::YShmSegmentManager& manager = *r.mapping->get_segment_manager();
    try {
        const shm::YShmSegmentCheck check(r.base, kSize, object);
        // Nobody holds this segment's locks: a lock the patches took would
        // only be waited for until its time-out (5 s) before each operation.
        if (!check.locksFree()) return 0;
        if (auto* img = check.find<image::YShmImage>("img")) {
            check.checkImage(*img);
            // What the check let through lies in the segment.
            const char* pixels = img->cdata();
            const auto* start = reinterpret_cast<const char*>(r.base);
            if (pixels && (pixels < start || img->usedBytes() > std::uint64_t(start + kSize - pixels)))
                __builtin_trap();
            const image::YHeapImage copy(*img, std::allocator<char>());
            if (copy.usedBytes() != img->usedBytes()) __builtin_trap();
        }
        manager.deallocate(manager.allocate(size % 4096 + 1));
        manager.construct<std::uint64_t>("probe")(1);
        manager.destroy<std::uint64_t>("probe");
        if (check.find<image::YShmImage>("img")) manager.destroy<image::YShmImage>("img");
    } catch (const YException& e) {
        fuzz::rejected(e);
        return 0;
    } catch (const boost::interprocess::bad_alloc&) {
        // Full: a segment may be.
    }
    // A segment that passed stays sound through what was done with it.
    try {
        const shm::YShmSegmentCheck again(r.base, kSize, object);
    } catch (const YException& e) {
        std::fprintf(stderr, "checked, used, then damaged: %s\n", e.what());
        __builtin_trap();
    }
    return 0;
}
