#include <yimage/YImageWriter.h>

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

#include <halvren/YException.h>
#include <halvren/YThreadPool.h>
#include <yimage/YMd5.h>
#include "YCbfCodec_p.h"
#include "YFollowingDigest_p.h"
#include "YHalvrenHeader_p.h"
#include "YImageFormats_p.h"
#include "YReplacingFile_p.h"

namespace halvren::imglib {

namespace {

YImageWriter::Format formatFromEnding(const std::string& fileName) {
    const std::size_t dot = fileName.rfind('.');
    if (dot == std::string::npos) return YImageWriter::NONE;
    const detail::ImageFormat* format =
        detail::formatOfEnding(std::string_view(fileName).substr(dot + 1), detail::EndingRule::Exact);
    return format ? format->writer : YImageWriter::NONE;
}

// A whole file: written to a temporary file beside the target, which
// replaces the target only when every write, the flush to disk and the close
// succeeded. On any failure the old file stays as it was and no partial file
// remains. Every step is checked.
class OutputFile {
public:
    explicit OutputFile(const std::string& name)
        : _name(name), _file(name, detail::YReplacingFile::FollowLinks) {
        if (_file.error()) throw YNoFileAccessException("No write access to " + name);
        _fd = _file.fd();
    }
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Writes the pieces in order, at the file's position or, with at not
    // negative, from that offset on.
    void write(std::vector<iovec> pieces, off_t at = -1) {
        std::size_t first = 0;
        while (first < pieces.size()) {
            const int count = static_cast<int>(std::min<std::size_t>(pieces.size() - first, IOV_MAX));
            const ssize_t done = at < 0 ? ::writev(_fd, pieces.data() + first, count)
                                        : ::pwritev(_fd, pieces.data() + first, count, at);
            if (done < 0) {
                if (errno == EINTR) continue;
                _fail(errno);
            }
            if (at >= 0) at += done;
            std::size_t left = static_cast<std::size_t>(done);
            while (first < pieces.size() && left >= pieces[first].iov_len) left -= pieces[first++].iov_len;
            if (left) {
                pieces[first].iov_base = static_cast<char*>(pieces[first].iov_base) + left;
                pieces[first].iov_len -= left;
            }
            while (first < pieces.size() && pieces[first].iov_len == 0) ++first;
        }
    }
    void close() {
        _fd = -1;
        int err = _file.finish();
        if (!err) err = _file.replace();
        if (err) _fail(err);
    }

private:
    [[noreturn]] void _fail(int err) {
        _file.discard();
        throw YNoFileAccessException("Error writing " + _name + ": " + std::strerror(err));
    }

    std::string _name;
    detail::YReplacingFile _file;
    int _fd;
};

iovec piece(const void* data, std::size_t n) { return iovec{const_cast<void*>(data), n}; }

// ---- CBF ----

const char cbfMagic[4] = {'\x0C', '\x1A', '\x04', '\xD5'};
// Frames of at least this many pixels are encoded in pieces of this many,
// each digested on a thread of the pool while the next one is encoded.
constexpr std::uint64_t encodePiecePixels = 1u << 18;
// Plain sections at least this long are digested on a thread of the pool.
constexpr std::uint64_t parallelDigestBytes = 1u << 20;
constexpr std::size_t cbfPadding = 4095;
const char cbfTrailer[] = "\r\n--CIF-BINARY-FORMAT-SECTION----\r\n;\r\n\r\n";

std::string dataName(const std::string& fileName) {
    const std::size_t slash = fileName.rfind('/');
    std::string base = slash == std::string::npos ? fileName : fileName.substr(slash + 1);
    const std::size_t dot = base.rfind('.');
    if (dot != std::string::npos) base.erase(dot);
    return "data_" + base;
}

void writeCbf(const YImage& image, const std::string& fileName) {
    // Signed 32-bit values. Unsigned 32-bit pixels are read as they are: their
    // conversion keeps the low 32 bits, so a value above 2^31 - 1 is written
    // as its bits, the value less 2^32, like any other converted pixel.
    const bool bits32 =
        image.typeBits() == 32 && (image.type() == datatypes::INT || image.type() == datatypes::UINT);
    const YImage pixels = bits32 ? image : image.asType<int>();
    const std::uint64_t n = pixels.size();
    const std::int32_t* src = reinterpret_cast<const std::int32_t*>(pixels.cdata());

    // Byte offset, unless more than n / 4 differences need 32 bits or more.
    // Every byte of the buffer that is used is written by the encoder first,
    // so it is taken unfilled: a released block of the size where there is
    // one, its pages mapped already. A large frame is encoded in pieces, each
    // digested beside the encoding of the next.
    image::YImageData encoded(static_cast<std::uint32_t>(n * 4), image::unfilled);
    unsigned char* buffer = n ? reinterpret_cast<unsigned char*>(encoded.data()) : nullptr;
    detail::YByteOffsetEncoder encoder(src, n, buffer, n * 4, n / 4);
    std::optional<detail::YFollowingDigest> digest;
    bool byteOffset;
    if (n < encodePiecePixels) {
        byteOffset = encoder.encodeTo(n);
    } else {
        digest.emplace(buffer);
        byteOffset = true;
        for (std::uint64_t done = 0; done < n && byteOffset;) {
            done = std::min(n, done + encodePiecePixels);
            byteOffset = encoder.encodeTo(done);
            if (byteOffset) digest->handOver(encoder.bytes());
        }
        if (!byteOffset) digest.reset();  // the digest of the plain values is taken below
    }
    std::uint64_t size = encoder.bytes();
    const unsigned char* binary = buffer;
    if (!byteOffset) {
        size = n * 4;
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
        for (std::uint64_t i = 0; i < n; ++i) {
            const std::uint32_t v = __builtin_bswap32(static_cast<std::uint32_t>(src[i]));
            std::memcpy(buffer + 4 * i, &v, 4);
        }
#else
        binary = reinterpret_cast<const unsigned char*>(src);
#endif
    }

    std::string text;
    text.reserve(2048);
    text += "###CBF: VERSION 1.5, CBFlib v0.7.8 - ZUR/HALVREN GANTREX detectors\r\n\r\n";
    text += dataName(fileName) + "\r\n\r\n";
    text += "_array_data.header_convention \"ZUR_1.0\"\r\n";
    text += "_array_data.header_contents\r\n;\r\n";
    text += detail::setHalvrenHeader(pixels.optionalData());
    text += ";\r\n\r\n";
    text += "_array_data.data\r\n;\r\n";
    text += "--CIF-BINARY-FORMAT-SECTION--\r\n";
    text += "Content-Type: application/octet-stream;\r\n";
    text += byteOffset ? "     conversions=\"x-CBF_BYTE_OFFSET\"\r\n" : "     conversions=\"x-CBF_NONE\"\r\n";
    text += "Content-Transfer-Encoding: BINARY\r\n";
    text += "X-Binary-Size: " + std::to_string(size) + "\r\n";
    text += "X-Binary-ID: 1\r\n";
    text += "X-Binary-Element-Type: \"signed 32-bit integer\"\r\n";
    text += "X-Binary-Element-Byte-Order: LITTLE_ENDIAN\r\n";
    text += "Content-MD5: ";
    const std::size_t md5At = text.size();
    text += std::string(24, '=') + "\r\n";  // the digest, filled in below
    text += "X-Binary-Number-of-Elements: " + std::to_string(n) + "\r\n";
    text += "X-Binary-Size-Fastest-Dimension: " + std::to_string(pixels.width()) + "\r\n";
    text += "X-Binary-Size-Second-Dimension: " + std::to_string(pixels.height()) + "\r\n";
    text += "X-Binary-Size-Padding: 4095\r\n\r\n";
    text.append(cbfMagic, 4);

    static const char zeros[cbfPadding] = {};
    const std::vector<iovec> tail = {piece(binary, size), piece(zeros, cbfPadding),
                                     piece(cbfTrailer, sizeof cbfTrailer - 1)};
    OutputFile file(fileName);
    if (digest) {
        // The section is written behind the header's place while the digest
        // of its last piece is completed; the header follows.
        file.write(tail, static_cast<off_t>(text.size()));
        text.replace(md5At, 24, digest->finish(size).toBase64());
        file.write({piece(text.data(), text.size())}, 0);
    } else if (size >= parallelDigestBytes) {
        // Likewise for plain values, digested in one task.
        YMd5 md5;
        YTaskGroup digester;
        digester.run([&] { md5.hash(binary, size); });
        file.write(tail, static_cast<off_t>(text.size()));
        digester.wait();
        text.replace(md5At, 24, md5.toBase64());
        file.write({piece(text.data(), text.size())}, 0);
    } else {
        YMd5 md5;
        md5.hash(binary, size);
        text.replace(md5At, 24, md5.toBase64());
        std::vector<iovec> all = {piece(text.data(), text.size())};
        all.insert(all.end(), tail.begin(), tail.end());
        file.write(all);
    }
    file.close();
}

// ---- TIFF ----

constexpr std::size_t tifBlock = 4096;

void put16(unsigned char* p, std::uint32_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}
void put32(unsigned char* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// The 4096-byte header block of a TIFF file with one strip of 32-bit
// pixels at 4096 (format TIF_INT or TIF_FLOAT).
void tifHeader(unsigned char* block, const YImage& image, YImageWriter::Format format) {
    std::memset(block, 0, tifBlock);
    const std::uint32_t width = static_cast<std::uint32_t>(image.width());
    const std::uint32_t height = static_cast<std::uint32_t>(image.height());
    const std::string description = image.optionalData().description().value_or(std::string());
    block[0] = block[1] = 'I';
    put16(block + 2, 42);
    put32(block + 4, 8);
    put16(block + 8, 14);
    std::uint32_t offset = 8 + 2 + 14 * 12 + 4;
    unsigned char* entry = block + 10;
    const auto next = [&]() { offset = (offset + 3) & ~3u; };
    enum { ASCII = 2, SHORT = 3, LONG = 4, RATIONAL = 5 };
    // SHORT when the value fits, else LONG (sizes above 65535).
    const auto number = [&](std::uint16_t tag, std::uint32_t value) {
        put16(entry, tag);
        put16(entry + 2, value <= 0xffff ? SHORT : LONG);
        put32(entry + 4, 1);
        if (value <= 0xffff)
            put16(entry + 8, value);
        else
            put32(entry + 8, value);
        entry += 12;
        next();
    };
    const auto outOfLine = [&](std::uint16_t tag, std::uint16_t type, std::uint32_t count, const void* data,
                               std::uint32_t bytes) {
        put16(entry, tag);
        put16(entry + 2, type);
        put32(entry + 4, count);
        if (bytes <= 4) {
            std::memcpy(entry + 8, data, bytes);
        } else {
            put32(entry + 8, offset);
            std::memcpy(block + offset, data, bytes);
            offset += bytes;
        }
        entry += 12;
        next();
    };
    number(256, width);
    number(257, height);
    number(258, 32);
    number(259, 1);
    number(262, 1);
    outOfLine(272, ASCII, static_cast<std::uint32_t>(description.size() + 1), description.c_str(),
              static_cast<std::uint32_t>(description.size() + 1));
    number(273, 4096);
    number(278, height);
    put16(entry, 279);
    put16(entry + 2, LONG);
    put32(entry + 4, 1);
    put32(entry + 8, width * height * 4);
    entry += 12;
    next();
    unsigned char one[8];
    put32(one, 1);
    put32(one + 4, 1);
    outOfLine(282, RATIONAL, 1, one, 8);
    outOfLine(283, RATIONAL, 1, one, 8);
    number(296, 1);
    outOfLine(305, ASCII, 7, "OSTREL", 7);
    const std::uint32_t sampleFormat = format == YImageWriter::TIF_FLOAT ? 3 : 2;
    put16(entry, 339);
    put16(entry + 2, SHORT);
    put32(entry + 4, 1);
    put16(entry + 8, sampleFormat);
    put16(entry + 10, sampleFormat);
    entry += 12;
    next();
    // The next directory offset (bytes 178 to 181) stays 0.
    const std::string text = detail::setHalvrenHeader(image.optionalData());
    if (offset + text.size() <= tifBlock) std::memcpy(block + offset, text.data(), text.size());
}

// The longest description whose Model text, rationals and Software text end
// within the block.
constexpr std::size_t maxTifDescription = tifBlock - 184 - 16 - 8 - 4;

void writeTif(const YImage& image, const std::string& fileName, YImageWriter::Format format) {
    const YImage pixels = format == YImageWriter::TIF_FLOAT ? image.asType<float>() : image.asType<int>();
    const auto description = pixels.optionalData().description();
    if (description && description->size() > maxTifDescription)
        throw YOutOfRangeException("YImageWriter: a description of " + std::to_string(description->size()) +
                                   " characters does not fit into a TIFF header of " + fileName);
    unsigned char block[tifBlock];
    tifHeader(block, pixels, format);
    const std::uint64_t bytes = pixels.size() * 4;
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
#error "the TIFF writer stores little-endian pixels"
#endif
    OutputFile file(fileName);
    file.write({piece(block, tifBlock), piece(pixels.cdata(), bytes)});
    file.close();
}

}  // namespace

YImageWriter::YImageWriter() : _format(NONE) {}

YImageWriter::YImageWriter(const std::string& fileName, Format format)
    : _fileName(fileName), _format(format) {
    if (_format == NONE) _format = formatFromEnding(fileName);
}

void YImageWriter::setFileName(const std::string& fileName) {
    _fileName = fileName;
    if (_format == NONE) _format = formatFromEnding(fileName);
}

void YImageWriter::write(const YImage& image) const {
    if (_format == NONE) throw YUnknownFormatException("YImageWriter: File format is NONE");
    const datatypes::Type type = image.type();
    if (_format == CBF) {
        writeCbf(image, _fileName);
    } else if (_format == TIF_INT || (_format == TIF && type == datatypes::INT) || type == datatypes::UINT) {
        writeTif(image, _fileName, TIF_INT);
    } else if (_format == TIF_FLOAT || (_format == TIF && type == datatypes::FLOAT)) {
        writeTif(image, _fileName, TIF_FLOAT);
    } else {
        // TIFF files of ours hold 32-bit integers or floats only.
        datatypes::throwMissingImplementation(type, image.typeBits());
    }
}

void YImageWriter::write(const YImage& image, const std::string& fileName, Format format) {
    YImageWriter writer(std::string(), format);
    writer.setFileName(fileName);
    writer.write(image);
}

}  // namespace halvren::imglib
