// An image built in a shared-memory segment by another process is checked
// before it is read: its shape and pixel block must lie in the segment and
// its block must hold what its shape says.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include <halvren/YException.h>
#include <halvren/YShmNameGuard.h>
#include <yimage/YImage.h>
#include <yimage/YShmYImage.h>

using namespace halvren;
using namespace halvren::imglib;
namespace bip = boost::interprocess;

namespace {

struct Segment {
    explicit Segment(const char* which)
        : name("yimage_shm_image_" + std::string(which) + "_" + std::to_string(::getpid())),
          segment(bip::create_only, name.c_str(), 1 << 20) {}
    ~Segment() { shm::YShmNameGuard::removeSharedMemory(name); }
    std::string name;
    image::YShmSegment segment;
};

TEST(ShmImage, IsReadOnlyWhereItLiesWhollyInItsSegment) {
    Segment a("a"), b("b");
    YImage heap(image::YHeapImage(static_cast<const int*>(nullptr), 30, 20));
    heap.fill(7);
    const auto* shm = a.segment.construct<YShmImage>(bip::anonymous_instance)(
        heap, image::YShmAllocator(a.segment.get_segment_manager()));
    EXPECT_NO_THROW(shm->checkInside(a.segment));
    EXPECT_EQ(shm->image().width(), 30);
    // Built in one segment, looked for in another.
    try {
        shm->checkInside(b.segment);
        ADD_FAILURE() << "an image of another segment passed";
    } catch (const YRuntimeException& e) {
        EXPECT_STREQ(e.what(), "Image lies outside its segment");
    }
    // A shape that needs more bytes than the block holds.
    const_cast<YShmImage::ImageData&>(shm->imageData()).setTypeBits(64);
    try {
        shm->checkInside(a.segment);
        ADD_FAILURE() << "a short block passed";
    } catch (const YRuntimeException& e) {
        EXPECT_STREQ(e.what(), "Image of 600 pixels at 64 bits holds only 2400 bytes");
    }
}

}  // namespace
