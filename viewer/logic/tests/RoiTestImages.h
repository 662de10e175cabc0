#pragma once
// Small images for the viewer's logic tests: any of the twelve element types,
// pixels given by a function of (x, y).

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>
#include <utility>
#include <vector>

#include <halvren/YDataTypes.h>
#include <halvren/YDispatch.h>
#include <yimage/YImage.h>

#include "roi/RoiComputer.h"

namespace ostrel::test {

using halvren::imglib::YImage;

// The twelve element types in dispatch order, by name.
struct ElementType {
    halvren::datatypes::Type type;
    std::uint32_t bits;
    const char* name;
};
inline constexpr ElementType kElementTypes[] = {
    {halvren::datatypes::Type::BOOL, 8, "bool"},    {halvren::datatypes::Type::CHAR, 8, "char"},
    {halvren::datatypes::Type::INT, 8, "int8"},     {halvren::datatypes::Type::INT, 16, "int16"},
    {halvren::datatypes::Type::INT, 32, "int32"},   {halvren::datatypes::Type::INT, 64, "int64"},
    {halvren::datatypes::Type::UINT, 8, "uint8"},   {halvren::datatypes::Type::UINT, 16, "uint16"},
    {halvren::datatypes::Type::UINT, 32, "uint32"}, {halvren::datatypes::Type::UINT, 64, "uint64"},
    {halvren::datatypes::Type::FLOAT, 32, "float"}, {halvren::datatypes::Type::FLOAT, 64, "double"},
};

// value(x, y) converted to T: rounded and clamped for the integer types (NaN
// gives 0), unchanged for the floating ones.
template <class T, class F>
YImage imageOf(int width, int height, F value) {
    YImage image(width, height, T{});
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const double v = double(value(x, y));
            T t{};
            if constexpr (std::is_floating_point_v<T>) {
                t = T(v);
            } else if constexpr (std::is_same_v<T, bool>) {
                t = v != 0;
            } else if (!std::isnan(v)) {
                const double lo = double(std::numeric_limits<T>::lowest());
                const double hi = double(std::numeric_limits<T>::max());
                t = v <= lo ? std::numeric_limits<T>::lowest()
                            : (v >= hi ? std::numeric_limits<T>::max() : T(std::nearbyint(v)));
            }
            image.setPixel<T>(x, y, t);
        }
    return image;
}

// The same for an element type chosen at run time.
template <class F>
YImage imageOf(halvren::datatypes::Type type, std::uint32_t bits, int width, int height, F value) {
    return halvren::datatypes::visitElementType(type, bits,
                                                [&]<class T>() { return imageOf<T>(width, height, value); });
}

// A signed 32-bit frame whose pixels tell its number and their position:
// number * 1000 + y * width + x.
inline YImage numberedFrame(int width, int height, int number) {
    return imageOf<std::int32_t>(width, height, [=](int x, int y) { return number * 1000 + y * width + x; });
}

// Whether a and b have the same size, element type and pixel bytes.
inline bool samePixels(const YImage& a, const YImage& b) {
    return a.width() == b.width() && a.height() == b.height() && a.type() == b.type() &&
           a.typeBits() == b.typeBits() &&
           std::memcmp(a.cdata(), b.cdata(), std::size_t(a.size()) * a.dataSize()) == 0;
}

// The statistics of shape on image and mask, through the driver.
inline RoiStatistics computeRoi(const StatisticsData& shape, const YImage& image, const YImage& mask) {
    RoiComputer computer;
    computer.setStatisticsData(shape);
    computer.setImage(image);
    computer.setMask(mask);
    return computer.compute();
}

}  // namespace ostrel::test
