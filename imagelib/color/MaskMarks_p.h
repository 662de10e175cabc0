#pragma once
// A pixel mask as the colour and contrast kernels read it: marks bytes, made
// by code typed over the mask element type alone, so that the kernels are
// typed over the image element type only. Private to libYImage.

#include <cstdint>

#include "PixelPlane_p.h"

namespace halvren::imglib::detail {

// Marks of a pixel mask value: bit 0 a gap, bits 1 to 4 a defective pixel.
constexpr unsigned kGapBit = 0x1u;
constexpr unsigned kDefectiveBits = 0x1eu;

// The marks of a mask value: the five lowest bits of the value (unsigned
// masks) or of its magnitude (signed masks; the most negative value marks
// nothing), kGapBit for a true bool, and kGapBit for a floating value that is
// not zero (NaN included); floating marks tell masked from not masked only.
struct MaskMarks {
    const char* data = nullptr;  // null: nothing masked
    std::uint32_t elementBytes = 0;
    bool floating = false;
    // Marks of the n elements from element first on.
    void (*run)(const char* data, std::uint64_t first, std::uint64_t n, std::uint8_t* out) noexcept = nullptr;
    // Marks of the elements at index[0 ... n - 1].
    void (*gather)(const char* data, const std::uint32_t* index, int n, std::uint8_t* out) noexcept = nullptr;

    bool present() const noexcept { return data != nullptr; }
    void row(std::uint64_t first, std::uint64_t n, std::uint8_t* out) const noexcept {
        run(data, first, n, out);
    }
    void at(const std::uint32_t* index, int n, std::uint8_t* out) const noexcept {
        gather(data, index, n, out);
    }
    const void* address(std::uint32_t i) const noexcept { return data + std::uint64_t(i) * elementBytes; }
};

// The marks of mask, whose element type is resolved here (one of the twelve,
// else YNotImplementedException); a mask without pixels marks nothing.
MaskMarks maskMarksOf(const PixelPlane& mask);

// The element type of image is one of the twelve, else YNotImplementedException.
void requireElementType(const PixelPlane& image);

}  // namespace halvren::imglib::detail
