// The check of a segment another process made: every segment the library
// leaves passes, whatever was allocated and freed in it; a damaged one is
// refused with the fault named, by a process that opens it (the helper),
// never walked into.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <halvren/YException.h>
#include <halvren/YShmImage.h>
#include <halvren/YShmInitializer.h>
#include <halvren/YShmSegmentCheck.h>
#include "YShmSegmentCheck_p.h"
#include "shm_support.h"

using namespace halvren;
using image::YShmImage;
using shm::YShmSegmentCheck;

// Named objects and images made and destroyed, raw blocks allocated and
// freed, in a random order until the segment is full at times: after every
// step the check passes, finds each object where Boost has it, accepts each
// image, and what it finds no longer is gone.
TEST(ShmSegmentCheck, EverySegmentTheLibraryLeavesPasses) {
    constexpr std::size_t size = 1 << 18;
    shmtest::ScopedSegment seg(size, "churn");
    image::YShmSegmentManager& manager = *seg.segment->get_segment_manager();
    const image::YShmAllocator alloc(&manager);
    std::mt19937 random(11);
    std::map<std::string, std::uint64_t*> numbers;
    std::map<std::string, YShmImage*> images;
    std::vector<void*> raw;
    for (int step = 0; step < 3000; ++step) {
        const std::string name = "o" + std::to_string(random() % 40);
        try {
            switch (random() % 6) {
                case 0:
                    if (!numbers.count(name) && !images.count(name))
                        numbers[name] = manager.construct<std::uint64_t>(name.c_str())(step);
                    break;
                case 1:
                    if (!numbers.count(name) && !images.count(name))
                        images[name] = manager.construct<YShmImage>(name.c_str())(
                            unsigned(random() % 64 + 1), unsigned(random() % 64 + 1), alloc, datatypes::UINT,
                            32u);
                    break;
                case 2:
                    if (numbers.count(name)) {
                        manager.destroy<std::uint64_t>(name.c_str());
                        numbers.erase(name);
                    } else if (images.count(name)) {
                        manager.destroy<YShmImage>(name.c_str());
                        images.erase(name);
                    }
                    break;
                case 3:
                    raw.push_back(manager.allocate(random() % 3000 + 1));
                    break;
                case 4:
                    if (!raw.empty()) {
                        const std::size_t k = random() % raw.size();
                        manager.deallocate(raw[k]);
                        raw.erase(raw.begin() + std::ptrdiff_t(k));
                    }
                    break;
                case 5:
                    if (images.count(name)) images[name]->resize2D(random() % 90 + 1, random() % 90 + 1);
                    break;
            }
        } catch (const boost::interprocess::bad_alloc&) {
            // Full: what is held stays as it was.
        }
        const YShmSegmentCheck check(seg.segment->get_address(), size, seg.name);
        ASSERT_LT(check.firstBlock(), check.usedEnd() + 1) << "step " << step;
        for (const auto& [n, p] : numbers)
            ASSERT_EQ(check.find<std::uint64_t>(n.c_str()), p) << "step " << step;
        for (const auto& [n, p] : images) {
            ASSERT_EQ(check.find<YShmImage>(n.c_str()), p) << "step " << step;
            check.checkImage(*p);
        }
        ASSERT_EQ(check.find<std::uint64_t>("never made"), nullptr);
        if (!numbers.empty()) {
            EXPECT_THROW(check.find<YShmImage>(numbers.begin()->first.c_str()), YRuntimeException);
        }
    }
    for (void* p : raw) manager.deallocate(p);
}

// A segment of the maker's record, a number and one 64 x 64 image of 32-bit
// pixels, damaged in its trees, its blocks and its image by another process
// of the user: the helper that opens it is refused with the fault named,
// never crashes, and reads the image once it is mended.
TEST(ShmSegmentCheck, ADamagedTreeBlockOrImageIsRefusedByTheProcessThatOpensIt) {
    using shm::detail::ManagerView;
    using shm::detail::TreeView;
    constexpr std::size_t size = 1 << 16, at = shm::detail::managerAt;
    const std::string name = shmtest::uniqueName("treedamage");
    struct Cleanup {
        std::string name;
        ~Cleanup() { shmtest::removeGuarded(name); }
    } cleanup{name};
    shm::YShmInitializer holder(name.c_str(), size);
    image::YShmSegmentManager& manager = *holder.segmentManager();
    const image::YShmAllocator alloc(&manager);
    YShmImage* img = manager.construct<YShmImage>("img")(64u, 64u, alloc, datatypes::UINT, 32u);
    shmtest::fillCounting(*img, 5);
    const std::uint64_t* kept = manager.construct<std::uint64_t>("kept")(7);
    const std::string described = shmtest::describe(*img);

    unsigned char* const base = shmtest::mapDataObject(name, size);
    ASSERT_NE(base, nullptr);
    const std::vector<unsigned char> good(base, base + size);
    const auto offset = [&](const void* p) {
        return std::size_t(static_cast<const unsigned char*>(p) - base);
    };
    const auto word = [&](std::size_t where, std::uint64_t value) { std::memcpy(base + where, &value, 8); };
    const auto add = [&](std::size_t where, std::uint64_t delta) {
        std::uint64_t value;
        std::memcpy(&value, base + where, 8);
        word(where, value + delta);
    };
    // Boost's layout (YShmSegmentCheck.cpp): the image's tree node and block
    // header before it, its block's size word before those; the pixel block
    // and its header; the image object's own fields.
    const std::size_t value = offset(img), node = value - 40, block = node - 16;
    const std::size_t pixels = offset(img->cdata()) - 32, shape = offset(img->shape().data());
    const std::size_t named = at + offsetof(ManagerView, named);
    const std::size_t bufferAt = offset(&img->imageData()), shapeAt = offset(&img->shape());
    const auto sizeOf = [&](std::size_t blockAt) {
        std::uint64_t w;
        std::memcpy(&w, base + blockAt + 8, 8);
        return std::size_t(w & ((std::uint64_t(1) << 62) - 1)) * 16;
    };
    const std::size_t keptNode = offset(kept) - 40, freeBlock = keptNode - 16 + sizeOf(keptNode - 16);
    const struct {
        const char* what;
        std::function<void()> damage;
        const char* says;  // at the open, or for the image
    } cases[] = {
        // The named-object tree's count and root link at once, as a probe
        // found (8 bytes at offset 154).
        {"count and root", [&] { word(named + 2, 0x00007f3a5c0e1d29ull); }, "named-object"},
        {"root link into the pixels", [&] { add(named + offsetof(TreeView, links), 600); },
         "named-object tree"},
        {"a node's child link", [&] { word(node + 8, 0x1000); }, "named-object tree"},
        {"a node's child links crossed", [&] { std::memcpy(base + node + 8, base + node + 16, 8); },
         "named-object tree"},
        {"a node's colour", [&] { base[node] ^= 2; }, "named-object tree"},
        {"the size of a value", [&] { word(node + 24, 1u << 20); }, "does not fit its block"},
        {"a value of another alignment", [&] { base[node + 34] = 16; },
         "aligned to 16, not one of 72 aligned to 8"},
        {"the length of a name", [&] { base[node + 32] = 200; }, "named-object tree"},
        {"a name without its end", [&] { base[value + 72 + 3] = 'x'; }, "broken name"},
        {"the size of a block", [&] { add(block + 8, 5); }, "block"},
        {"the flag of an allocated block", [&] { base[block + 15] ^= 0x80; }, "block"},
        {"the free block's size", [&] { add(freeBlock + 8, 3); }, "block"},
        {"the free block's node", [&] { add(freeBlock + 24, 64); }, "free-block tree"},
        {"the image's shape in another object", [&] { add(shapeAt + 8, std::uint64_t(keptNode - shape)); },
         "shape is no allocated block of its own"},
        {"the image's shape inside a block", [&] { add(shapeAt + 8, 8); }, "shape is no allocated block"},
        {"the image's shape of room for many", [&] { word(shapeAt + 24, 1u << 30); },
         "shape is no allocated block"},
        {"the image's pixel block elsewhere", [&] { add(bufferAt + 8, 16); }, "pixel block is no allocated"},
        {"the pixel block's capacity", [&] { base[pixels + 15] = 0x7f; }, "pixel block has a header"},
        {"the pixel block's holders", [&] { std::memset(base + pixels + 8, 0, 4); },
         "pixel block has a header"},
        {"the pixel block's manager", [&] { add(pixels, 16); }, "another segment's manager"},
        {"the image's manager", [&] { add(value, 32); }, "another segment's manager"},
        {"bits beyond its bytes", [&] { word(value + 8, std::uint64_t(64) << 32 | datatypes::UINT); },
         "holds only 16384 bytes"},
        {"an unknown pixel type", [&] { word(value + 8, std::uint64_t(32) << 32 | 77); }, "pixel type 77"},
        {"an extent beyond its bytes",
         [&] {
             const std::uint32_t extent = 65;
             std::memcpy(base + shape, &extent, 4);
         },
         "4160 pixels of 32 bits holds only 16384 bytes"},
    };
    for (const auto& c : cases) {
        c.damage();
        shmtest::HelperProcess helper;
        std::string reply = helper.call("init " + name + " " + std::to_string(size));
        if (reply == "ok") reply = helper.call("checked img");
        EXPECT_EQ(reply.rfind("error YRuntimeException: The shared-memory segment ", 0), 0u)
            << c.what << ": " << reply;
        EXPECT_NE(reply.find(c.says), std::string::npos) << c.what << ": " << reply;
        EXPECT_EQ(helper.finish(), 0) << c.what;
        std::memcpy(base, good.data(), size);
    }
    shmtest::HelperProcess helper;
    EXPECT_EQ(helper.call("init " + name + " " + std::to_string(size)), "ok");
    EXPECT_EQ(helper.call("checked img"), described);
    EXPECT_EQ(helper.finish(), 0);
    ::munmap(base, size);
}

// A segment another process allocates and frees in all the time: the check
// of a process that opens it meanwhile may catch the blocks half changed
// under the allocator's lock, and looks again instead of calling it damaged.
TEST(ShmSegmentCheck, ASegmentInUseIsNotTakenForADamagedOne) {
    constexpr std::size_t size = 1 << 20;
    const std::string name = shmtest::uniqueName("busy");
    struct Cleanup {
        std::string name;
        ~Cleanup() { shmtest::removeGuarded(name); }
    } cleanup{name};
    shm::YShmInitializer holder(name.c_str(), size);
    holder.segmentManager()->construct<std::uint64_t>("kept")(7);
    shmtest::HelperProcess churner;
    ASSERT_EQ(churner.call("init " + name + " " + std::to_string(size)), "ok");
    ASSERT_EQ(churner.call("churn"), "churning");
    for (int round = 0; round < 20; ++round) {
        shmtest::HelperProcess opener;
        EXPECT_EQ(opener.call("init " + name + " " + std::to_string(size)), "ok") << "round " << round;
        EXPECT_EQ(opener.finish(), 0);
    }
    churner.kill();
}
