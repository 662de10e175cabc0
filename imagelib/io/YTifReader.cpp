/*
 * Decodes single-sample, strip-based TIFF images from bytes already in memory, through libtiff.
 * Construction checks the tags and keeps size, element type and description; readPixelData relies
 * on those values when it opens the same bytes again and decodes the strips into the image. No
 * libtiff handle outlives the call that opened it. The header methods bypass libtiff for the text
 * near the start of the file and add the description kept from the tags.
 */
#include <yimage/YTifReader.h>

#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <limits>
#include <memory>

#include <halvren/YCheckedSize.h>
#include <halvren/YException.h>
#include "YHalvrenHeader_p.h"

namespace halvren::imglib {

namespace {

// libtiff reads the bytes through these procedures; the whole buffer is also
// offered as a mapping, so that strips are decoded straight from it.
struct MemoryStream {
    // Borrowed, not copied: the block of bytes must outlive the stream and the TIFF handle that
    // uses it.
    const char* data;
    toff_t size;
    toff_t pos;
    std::string error;  // first libtiff error while the stream is open
};

// Near the end the count is cut to what is left: with size 100 and pos 90, a request for 20 copies
// 10 bytes. At or past the end it returns 0.
tsize_t readProc(thandle_t h, tdata_t buf, tsize_t n) {
    auto* s = static_cast<MemoryStream*>(h);
    if (n <= 0 || s->pos >= s->size) return 0;
    const toff_t count = std::min<toff_t>(toff_t(n), s->size - s->pos);
    std::memcpy(buf, s->data + s->pos, std::size_t(count));
    s->pos += count;
    return tsize_t(count);
}
tsize_t writeProc(thandle_t, tdata_t, tsize_t) { return 0; }
toff_t seekProc(thandle_t h, toff_t off, int whence) {
    auto* s = static_cast<MemoryStream*>(h);
    toff_t base = 0;
    if (whence == SEEK_CUR)
        base = s->pos;
    else if (whence == SEEK_END)
        base = s->size;
    else if (whence != SEEK_SET)
        return toff_t(-1);
    // Refuses a sum that would wrap around toff_t. A position past the end is accepted, since
    // readProc returns 0 there.
    if (off > ~toff_t(0) - base) return toff_t(-1);
    s->pos = base + off;
    return s->pos;
}
int closeProc(thandle_t) { return 0; }
toff_t sizeProc(thandle_t h) { return static_cast<MemoryStream*>(h)->size; }
// Returning 1 tells libtiff that the mapping succeeded. The cast only satisfies the signature; the
// bytes still belong to the caller, which is why unmapProc releases nothing.
int mapProc(thandle_t h, tdata_t* base, toff_t* size) {
    auto* s = static_cast<MemoryStream*>(h);
    *base = const_cast<char*>(s->data);
    *size = s->size;
    return 1;
}
void unmapProc(thandle_t, tdata_t, toff_t) {}

// Keeps the first error text for our messages; returning 0 lets libtiff's
// own handler report it as well.
int errorHandler(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
    auto* s = static_cast<MemoryStream*>(user);
    if (s && s->error.empty()) {
        // A longer message is cut to 511 characters plus the terminating zero.
        char text[512];
        std::vsnprintf(text, sizeof text, fmt, ap);
        s->error = module ? std::string(module) + ": " + text : std::string(text);
    }
    return 0;
}

struct TiffCloser {
    void operator()(TIFF* t) const noexcept { TIFFClose(t); }
};
struct OptionsFree {
    void operator()(TIFFOpenOptions* o) const noexcept { TIFFOpenOptionsFree(o); }
};

// Ties a TIFF handle to the stream it reads. libtiff keeps the address of _stream, so the object
// must stay where it was built. When the open fails, get() is null.
class OpenTiff {
public:
    explicit OpenTiff(const image::YImageData& bytes)
        : _stream{bytes.cdata() ? bytes.cdata() : "", bytes.size(), 0, {}} {
        // Needed only during the open, because libtiff copies the handler settings into the
        // handle. If the allocation fails, the file is opened without our handler and error()
        // stays empty.
        std::unique_ptr<TIFFOpenOptions, OptionsFree> options(TIFFOpenOptionsAlloc());
        if (options) TIFFOpenOptionsSetErrorHandlerExtR(options.get(), &errorHandler, &_stream);
        _tif.reset(TIFFClientOpenExt("MemTIFF", "r", &_stream, &readProc, &writeProc, &seekProc, &closeProc,
                                     &sizeProc, &mapProc, &unmapProc, options.get()));
    }
    TIFF* get() const { return _tif.get(); }
    const std::string& error() const { return _stream.error; }

private:
    // Declared before _tif so that it is destroyed after it: TIFFClose still calls closeProc with
    // this stream.
    MemoryStream _stream;
    std::unique_ptr<TIFF, TiffCloser> _tif;
};

}  // namespace

YTifReader::YTifReader(const char* fileName, int timeout) : YAbstractImageReader(fileName, timeout) {
    std::cerr << "Read bytes from file " << fileName << " : " << fileSize() << std::endl;
    _readTags();
}

YTifReader::YTifReader(const image::YImageData& bytes, const std::string& name)
    : YAbstractImageReader(bytes, name) {
    _readTags();
}

// Type, bits and size are stored only after every check has passed; until then width and height
// are -1.
void YTifReader::_readTags() {
    const std::string prefix = "Image " + name() + " is corrupted. ";
    const auto corrupted = [&](const std::string& what) { return YImageCorruptedException(prefix + what); };
    _width = _height = -1;
    _description.clear();
    OpenTiff tiff(bytes());
    TIFF* tif = tiff.get();
    if (!tif) throw corrupted("could not open file.");

    std::uint32_t width = 0, height = 0;
    std::uint16_t bits = 0, format = SAMPLEFORMAT_UINT, samples = 1;
    if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width)) throw corrupted("could not read TIFFTAG_IMAGEWIDTH.");
    if (!TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height))
        throw corrupted("could not read TIFFTAG_IMAGELENGTH.");
    if (!TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &bits))
        throw corrupted("could not read TIFFTAG_BITSPERSAMPLE.");
    // A file without this tag holds unsigned integers, the default of the TIFF standard.
    if (!TIFFGetField(tif, TIFFTAG_SAMPLEFORMAT, &format)) format = SAMPLEFORMAT_UINT;
    if (TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &samples) && samples != 1)
        throw corrupted("unsupported TIFFTAG_SAMPLESPERPIXEL (must be 1).");
    // 1 to 3 are unsigned, signed and IEEE floating point; untyped and complex samples are
    // refused.
    if (format < 1 || format > 3)
        throw corrupted("unsupported TIFFTAG_SAMPLEFORMAT " + std::to_string(format) + ".");
    // Whole bytes only, so 12 bits are refused. 24 bits pass here, and readPixelData decides
    // whether an element type exists for them.
    if (bits < 8 || bits > 64 || bits % 8 != 0)
        throw corrupted("unsupported TIFFTAG_BITSPERSAMPLE " + std::to_string(bits) + ".");
    if (format == SAMPLEFORMAT_IEEEFP && bits % 32 != 0)
        throw corrupted("unsupported TIFFTAG_BITSPERSAMPLE " + std::to_string(bits) + " (for FLOAT images).");
    // Both are kept as int below, so larger values would not survive the casts.
    if (width > std::uint32_t(std::numeric_limits<int>::max()) ||
        height > std::uint32_t(std::numeric_limits<int>::max()))
        throw corrupted("image of " + std::to_string(width) + " x " + std::to_string(height) + " pixels.");
    // An image without pixels skips these checks; readPixelData returns at once for it.
    if (width != 0 && height != 0) {
        if (TIFFIsTiled(tif)) throw corrupted("tiled images are not supported.");
        // Uncompressed strips must hold the image; checked before any pixel
        // store is made.
        std::uint16_t compression = COMPRESSION_NONE;
        TIFFGetField(tif, TIFFTAG_COMPRESSION, &compression);
        // An uncompressed 1000 x 1000 image of 16 bits needs 2,000,000 bytes, so a file of
        // 1,500,000 is refused. Compressed data may be smaller than its pixels, so there only an
        // overflowing product is refused.
        const auto needed = checkedProduct({width, height, std::uint64_t(bits / 8)});
        if (!needed || (compression == COMPRESSION_NONE && *needed > fileSize()))
            throw corrupted("image of " + std::to_string(width) + " x " + std::to_string(height) +
                            " pixels of " + std::to_string(bits) + " bits does not fit into " +
                            std::to_string(fileSize()) + " bytes.");
    }

    _type = format == SAMPLEFORMAT_IEEEFP ? datatypes::FLOAT
            : format == SAMPLEFORMAT_INT  ? datatypes::INT
                                          : datatypes::UINT;
    _bits = bits;
    _width = static_cast<int>(width);
    _height = static_cast<int>(height);
    _frameNumber = _seriesNumber = 0;
    char* model = nullptr;
    // The string belongs to the TIFF handle, so it is copied before tiff closes at the end of this
    // method.
    if (TIFFGetField(tif, TIFFTAG_MODEL, &model) && model) _description = model;
}

// The image must already have its store, with _bits / 8 bytes for each pixel: the strips are
// decoded straight into it. A strip that fails throws and leaves the earlier ones written.
void YTifReader::readPixelData(YImage& image) const {
    if (_width == 0 || _height == 0) return;
    if (!datatypes::hasElementType(_type, _bits)) datatypes::throwMissingImplementation(_type, _bits);
    const std::string prefix = "Image " + name() + " is corrupted. ";
    OpenTiff tiff(bytes());
    TIFF* tif = tiff.get();
    if (!tif) throw YImageCorruptedException(prefix + "could not open file.");
    const tmsize_t stripSize = TIFFStripSize(tif);
    const std::uint32_t strips = TIFFNumberOfStrips(tif);
    const std::uint64_t total = image.size() * (_bits / 8);
    const auto covered = checkedMul(std::uint64_t(stripSize), strips);  // none: beyond any image
    // Checked before decoding, so that no tail of the image is left unfilled.
    if (stripSize <= 0 || (covered && *covered < total))
        throw YImageCorruptedException(prefix + "the strips do not cover the image.");
    char* out = image.data();
    for (std::uint32_t i = 0; i < strips; ++i) {
        const std::uint64_t offset = std::uint64_t(i) * std::uint64_t(stripSize);
        if (offset >= total) break;
        // The last strip may reach past the image. With 100 x 100 pixels of 16 bits and strips of
        // 6000 bytes, total is 20000, the offsets are 0, 6000, 12000 and 18000, and the last strip
        // is asked for 2000 bytes.
        const tmsize_t want =
            static_cast<tmsize_t>(std::min<std::uint64_t>(std::uint64_t(stripSize), total - offset));
        const tmsize_t got = TIFFReadEncodedStrip(tif, i, out + offset, want);
        if (got != want)
            throw YImageCorruptedException(prefix + "could not read strip " + std::to_string(i) +
                                           (tiff.error().empty() ? std::string(".") : ": " + tiff.error()));
    }
}

void YTifReader::_readHeaderText(OptionalData& metadata) const {
    // The header lines of our TIFF files follow the directory's bytes
    // directly; a zero byte ends a line here, so that the first line is read too.
    const std::uint64_t n = std::min<std::uint64_t>(fileSize(), 4096);
    // A copy, so that replacing the zero bytes leaves the file's bytes intact for decoding. Header
    // lines beyond the first 4096 bytes are not seen.
    std::string text(fileData() ? fileData() : "", n);
    std::replace(text.begin(), text.end(), '\0', '\n');
    detail::parseHalvrenHeader(text.data(), text.size(), metadata);
}

void YTifReader::readHeaderData(OptionalData& metadata) const {
    _readHeaderText(metadata);
    // Set after the header text is parsed, so the description from the tags takes precedence over
    // one found there.
    if (!_description.empty()) metadata.set_description(_description);
    readModules(metadata);
    readDetectorNumber(metadata);
}

// Gathers this image's values in a separate object before override combines them with the caller's
// metadata. Unlike readHeaderData, it does not call readModules.
void YTifReader::readImageSpecificHeader(OptionalData& metadata) const {
    OptionalData fresh;
    _readHeaderText(fresh);
    if (!_description.empty()) fresh.set_description(_description);
    readDetectorNumber(fresh);
    fresh.override(metadata);
}

void YTifReader::readRawHeader(OptionalData& metadata) const { metadata.setRawHeader(std::string()); }

}  // namespace halvren::imglib
