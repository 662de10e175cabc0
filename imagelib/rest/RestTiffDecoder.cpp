/*
 * Turns TIFF bytes in memory into a heap image by giving libtiff stream callbacks instead of a
 * file. decodeTiff keeps a MemoryStream on its stack, and libtiff hands its address back to the
 * callbacks and handlers, so the read position and the first error belong to one call. Tags are
 * checked first, then the image is allocated, then the strips are decoded straight into it, one
 * after another.
 */
#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

#include "RestTiffDecoder_p.h"
#include "YException.h"

namespace halvren::imglib::detail {

namespace {

// Borrows the bytes, which must stay valid until the TIFF handle is closed. After a seek pos may
// lie beyond size.
struct MemoryStream {
    const char* data;
    toff_t size;
    toff_t pos;
    std::string error;  // first libtiff error of this stream
};

// Returns a short count at the end: with size 100 and pos 90, a request for 16 copies 10. Testing
// pos >= size first keeps the unsigned subtraction from wrapping.
tsize_t readProc(thandle_t h, tdata_t buf, tsize_t n) {
    auto* s = static_cast<MemoryStream*>(h);
    if (n <= 0 || s->pos >= s->size) return 0;
    const toff_t count = std::min<toff_t>(toff_t(n), s->size - s->pos);
    std::memcpy(buf, s->data + s->pos, size_t(count));
    s->pos += count;
    return tsize_t(count);
}

// libtiff requires a write callback even for a handle opened for reading.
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
    // Offsets arrive as unsigned 64-bit values; a result past the end is
    // allowed (reads there return nothing), a wrapped one is not.
    if (off > ~toff_t(0) - base) return toff_t(-1);
    s->pos = base + off;
    return s->pos;
}

// Nothing to release: the stream is a local of decodeTiff and the bytes belong to the caller.
int closeProc(thandle_t) { return 0; }
toff_t sizeProc(thandle_t h) { return static_cast<MemoryStream*>(h)->size; }

// Offers the whole buffer as a memory map, so libtiff can take data from it without going through
// readProc.
int mapProc(thandle_t h, tdata_t* base, toff_t* size) {
    auto* s = static_cast<MemoryStream*>(h);
    *base = const_cast<char*>(s->data);
    *size = s->size;
    return 1;
}
void unmapProc(thandle_t, tdata_t, toff_t) {}

// Keeps only the first message, cut to 511 characters. Returning 1 tells libtiff that the message
// is handled, so its global handler is not called as well.
int errorHandler(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
    auto* s = static_cast<MemoryStream*>(user);
    if (s && s->error.empty()) {
        char text[512];
        std::vsnprintf(text, sizeof text, fmt, ap);
        s->error = module ? std::string(module) + ": " + text : std::string(text);
    }
    return 1;
}

int warningHandler(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TiffCloser {
    void operator()(TIFF* t) const noexcept { TIFFClose(t); }
};
struct OptionsFree {
    void operator()(TIFFOpenOptions* o) const noexcept { TIFFOpenOptionsFree(o); }
};

}  // namespace

image::YHeapImage decodeTiff(const image::YImageData& bytes, const std::string& name) {
    // Declared before the handle so that it is destroyed after it: TIFFClose still calls back with
    // this address.
    MemoryStream stream{bytes.cdata(), bytes.size(), 0, {}};
    // Captures stream by reference, so the text includes a libtiff error recorded at any time
    // before the throw.
    auto corrupted = [&](const std::string& reason) {
        std::string text = "Image " + name + " is corrupted. " + reason;
        if (!stream.error.empty()) text += " (" + stream.error + ")";
        return YImageCorruptedException(text);
    };
    if (bytes.size() == 0) throw corrupted("The reply holds no bytes.");

    std::unique_ptr<TIFFOpenOptions, OptionsFree> options(TIFFOpenOptionsAlloc());
    if (!options) throw std::bad_alloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), &errorHandler, &stream);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), &warningHandler, &stream);
    std::unique_ptr<TIFF, TiffCloser> tif(TIFFClientOpenExt(name.c_str(), "r", &stream, &readProc, &writeProc,
                                                            &seekProc, &closeProc, &sizeProc, &mapProc,
                                                            &unmapProc, options.get()));
    if (!tif) throw corrupted("The data cannot be opened as TIFF.");

    uint32_t width = 0, height = 0;
    uint16_t bits = 0, samples = 1, format = SAMPLEFORMAT_UINT;
    if (!TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &width) ||
        !TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &height))
        throw corrupted("The image size is missing.");
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLEFORMAT, &format);
    if (width == 0 || height == 0) throw corrupted("The image is empty.");
    if (samples != 1)
        throw corrupted("Expected one sample per pixel, found " + std::to_string(samples) + ".");
    if (TIFFIsTiled(tif.get())) throw corrupted("Tiled images are not supported.");

    datatypes::Type type = datatypes::NONE;
    if (format == SAMPLEFORMAT_UINT && (bits == 8 || bits == 16 || bits == 32 || bits == 64))
        type = datatypes::UINT;
    else if (format == SAMPLEFORMAT_INT && (bits == 8 || bits == 16 || bits == 32 || bits == 64))
        type = datatypes::INT;
    else if (format == SAMPLEFORMAT_IEEEFP && (bits == 32 || bits == 64))
        type = datatypes::FLOAT;
    else
        throw corrupted("Unsupported pixel format " + std::to_string(format) + " with " +
                        std::to_string(bits) + " bits.");

    const std::uint64_t rowBytes = std::uint64_t(width) * (bits / 8);
    // The strips are laid into the image back to back, so libtiff's row must have no padding: 1000
    // pixels of 16 bits must give 2000 bytes.
    if (std::uint64_t(TIFFScanlineSize64(tif.get())) != rowBytes) throw corrupted("Unexpected row size.");

    image::YHeapImage image(width, height, std::allocator<char>(), type, bits);
    char* out = image.data();
    const std::uint64_t total = rowBytes * height;

    uint32_t rowsPerStrip = height;
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    // A strip height above the image height means one single strip. Zero would break the division
    // below.
    if (rowsPerStrip == 0 || rowsPerStrip > height) rowsPerStrip = height;
    const uint32_t strips = TIFFNumberOfStrips(tif.get());
    // Rounds up: 100 rows in strips of 32 give 131 / 32 = 4 strips.
    const std::uint64_t needed = (std::uint64_t(height) + rowsPerStrip - 1) / rowsPerStrip;
    if (strips < needed) throw corrupted("The image has too few strips.");

    std::uint64_t done = 0;
    for (uint32_t s = 0; s < needed; ++s) {
        // The last strip may be shorter: in that example strip 3 holds 100 - 96 = 4 rows.
        const std::uint64_t rows =
            std::min<std::uint64_t>(rowsPerStrip, height - std::uint64_t(s) * rowsPerStrip);
        const std::uint64_t want = rows * rowBytes;
        // want limits what libtiff writes at out + done; a shorter result is refused, so no part
        // of the image stays unfilled.
        const tmsize_t got = TIFFReadEncodedStrip(tif.get(), s, out + done, tmsize_t(want));
        if (got < 0 || std::uint64_t(got) != want)
            throw corrupted("Strip " + std::to_string(s) + " cannot be read.");
        done += want;
    }
    if (done != total) throw corrupted("The pixel data is incomplete.");
    return image;
}

}  // namespace halvren::imglib::detail
