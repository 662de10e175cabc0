// All 144 pixel-type pairs x 4 operations, new-image and compound, with an
// image and with a scalar, on the heap and in a shared-memory segment, against
// the table that arith_reference.py computes with Python integers and numpy.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <halvren/YShmImage.h>
#include "arith_support.h"
#include "shm_support.h"

using namespace halvren;
using namespace halvren::datatypes;
using halvren::image::YHeapImage;
using halvren::image::YShmImage;

namespace {

// Checks image arithmetic against precomputed results: table() parses the reference file into
// Blocks, one per pair of pixel types, and runTable builds images from a Block, applies the four
// operations and hands the results to mismatch. The vectors left and right hold nl and nr raw
// pixel values. An entry of ops holds nl * nr result pixels, the one for left value i and right
// value j at index j * nl + i. Image building and comparison both depend on that layout.
struct Block {
    Type lt, rt;
    unsigned lb, rb;
    unsigned nl, nr;
    std::vector<unsigned char> left, right;
    struct Result {
        Type type;
        unsigned bits;
        std::vector<unsigned char> bytes;
    } ops[4];
};

// Two digits make one byte, so "ff00" gives 255 and 0. An odd last digit is dropped, and a pair
// that does not start as a hex number makes stoi throw.
std::vector<unsigned char> fromHex(const std::string& hex) {
    std::vector<unsigned char> out(hex.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = std::stoi(hex.substr(2 * i, 2), nullptr, 16);
    return out;
}

// The static local is filled on the first call, so both tests share one parse. A file that cannot
// be opened gives no lines and an empty table, which the size check in runTable reports.
const std::vector<Block>& table() {
    static const std::vector<Block> blocks = [] {
        std::vector<Block> all;
        std::ifstream in(HALVREN_ARITH_TABLE);
        std::string line;
        int op = 0;
        while (std::getline(in, line)) {
            std::istringstream s(line);
            std::string tag, hex;
            s >> tag;
            // A P line opens a Block. The L, R and O lines go to all.back(), so they must come
            // after the P line they belong to.
            if (tag == "P") {
                Block b{};
                int lt, rt;
                s >> lt >> b.lb >> rt >> b.rb >> b.nl >> b.nr;
                b.lt = Type(lt);
                b.rt = Type(rt);
                all.push_back(b);
                op = 0;
            } else if (tag == "L") {
                s >> hex;
                all.back().left = fromHex(hex);
            } else if (tag == "R") {
                s >> hex;
                all.back().right = fromHex(hex);
            } else if (tag == "O") {
                int index, type;
                Block::Result r;
                s >> index >> type >> r.bits >> hex;
                r.type = Type(type);
                r.bytes = fromHex(hex);
                // The slot follows from the order of the O lines, which must therefore be the
                // order of op in runTable: + - * /.
                all.back().ops[op++] = r;
            }
        }
        return all;
    }();
    return blocks;
}

// Equal bytes, or both NaN of a floating type.
bool samePixel(Type type, unsigned bits, const unsigned char* a, const unsigned char* b) {
    // Bytes decide first, so 0.0 and -0.0 count as different. Only NaN gets a second look, because
    // many bit patterns stand for it.
    if (std::memcmp(a, b, bits / 8) == 0) return true;
    if (type != FLOAT) return false;
    if (bits == 32) {
        // Copied out instead of cast, since a pixel in a byte vector need not be aligned for
        // float.
        float x, y;
        std::memcpy(&x, a, 4);
        std::memcpy(&y, b, 4);
        return std::isnan(x) && std::isnan(y);
    }
    double x, y;
    std::memcpy(&x, a, 8);
    std::memcpy(&y, b, 8);
    return std::isnan(x) && std::isnan(y);
}

// The first pixel where image differs from expected (a count of pixels), or
// a text for a wrong type, shape or filter; empty when it matches.
template <class Image>
std::string mismatch(const Image& image, const Block::Result& expected, std::uint64_t offset, std::uint64_t n,
                     std::vector<unsigned> shape) {
    if (image.type() != expected.type || image.typeBits() != expected.bits)
        return "type " + typeStr(image.type()) + "/" + std::to_string(image.typeBits()) + ", expected " +
               typeStr(expected.type) + "/" + std::to_string(expected.bits);
    if (std::vector<unsigned>(image.shape().begin(), image.shape().end()) != shape) return "shape";
    if (image.filter() != halvren::image::YCompression::NONE) return "filter";
    if (!image.ownData()) return "shared buffer";
    const unsigned step = expected.bits / 8;
    // Must hold before the loop, which reads n * step bytes from the image.
    if (image.usedBytes() != n * step) return "size";
    for (std::uint64_t i = 0; i < n; ++i) {
        // offset counts pixels, not bytes, and applies to the expected side alone; the image is
        // read from its first pixel.
        if (!samePixel(expected.type, expected.bits,
                       reinterpret_cast<const unsigned char*>(image.cdata()) + i * step,
                       expected.bytes.data() + (offset + i) * step))
            return "pixel " + std::to_string(i);
    }
    return "";
}

template <class Image, class Alloc>
void runTable(const Alloc& alloc) {
    const auto& blocks = table();
    // Without this check an empty table would pass, as the loop below would have nothing to
    // compare.
    ASSERT_EQ(blocks.size(), 144u) << "reference table " << HALVREN_ARITH_TABLE;
    for (const Block& b : blocks) {
        const std::string pair = typeStr(b.lt) + "/" + std::to_string(b.lb) + " with " + typeStr(b.rt) + "/" +
                                 std::to_string(b.rb);
        const unsigned ls = b.lb / 8, rs = b.rb / 8;
        // Every combination: left index fastest, right index slowest.
        Image left({b.nl, b.nr}, alloc, b.lt, b.lb), right({b.nl, b.nr}, alloc, b.rt, b.rb);
        // With nl = 3 and nr = 2, left becomes l0 l1 l2 l0 l1 l2 and right r0 r0 r0 r1 r1 r1, so
        // pixel by pixel the images meet the expected results in table order.
        for (unsigned j = 0; j < b.nr; ++j) {
            for (unsigned i = 0; i < b.nl; ++i) {
                std::memcpy(left.data() + (j * b.nl + i) * ls, b.left.data() + i * ls, ls);
                std::memcpy(right.data() + (j * b.nl + i) * rs, b.right.data() + j * rs, rs);
            }
        }
        const std::vector<unsigned> shape{b.nl, b.nr};
        const std::uint64_t n = std::uint64_t(b.nl) * b.nr;
        // The left values once, for the scalar cases: there the scalar takes the part of the right
        // index.
        Image row({b.nl}, alloc, b.lt, b.lb);
        std::memcpy(row.data(), b.left.data(), b.left.size());
        const Image leftBefore(left);

        for (int op = 0; op < 4; ++op) {
            const Block::Result& expected = b.ops[op];
            // Indexing the literal picks one character, from + for 0 to / for 3.
            const std::string what = pair + " op " + "+-*/"[op];
            EXPECT_EQ(mismatch(arithtest::apply(op, left, right), expected, 0, n, shape), "") << what;

            // Compound: the copy that shared the buffer keeps its pixels.
            Image compound(left);
            arithtest::applyInPlace(op, compound, right);
            EXPECT_EQ(mismatch(compound, expected, 0, n, shape), "") << what << " compound";
            // The compound result may have another pixel type than lt; left must not take it on.
            EXPECT_EQ(left.type(), b.lt);
            EXPECT_EQ(std::memcmp(left.cdata(), leftBefore.cdata(), left.usedBytes()), 0) << what;

            // With each right value as a scalar of the right element type.
            halvren::datatypes::visitElementType(b.rt, b.rb, [&]<class S>() {
                for (unsigned j = 0; j < b.nr; ++j) {
                    S scalar;
                    std::memcpy(&scalar, b.right.data() + j * rs, sizeof(S));
                    const std::string with = what + " scalar #" + std::to_string(j);
                    // Scalar j matches slice j of the expected pixels: with nl = 4 and j = 2 these
                    // are pixels 8 to 11.
                    EXPECT_EQ(mismatch(arithtest::apply(op, row, scalar), expected, j * b.nl, b.nl, {b.nl}),
                              "")
                        << with;
                    // Works on a copy, because row is needed unchanged for the next scalar and the
                    // next operation.
                    Image scalarCompound(row);
                    arithtest::applyInPlace(op, scalarCompound, scalar);
                    EXPECT_EQ(mismatch(scalarCompound, expected, j * b.nl, b.nl, {b.nl}), "")
                        << with << " compound";
                }
            });
        }
    }
}

TEST(ArithmeticTable, HeapImagesMatchReference) { runTable<YHeapImage>(std::allocator<char>()); }

TEST(ArithmeticTable, SharedMemoryImagesMatchReference) {
    // The images of one Block are destroyed before the next is built, so the 8 MiB need to hold
    // one pair's images at a time, not the whole table's. The segment is declared first and
    // outlives them.
    shmtest::ScopedSegment segment(8 << 20, "arith");
    runTable<YShmImage>(segment.alloc());
}

}  // namespace
