#include "YImageFormats_p.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

#include <yimage/YCbfReader.h>
#include <yimage/YEdfReader.h>
#include <yimage/YTifReader.h>

namespace halvren::imglib::detail {

namespace {

template <class Reader>
std::unique_ptr<YAbstractImageReader> open(const char* fileName, int timeout) {
    return std::make_unique<Reader>(fileName, timeout);
}

constexpr std::array<ImageFormat, 4> formats{{
    {"cbf", true, &open<YCbfReader>, YImageWriter::CBF},
    {"tif", true, &open<YTifReader>, YImageWriter::TIF},
    {"tiff", false, &open<YTifReader>, YImageWriter::NONE},
    {"edf", true, &open<YEdfReader>, YImageWriter::NONE},
}};

}  // namespace

std::span<const ImageFormat> imageFormats() { return formats; }

const ImageFormat* formatOfEnding(std::string_view ending, EndingRule rule) {
    std::string key(ending);
    if (rule == EndingRule::AnyCase)
        std::transform(key.begin(), key.end(), key.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const ImageFormat& format : formats) {
        if (rule == EndingRule::Exact && !format.exact) continue;
        if (key == format.ending) return &format;
    }
    return nullptr;
}

}  // namespace halvren::imglib::detail
