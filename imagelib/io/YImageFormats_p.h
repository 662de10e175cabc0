#pragma once
// The image file formats that a file name's ending selects, written once for
// readImage, the numbered file series, the writer and the series facade. Each
// keeps its own rule for comparing the ending: readImage and the writer take
// it as written ("cbf", "tif", "edf"), the series lowers its case first and
// also knows "tiff", "h5" and "hdf5" (the HDF5 rows, which no frame reader
// reads: the series opens them as master files, <yimage/YImageFormats.h>).

#include <memory>
#include <span>
#include <string_view>

#include <yimage/YAbstractImageReader.h>
#include <yimage/YImageWriter.h>

namespace halvren::imglib::detail {

enum class EndingRule {
    // The ending exactly as written, among the endings marked exact
    // (readImage, the writer).
    Exact,
    // The ending in any case, among all endings (the file series).
    AnyCase,
};

struct ImageFormat {
    // The ending without its dot, in lower case.
    const char* ending;
    // Whether the exact rule knows the ending.
    bool exact;
    // Opens a reader of the file, waiting up to timeout ms for it to appear;
    // null for an HDF5 ending.
    std::unique_ptr<YAbstractImageReader> (*reader)(const char* fileName, int timeout);
    // What the writer writes for this ending; NONE when it writes none.
    YImageWriter::Format writer;
    // An HDF5 master or data file, read by YHdf5Iterator and written by
    // YHdf5Writer.
    bool hdf5;
};

// Every format, one row per ending.
std::span<const ImageFormat> imageFormats();

// The format of an ending (the text after a file name's last dot, without
// the dot) under rule, or null when the rule knows none.
const ImageFormat* formatOfEnding(std::string_view ending, EndingRule rule);

}  // namespace halvren::imglib::detail
