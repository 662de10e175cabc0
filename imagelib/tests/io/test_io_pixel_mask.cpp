// The pixel mask every image carries: the rule itself (a mask of the image's
// own shape, else one made for it, else the zero mask shared per size) and
// what each maker of images gives: the readers the detector's mask, the HDF5
// series and the stack the zero mask.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include <boost/optional.hpp>

#include <yimage/YCbfReader.h>
#include <yimage/YHdf5Iterator.h>
#include <yimage/YHdf5Writer.h>
#include <yimage/YImageStack.h>
#include <yimage/YImageWriter.h>
#include <yimage/YPixelMask.h>
#include <yimage/YReadImage.h>
#include <yimage/YTifReader.h>
#include "image_test_util.h"
#include "io_test_support.h"

using namespace halvren;
using namespace halvren::imglib;

namespace {

// A frame of w x h whose pixels are their positions, with the mask given.
YImage maskedFrame(int w, int h, const boost::optional<YImage>& mask = boost::none) {
    std::vector<int> px(std::size_t(w) * h);
    for (std::size_t i = 0; i < px.size(); ++i) px[i] = int(i);
    YImage image = testutil::imageOf<int>(px, w, h);
    image.optionalData().set_pixel_mask(mask);
    return image;
}

// A UINT 32 mask of w x h whose pixels tell it from a zero mask.
YImage markedMask(int w, int h) {
    std::vector<unsigned> m(std::size_t(w) * h);
    for (std::size_t i = 0; i < m.size(); ++i) m[i] = i % 3 == 0 ? 1u : 0u;
    return testutil::imageOf<unsigned>(m, w, h);
}

struct MaskCase {
    const char* what;
    boost::optional<YImage> mask;
    bool own;  // a mask of the image's shape: kept
};

// The masks of a 6 x 5 image that the rule tells apart: only width and
// height count.
std::vector<MaskCase> maskCases() {
    return {
        {"no mask", boost::none, false},
        {"a mask of its shape", markedMask(6, 5), true},
        {"a mask one column wider", markedMask(7, 5), false},
        {"a mask one row taller", markedMask(6, 6), false},
        {"a mask of the transposed shape", markedMask(5, 6), false},
    };
}

}  // namespace

TEST(PixelMask, KeepsAMaskOfTheImagesShapeElseGivesTheOneMadeOrTheZeroMask) {
    const std::vector<unsigned> zeros(30, 0u);
    for (const MaskCase& c : maskCases()) {
        SCOPED_TRACE(c.what);
        const YImage before = maskedFrame(6, 5, c.mask);
        const YImage own = ownPixelMask(before);
        EXPECT_EQ(own.empty(), !c.own);
        if (c.own) {
            EXPECT_EQ(own.cdata(), c.mask->cdata());  // its pixels, shared
        }

        // Without a maker: the zero mask.
        YImage plain = before;
        settlePixelMask(plain);
        const YImage settled = ownPixelMask(plain);
        ASSERT_EQ(settled.width(), 6);
        ASSERT_EQ(settled.height(), 5);
        EXPECT_EQ(settled.type(), datatypes::UINT);
        EXPECT_EQ(settled.typeBits(), 32u);
        if (c.own) {
            EXPECT_EQ(settled.cdata(), own.cdata());  // the same pixels, not a copy
            EXPECT_EQ(testutil::pixelsOf<unsigned>(settled), testutil::pixelsOf<unsigned>(markedMask(6, 5)));
        } else {
            EXPECT_EQ(testutil::pixelsOf<unsigned>(settled), zeros);
        }
        EXPECT_EQ(testutil::pixelsOf<int>(plain), testutil::pixelsOf<int>(before));

        // With a maker: called, with the image, only where the image has no
        // mask of its own.
        int calls = 0;
        YImage made = before;
        settlePixelMask(made, [&](const YImage& image) {
            ++calls;
            EXPECT_EQ(image.cdata(), before.cdata());
            return YImage(image.width(), image.height(), 7u);
        });
        EXPECT_EQ(calls, c.own ? 0 : 1);
        EXPECT_EQ(testutil::pixelsOf<unsigned>(ownPixelMask(made)),
                  c.own ? testutil::pixelsOf<unsigned>(markedMask(6, 5)) : std::vector<unsigned>(30, 7u));
    }
}

// One zero mask per size for every image that brings none of its size: the
// rule's, the stack's, a reader's (a size of no detector) and an HDF5
// series'; a write goes to a copy of its own.
TEST(PixelMask, ImagesOfOneSizeShareOneZeroMask) {
    iotest::ScratchDir dir;
    YImageWriter::write(maskedFrame(6, 5), dir.file("plain.cbf"));
    {
        YHdf5Writer writer(dir.file("plain.h5"), 10, nexus::YNeXusTree());
        writer.write(maskedFrame(6, 5));
    }
    YImage a = maskedFrame(6, 5), b = maskedFrame(6, 5, markedMask(2, 2));
    settlePixelMask(a);
    settlePixelMask(b);
    YImageStack stack(0);
    stack.pushBack(maskedFrame(6, 5));
    stack.pushBack(maskedFrame(6, 5, markedMask(5, 6)));
    YImage read;
    readImage(read, dir.file("plain.cbf").c_str());
    const YImage fromHdf5 = YHdf5Iterator(dir.file("plain_master.h5"))[1];
    const YImage shared = ownPixelMask(a);
    const struct {
        const char* what;
        YImage image;
    } holders[] = {
        {"settled, a wrong mask before", b}, {"the stack's first", stack[0]},
        {"the stack's second", stack[1]},    {"a CBF file's", read},
        {"an HDF5 series' frame", fromHdf5},
    };
    for (const auto& h : holders) EXPECT_EQ(ownPixelMask(h.image).cdata(), shared.cdata()) << h.what;

    YImage other = maskedFrame(5, 6);
    settlePixelMask(other);
    EXPECT_NE(ownPixelMask(other).cdata(), shared.cdata());

    YImage written = ownPixelMask(b);
    reinterpret_cast<unsigned*>(written.data())[0] = 4u;
    EXPECT_EQ(testutil::pixelsOf<unsigned>(ownPixelMask(a))[0], 0u);
    EXPECT_EQ(testutil::pixelsOf<unsigned>(ownPixelMask(stack[0]))[0], 0u);
}

// The stack keeps a mask of the image's shape as it is (no copy) and gives
// the others the zero mask of their size.
TEST(ImageStack, KeepsAMaskOfTheImagesShapeElseTheZeroMask) {
    const std::vector<MaskCase> cases = maskCases();
    YImageStack stack(0);
    for (const MaskCase& c : cases) stack.pushBack(maskedFrame(6, 5, c.mask));
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const MaskCase& c = cases[i];
        const YImage mask = ownPixelMask(stack[i]);
        ASSERT_EQ(mask.width(), 6) << c.what;
        ASSERT_EQ(mask.height(), 5) << c.what;
        if (c.own) {
            EXPECT_EQ(mask.cdata(), c.mask->cdata()) << c.what;
        } else {
            EXPECT_EQ(testutil::pixelsOf<unsigned>(mask), std::vector<unsigned>(30, 0u)) << c.what;
        }
    }
    EXPECT_EQ(stack.byteTotal(), cases.size() * (120u + 120u));  // a shared mask counts for each image
}

// A frame of the HDF5 series without a mask of its size in the file gets the
// zero mask, also at a detector's size (the readers would give the gap mask
// there); a file mask of its size stays.
TEST(Hdf5Iterator, FramesWithoutAMaskOfTheirSizeGetTheZeroMask) {
    constexpr int W = 487, H = 195;  // a Gantrex module
    std::vector<int> px(std::size_t(W) * H, 3);
    px[7] = -2;  // would be marked 2 by the detector's mask
    const YImage frame = testutil::imageOf<int>(px, W, H);
    const struct {
        const char* what;
        boost::optional<YImage> mask;
        bool own;
    } cases[] = {
        {"no mask", boost::none, false},
        {"a mask of another size", markedMask(W, H - 1), false},
        {"a mask of its size", markedMask(W, H), true},
    };
    for (const auto& c : cases) {
        iotest::ScratchDir dir;
        YImage::OptionalData metadata;
        metadata.set_pixel_mask(c.mask);
        {
            YHdf5Writer writer(dir.file("gantrex.h5"), 10, metadata.neXus());
            writer.write(frame);
        }
        const YImage mask = ownPixelMask(YHdf5Iterator(dir.file("gantrex_master.h5"))[1]);
        ASSERT_EQ(mask.width(), W) << c.what;
        ASSERT_EQ(mask.height(), H) << c.what;
        EXPECT_EQ(testutil::pixelsOf<unsigned>(mask), c.own ? testutil::pixelsOf<unsigned>(markedMask(W, H))
                                                            : std::vector<unsigned>(std::size_t(W) * H, 0u))
            << c.what;
    }
}

// Each HDF5 series holds the zero mask of its frame size: two series of two
// sizes read in turn give every frame of one series the same mask block.
TEST(Hdf5Iterator, SeriesOfTwoSizesReadInTurnKeepTheirZeroMasks) {
    iotest::ScratchDir dir;
    for (const auto& [name, w, h] : {std::tuple{"wide.h5", 6, 5}, std::tuple{"tall.h5", 5, 6}}) {
        YHdf5Writer writer(dir.file(name), 10, nexus::YNeXusTree());
        for (int n = 0; n < 2; ++n) writer.write(maskedFrame(w, h));
    }
    YHdf5Iterator wide(dir.file("wide_master.h5")), tall(dir.file("tall_master.h5"));
    const YImage wide1 = wide[1], tall1 = tall[1], wide2 = wide[2], tall2 = tall[2];
    EXPECT_EQ(ownPixelMask(wide1).cdata(), ownPixelMask(wide2).cdata());
    EXPECT_EQ(ownPixelMask(tall1).cdata(), ownPixelMask(tall2).cdata());
    EXPECT_NE(ownPixelMask(wide1).cdata(), ownPixelMask(tall1).cdata());
}

// The readers keep the mask the previous image of a series gives when it has
// the image's size, else give the detector's mask of the pixels read (with
// the CBF reader from the scan made while decoding, with the TIFF reader
// from the pixels): the gaps 1, a module pixel of -2 marked 2.
TEST(Reader, KeepsThePreviousMaskOfTheImagesSizeElseTheDetectors) {
    constexpr int W = 981, H = 407;  // four Gantrex modules
    std::vector<int> px(std::size_t(W) * H, 5);
    px[10 * W + 10] = -2;
    const YImage frame = testutil::imageOf<int>(px, W, H);
    iotest::ScratchDir dir;
    YImageWriter::write(frame, dir.file("g.cbf"), YImageWriter::CBF);
    YImageWriter::write(frame, dir.file("g.tif"), YImageWriter::TIF);
    std::vector<unsigned> detector(std::size_t(W) * H, 0u);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            if ((x >= 487 && x <= 493) || (y >= 195 && y <= 211)) detector[std::size_t(y) * W + x] = 1u;
    detector[10 * W + 10] = 2u;
    const struct {
        const char* what;
        boost::optional<YImage> mask;
        bool own;
    } cases[] = {
        {"no previous mask", boost::none, false},
        {"a previous mask of another size", markedMask(W, H + 1), false},
        {"a previous mask of its size", markedMask(W, H), true},
    };
    for (const char* name : {"g.cbf", "g.tif"}) {
        const std::string path = dir.file(name);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(name) + ": " + c.what);
            YImage::OptionalData previous;
            previous.set_pixel_mask(c.mask);
            YImage image;
            if (name[2] == 'c') {
                YCbfReader(path.c_str(), 0).readData(image, &previous);
            } else {
                YTifReader(path.c_str(), 0).readData(image, &previous);
            }
            const YImage mask = ownPixelMask(image);
            ASSERT_EQ(mask.width(), W);
            ASSERT_EQ(mask.height(), H);
            if (c.own) {
                EXPECT_EQ(testutil::pixelsOf<unsigned>(mask), testutil::pixelsOf<unsigned>(*c.mask));
            } else {
                EXPECT_EQ(testutil::pixelsOf<unsigned>(mask), detector);
            }
        }
    }
}
