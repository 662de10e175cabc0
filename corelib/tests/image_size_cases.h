#pragma once
// Shapes at and beyond the 2^32-bit limit of pixel data, through every
// constructor form and resize of an image, for any allocator form: too large
// throws YOutOfRangeException and leaves the image as it was, a zero extent
// gives an empty image, whatever the other extents are.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <halvren/YBasicImage.h>
#include <halvren/YException.h>

namespace sizecases {

enum Outcome { EMPTY, FITS, TOO_LARGE };

struct Row {
    std::vector<unsigned> shape;
    std::uint32_t bits;
    Outcome outcome;
};

inline const std::vector<Row>& rows() {
    static const std::vector<Row> table = {
        {{1u << 29, 1u << 29}, 64, TOO_LARGE},            // 2^64 bits: wraps to exactly 0
        {{65536, 65536, 65536, 65536}, 8, TOO_LARGE},     // 2^67 bits: wraps to exactly 0
        {{1u << 31, 1u << 31, 1u << 31}, 16, TOO_LARGE},  // 2^97 bits: wraps to exactly 0
        {{(1u << 29) + 1, (1u << 29) - 1, (1u << 29) + 1, (1u << 29) - 1}, 64, TOO_LARGE},  // wraps to 64
        {{65536, 65536, 65536}, 32, TOO_LARGE},  // 2^53 bits, no wrap
        {{65536, 65536}, 8, TOO_LARGE},          // 2^32 pixels, 2^35 bits
        {{1u << 27}, 32, TOO_LARGE},             // exactly 2^32 bits
        {{(1u << 27) - 1}, 32, FITS},            // just below
        {{4150, 4371}, 64, FITS},
        {{3, 5}, 16, FITS},
        {{65536, 65536, 65536, 65536, 0}, 8, EMPTY},  // zero after an overflow
        {{0, 65536, 65536, 65536, 65536}, 8, EMPTY},
        {{1u << 29, 0}, 64, EMPTY},
    };
    return table;
}

inline std::string describe(const Row& r) {
    std::string s;
    for (unsigned e : r.shape) s += (s.empty() ? "" : " x ") + std::to_string(e);
    return s + " at " + std::to_string(r.bits) + " bits";
}

template <class Image>
void expectOutcome(const Image& img, const Row& r) {
    if (r.outcome == EMPTY) {
        EXPECT_TRUE(img.empty());
        EXPECT_TRUE(img.shape().empty());
    } else {
        EXPECT_EQ(std::vector<unsigned>(img.shape().begin(), img.shape().end()), r.shape);
        EXPECT_EQ(img.usedBytes() * 8, img.size() * r.bits);
    }
}

// Builds an image through one form.
template <class Image, class Build>
void expectForm(const Row& r, const char* form, Build build) {
    SCOPED_TRACE(form);
    if (r.outcome == TOO_LARGE) {
        EXPECT_THROW(build(), halvren::YOutOfRangeException);
    } else {
        const Image img = build();
        expectOutcome(img, r);
    }
}

template <class T, class Image, class Alloc>
void typedForms(const Row& r, const Alloc& alloc) {
    expectForm<Image>(r, "typed shape",
                      [&] { return Image(static_cast<const T*>(nullptr), r.shape, alloc); });
    if (r.shape.size() == 1)
        expectForm<Image>(r, "typed n",
                          [&] { return Image(static_cast<const T*>(nullptr), r.shape[0], alloc); });
    if (r.shape.size() == 2)
        expectForm<Image>(r, "typed width x height", [&] {
            return Image(static_cast<const T*>(nullptr), r.shape[0], r.shape[1], alloc);
        });
}

// Rows that fit are built only when their pixels take at most maxBytes.
template <class Image, class Alloc>
void checkAll(const Alloc& alloc, std::uint64_t maxBytes) {
    using namespace halvren::datatypes;
    for (const Row& r : rows()) {
        if (r.outcome == FITS) {
            std::uint64_t bytes = r.bits / 8;
            for (unsigned e : r.shape) bytes *= e;
            if (bytes > maxBytes) continue;
        }
        SCOPED_TRACE(describe(r));
        const Type type = r.bits == 32 || r.bits == 64 ? FLOAT : UINT;
        expectForm<Image>(r, "shape", [&] { return Image(r.shape, alloc, type, r.bits); });
        if (r.shape.size() == 2)
            expectForm<Image>(r, "width x height",
                              [&] { return Image(r.shape[0], r.shape[1], alloc, type, r.bits); });
        expectForm<Image>(r, "unfilled shape",
                          [&] { return Image(r.shape, halvren::image::unfilled, alloc, type, r.bits); });
        if (r.shape.size() == 2)
            expectForm<Image>(r, "unfilled width x height", [&] {
                return Image(r.shape[0], r.shape[1], halvren::image::unfilled, alloc, type, r.bits);
            });
        switch (r.bits) {
            case 8:
                typedForms<std::uint8_t, Image>(r, alloc);
                break;
            case 16:
                typedForms<std::uint16_t, Image>(r, alloc);
                break;
            case 32:
                typedForms<float, Image>(r, alloc);
                break;
            case 64:
                typedForms<double, Image>(r, alloc);
                break;
        }

        // The resize forms, on an image of 24 bytes of pixels, which must keep
        // its shape and bytes when the new shape is too large.
        const char px[24] = "twenty-four pixel bytes";
        const unsigned n = 24 * 8 / r.bits;
        const auto expectResize = [&](const char* form, auto resize) {
            SCOPED_TRACE(form);
            Image img(std::vector<unsigned>{n}, alloc, type, r.bits);
            std::memcpy(img.data(), px, 24);
            if (r.outcome == TOO_LARGE) {
                EXPECT_THROW(resize(img), halvren::YOutOfRangeException);
                EXPECT_EQ(std::vector<unsigned>(img.shape().begin(), img.shape().end()),
                          std::vector<unsigned>{n});
                EXPECT_EQ(img.usedBytes(), 24u);
                EXPECT_EQ(std::memcmp(img.cdata(), px, 24), 0);
            } else {
                resize(img);
                expectOutcome(img, r);
            }
        };
        expectResize("resize", [&](Image& img) { img.resize(r.shape); });
        expectResize("resize(first, last)", [&](Image& img) { img.resize(r.shape.begin(), r.shape.end()); });
        if (r.shape.size() == 1) expectResize("resize1D", [&](Image& img) { img.resize1D(r.shape[0]); });
        if (r.shape.size() == 2)
            expectResize("resize2D", [&](Image& img) { img.resize2D(r.shape[0], r.shape[1]); });
    }
}

}  // namespace sizecases
