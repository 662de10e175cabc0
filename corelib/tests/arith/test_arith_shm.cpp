// Arithmetic of images in shared-memory segments: where each result lies,
// compound operators that keep the image in its own segment, and a full
// segment that refuses the result and stays usable.
#include <gtest/gtest.h>

#include <boost/interprocess/exceptions.hpp>
#include <cstring>

#include <halvren/YException.h>
#include <halvren/YShmImage.h>
#include "arith_support.h"
#include "shm_support.h"

using namespace halvren;
using namespace halvren::datatypes;
using halvren::image::YShmImage;
using shmtest::ScopedSegment;

namespace {

bool inSegment(ScopedSegment& s, const YShmImage& img) {
    return img.allocator().get_segment_manager() == s.segment->get_segment_manager() &&
           (img.cdata() == nullptr || s.segment->belongs_to_segment(img.cdata()));
}

template <class T>
YShmImage filled(ScopedSegment& s, std::initializer_list<YStorage<T>> values) {
    YShmImage img({unsigned(values.size())}, s.alloc(), YElement<T>::type, YElement<T>::bits);
    std::memcpy(img.data(), values.begin(), values.size() * sizeof(YStorage<T>));
    return img;
}

template <class T>
YStorage<T> at(const YShmImage& img, std::size_t i) {
    return reinterpret_cast<const YStorage<T>*>(img.cdata())[i];
}

TEST(ArithmeticShm, NewImagesLieInTheWinnersSegment) {
    ScopedSegment s1(1 << 16, "left"), s2(1 << 16, "right");
    const YShmImage a = filled<int>(s1, {10, -20, 30});
    const YShmImage b = filled<int>(s2, {3, 4, 0});
    const YShmImage i16 = filled<short>(s1, {1, 2, 3});
    const YShmImage u16 = filled<unsigned short>(s2, {1, 2, 3});

    // Equal pixel types: the right operand's segment.
    for (int op = 0; op < 4; ++op) EXPECT_TRUE(inSegment(s2, arithtest::apply(op, a, b))) << op;
    EXPECT_TRUE(inSegment(s1, b - a));
    const YShmImage q = a / b;
    EXPECT_EQ(at<int>(q, 0), 3);
    EXPECT_EQ(at<int>(q, 2), 0);
    // The higher-ranking operand's segment otherwise.
    const YShmImage wide = i16 * b;
    EXPECT_TRUE(inSegment(s2, wide));
    EXPECT_TRUE(inSegment(s1, a * u16));
    const YShmImage narrow = u16 - filled<signed char>(s1, {1, 1, 1});
    EXPECT_EQ(narrow.type(), INT);
    EXPECT_EQ(narrow.typeBits(), 8u);
    EXPECT_TRUE(inSegment(s1, narrow));
    // With a scalar: the image's segment, whichever type wins.
    const YShmImage scaled = u16 * 2.5;
    EXPECT_EQ(scaled.typeBits(), 64u);
    EXPECT_TRUE(inSegment(s2, scaled));
    EXPECT_EQ(reinterpret_cast<const double*>(scaled.cdata())[2], 7.5);
    EXPECT_TRUE(inSegment(s1, a + 1) && inSegment(s1, a - 1) && inSegment(s1, a / 0));
}

TEST(ArithmeticShm, CompoundKeepsTheImageInItsOwnSegment) {
    ScopedSegment s1(1 << 16, "left"), s2(1 << 16, "right");
    YShmImage a = filled<short>(s1, {100, -200, 300});
    const YShmImage copy(a);
    const YShmImage b = filled<int>(s2, {70000, 1, 2});
    const auto freeRight = s2.segment->get_free_memory();

    a += b;  // int32 wins: the result lies in s1 all the same
    EXPECT_EQ(a.type(), INT);
    EXPECT_EQ(a.typeBits(), 32u);
    EXPECT_TRUE(inSegment(s1, a));
    EXPECT_EQ(at<int>(a, 0), 70100);
    EXPECT_EQ(s2.segment->get_free_memory(), freeRight);
    // The copy kept the former pixels in the former buffer.
    EXPECT_EQ(copy.type(), INT);
    EXPECT_EQ(copy.typeBits(), 16u);
    EXPECT_EQ(at<short>(copy, 1), -200);

    a *= 0.5f;
    EXPECT_EQ(a.type(), FLOAT);
    EXPECT_TRUE(inSegment(s1, a));
    const YShmImage& sameA = a;  // the image itself under another name (no self-assignment warning)
    a /= sameA;
    EXPECT_EQ(reinterpret_cast<const float*>(a.cdata())[1], 1.0f);
    a -= b;
    EXPECT_TRUE(inSegment(s1, a));
    EXPECT_EQ(reinterpret_cast<const float*>(a.cdata())[0], -69999.0f);
}

TEST(ArithmeticShm, FullSegmentRefusesTheResultAndStaysUsable) {
    ScopedSegment s(1 << 16, "full");
    YShmImage img({20000}, s.alloc(), UINT, 8);
    std::memset(img.data(), 7, 20000);
    const char* before = img.cdata();
    const auto freeBefore = s.segment->get_free_memory();

    // 20000 doubles do not fit into what is left.
    EXPECT_THROW((void)(img * 2.0), boost::interprocess::bad_alloc);
    EXPECT_THROW(img *= 2.0, boost::interprocess::bad_alloc);
    EXPECT_THROW(img += img.asType<long long>(), boost::interprocess::bad_alloc);
    EXPECT_EQ(s.segment->get_free_memory(), freeBefore);
    EXPECT_EQ(img.cdata(), before);
    EXPECT_EQ(img.type(), UINT);
    EXPECT_EQ(img.typeBits(), 8u);

    // A result that fits still works afterwards.
    img += static_cast<unsigned char>(1);
    EXPECT_TRUE(inSegment(s, img));
    EXPECT_EQ(at<unsigned char>(img, 19999), 8);
}

TEST(ArithmeticShm, FailuresNameTheOperand) {
    ScopedSegment s(1 << 16, "fail");
    YShmImage a = filled<int>(s, {1, 2, 3});
    YShmImage odd = filled<int>(s, {1, 2, 3});
    odd.setType(INT);
    odd.setTypeBits(24);
    const YShmImage longer = filled<int>(s, {1, 2, 3, 4});
    const auto freeBefore = s.segment->get_free_memory();
    EXPECT_THROW(a += odd, YNotImplementedException);
    EXPECT_THROW((void)(odd * a), YNotImplementedException);
    EXPECT_THROW(a -= longer, YRuntimeException);
    EXPECT_THROW((void)(odd / 2), YNotImplementedException);
    EXPECT_EQ(s.segment->get_free_memory(), freeBefore);
    EXPECT_EQ(at<int>(a, 2), 3);
}

}  // namespace
