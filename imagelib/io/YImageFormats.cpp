/*
 * Maps a file name's ending to a row of one constant table, from which callers take a reader
 * factory, a writer format or the HDF5 flag. formatOfEnding does the lookup; isHdf5Ending asks it
 * without regard to case, and isHdf5FileName first cuts the ending out of the normalised path. No
 * state is kept, and the returned pointers refer to static rows, so callers do not free them.
 */
#include <yimage/YImageFormats.h>

#include "YImageFormats_p.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

#include <halvren/YException.h>
#include <yimage/YCbfReader.h>
#include <yimage/YEdfReader.h>
#include <yimage/YImageUtils.h>
#include <yimage/YTifReader.h>

namespace halvren::imglib::detail {

namespace {

template <class Reader>
std::unique_ptr<YAbstractImageReader> open(const char* fileName, int timeout) {
    return std::make_unique<Reader>(fileName, timeout);
}

constexpr std::array<ImageFormat, 6> formats{{
    {"cbf", true, &open<YCbfReader>, YImageWriter::CBF, false},
    {"tif", true, &open<YTifReader>, YImageWriter::TIF, false},
    {"tiff", false, &open<YTifReader>, YImageWriter::NONE, false},
    {"edf", true, &open<YEdfReader>, YImageWriter::NONE, false},
    {"h5", false, nullptr, YImageWriter::NONE, true},
    {"hdf5", false, nullptr, YImageWriter::NONE, true},
}};

}  // namespace

std::span<const ImageFormat> imageFormats() { return formats; }

const ImageFormat* formatOfEnding(std::string_view ending, EndingRule rule) {
    // Only the key is lowered, never the table's ending: "TIFF" finds "tiff" under AnyCase, while
    // Exact skips that row and ends with null.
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

namespace halvren::imglib {

bool isHdf5Ending(std::string_view ending) {
    const detail::ImageFormat* format = detail::formatOfEnding(ending, detail::EndingRule::AnyCase);
    return format && format->hdf5;
}

bool isHdf5FileName(const std::string& fileName) {
    std::string path = fileName;
    try {
        utils::normalizePath(path);
    } catch (const YException&) {
        return false;
    }
    const std::size_t slash = path.rfind('/');
    const std::size_t dot = path.rfind('.');
    // A dot before the last slash belongs to a directory: "/run.h5/frame" has its dot at 4 and its
    // slash at 7, so it has no ending.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
    return isHdf5Ending(std::string_view(path).substr(dot + 1));
}

}  // namespace halvren::imglib
