#include <yimage/YCbfReader.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <mutex>
#include <string_view>

#include <halvren/YCheckedSize.h>
#include <halvren/YException.h>
#include <halvren/YNumberText.h>
#include <halvren/YThreadPool.h>
#include <halvren/YThreads.h>
#include <yimage/YMd5.h>
#include "YCbfCodec_p.h"
#include "YDetector_p.h"
#include "YFollowingDigest_p.h"
#include "YReadFile_p.h"

namespace halvren::imglib {

namespace {

const char magic[4] = {'\x0C', '\x1A', '\x04', '\xD5'};

// Sections at least this long are checked on a thread of the pool while they
// are decoded.
constexpr std::uint64_t parallelChecksumBytes = 1u << 20;

// The digits after key (blanks and tabs skipped), or none.
boost::optional<std::uint64_t> numberAfter(std::string_view header, std::string_view key) {
    std::size_t p = header.find(key);
    if (p == std::string_view::npos) return boost::none;
    p += key.size();
    while (p < header.size() && (header[p] == ' ' || header[p] == '\t')) ++p;
    std::uint64_t v;
    const char* first = header.data() + p;
    if (text::numberAt(first, header.data() + header.size(), v).ec != std::errc()) return boost::none;
    return v;
}

}  // namespace

// The Content-MD5 digest of a large binary section, taken on a thread of the
// pool while the file is read: each piece is digested once it is read.
struct YCbfReader::YBodyDigest {
    // The section from byte start of the file, which begins at byte lead of
    // the block.
    YBodyDigest(const image::YImageData& block, std::uint32_t lead, std::uint64_t start, std::uint64_t size)
        : block(block),
          start(start),
          size(size),
          digest(reinterpret_cast<const unsigned char*>(this->block.cdata()) + lead + start) {}
    // The Base64 digest of the section; the first call waits for the task.
    std::string result() {
        std::lock_guard lock(resultLock);
        if (!finished) {
            base64 = digest.finish(size).toBase64();
            finished = true;
        }
        return base64;
    }

    const image::YImageData block;  // the bytes the task reads: ends after it
    const std::uint64_t start, size;
    detail::YFollowingDigest digest;
    std::mutex resultLock;
    bool finished = false;  // under resultLock
    std::string base64;     // under resultLock
};

// A file as the reader sees it: the whole of it, and a copy of its head for
// the header parsers of the base: the "#" lines in the first 4096 bytes and
// the text up to the binary section. With more than one thread, the digest of
// a large binary section with a Content-MD5 begins with the read.
struct YCbfReader::YFileView {
    std::shared_ptr<YBodyDigest> digest;  // first: its task ends before the read's block is let go
    std::uint64_t searched = 0;           // bytes without the magic number
    bool unchecked = false;               // no digest follows this read
    detail::YFileBytes bytes;             // the whole file
    const char* data = nullptr;
    std::uint64_t size = 0;
    image::YImageData head;

    // After each piece of the read: finds the binary section and hands what
    // is read of it to the digest.
    void follow(const image::YImageData& block, std::uint32_t lead, std::uint64_t done) {
        if (!digest) {
            if (unchecked) return;
            const std::string_view seen(block.cdata() + lead, done);
            const std::size_t at = seen.find(std::string_view(magic, 4), searched);
            if (at == std::string_view::npos) {
                searched = done > 3 ? done - 3 : 0;
                return;
            }
            // The header as the frame's checks read it below.
            const std::string_view header = seen.substr(0, at);
            const auto binary = numberAfter(header, "X-Binary-Size: ");
            if (!binary || *binary < parallelChecksumBytes ||
                header.find("Content-MD5: ") == std::string_view::npos) {
                unchecked = true;
                return;
            }
            digest = std::make_shared<YBodyDigest>(block, lead, at + 4, *binary);
        }
        digest->digest.handOver(std::min(done > digest->start ? done - digest->start : 0, digest->size));
    }

    explicit YFileView(const char* fileName)
        : bytes(detail::readWholeFileAligned(
              fileName, /*exactSize=*/false,
              numThreads() > 1
                  ? detail::YReadProgress([this](const image::YImageData& block, std::uint32_t lead,
                                                 std::uint64_t done) { follow(block, lead, done); })
                  : detail::YReadProgress())) {
        data = bytes.data();
        size = bytes.size();
        const std::string_view all(data ? data : "", size);
        const std::size_t magicAt = all.find(std::string_view(magic, 4));
        std::uint64_t headSize =
            std::max<std::uint64_t>(4096, magicAt == std::string_view::npos ? 0 : magicAt + 4);
        headSize = std::min(headSize, size);
        head = image::YImageData(static_cast<std::uint32_t>(headSize));
        if (headSize) std::memcpy(head.data(), data, headSize);
    }
};

YCbfReader::YCbfReader(const char* fileName, int /*timeout*/) : YCbfReader(YFileView(fileName), fileName) {}

YCbfReader::YCbfReader(YFileView&& view, const char* fileName)
    : YAbstractImageReader(view.head, fileName),
      _fileBytes(std::make_shared<image::YImageData>(view.bytes.block)),
      _file(view.data),
      _fileSize(view.size),
      _digest(std::move(view.digest)) {
    _readFrame();
}

YCbfReader::YCbfReader(const image::YImageData& bytes, const std::string& name)
    : YAbstractImageReader(bytes, name), _file(fileData()), _fileSize(fileSize()) {
    _readFrame();
}

void YCbfReader::_corrupted(const std::string& what) const {
    throw YImageCorruptedException("Image " + name() + " is corrupted. " + what);
}

void YCbfReader::_readFrame() {
    const std::string_view file(_file ? _file : "", _fileSize);
    const std::size_t magicPos = file.find(std::string_view(magic, 4));
    if (magicPos == std::string_view::npos) _corrupted("Magic number not found.");
    _binaryStart = magicPos + 4;
    const std::string_view header = file.substr(0, magicPos);

    if (header.find("X-Binary-Size: ") == std::string_view::npos) _corrupted("Binary size not found.");
    if (header.find("X-Binary-Size-Fastest-Dimension: ") == std::string_view::npos)
        _corrupted("Width not found.");
    if (header.find("X-Binary-Size-Second-Dimension: ") == std::string_view::npos)
        _corrupted("Height not found.");
    const std::size_t md5 = header.find("Content-MD5: ");
    if (md5 != std::string_view::npos) {
        std::size_t p = md5 + 13, e = p;
        while (e < header.size() && !std::isspace(static_cast<unsigned char>(header[e]))) ++e;
        _checksum = std::string(header.substr(p, e - p));
    }
    if (header.find("conversions=\"x-CBF_BYTE_OFFSET\"") != std::string_view::npos)
        _byteOffset = true;
    else if (header.find("conversions=\"x-CBF_NONE\"") != std::string_view::npos)
        _byteOffset = false;
    else
        _corrupted("No compression algorithm found.");
    if (header.find("signed 32-bit integer") == std::string_view::npos)
        _corrupted("Data type not found or not supported.");

    // The sizes, checked against each other and against the file before
    // anything is allocated for the pixels.
    const auto size = numberAfter(header, "X-Binary-Size: ");
    if (!size) _corrupted("Binary size not valid.");
    const auto width = numberAfter(header, "X-Binary-Size-Fastest-Dimension: ");
    if (!width || *width > std::uint64_t(std::numeric_limits<int>::max())) _corrupted("Width not valid.");
    const auto height = numberAfter(header, "X-Binary-Size-Second-Dimension: ");
    if (!height || *height > std::uint64_t(std::numeric_limits<int>::max())) _corrupted("Height not valid.");
    _binarySize = *size;
    _width = static_cast<int>(*width);
    _height = static_cast<int>(*height);
    if (_binarySize > _fileSize - _binaryStart)
        throw YImageCorruptedException(name() + " corrupted. Binary size too large.");
    // Every pixel takes at least one byte (four without compression).
    const std::uint64_t pixels = *checkedProduct({*width, *height});  // both below 2^31: it fits
    if (pixels > (_byteOffset ? _binarySize : _binarySize / 4))
        _corrupted("Binary size " + std::to_string(_binarySize) + " too small for " + std::to_string(*width) +
                   " x " + std::to_string(*height) + " pixels.");
}

namespace {

// The Content-MD5 test of a binary section, on a thread of the pool for large
// sections; wait() throws the mismatch. The task allocates nothing, so it
// needs no memory arena of its own.
class ChecksumTest : public YAbstractImageReader::YPendingCheck {
public:
    // The digest taken already (while the file was read): result gives it.
    ChecksumTest(std::function<std::string()> result, std::string expected, std::string name)
        : _binary(nullptr),
          _size(0),
          _expected(std::move(expected)),
          _name(std::move(name)),
          _result(std::move(result)),
          _pending(true) {}
    ChecksumTest(const unsigned char* binary, std::uint64_t size, std::string expected, std::string name)
        : _binary(binary), _size(size), _expected(std::move(expected)), _name(std::move(name)) {
        if (_size >= parallelChecksumBytes) {
            _pending = true;
            _digest.run([this] { _md5.hash(_binary, _size); });
        } else {
            _md5.hash(_binary, _size);
        }
    }
    bool inline_() const { return !_pending; }
    void wait() override {
        if (_pending) {
            _pending = false;
            _digest.wait();
        }
        if ((_result ? _result() : _md5.toBase64()) != _expected)
            throw YImageCorruptedException(_name + " corrupted. Md5 sum does not match");
    }

private:
    const unsigned char* _binary;
    std::uint64_t _size;
    std::string _expected, _name;
    std::function<std::string()> _result;
    YMd5 _md5;
    bool _pending = false;
    YTaskGroup _digest;  // last: ends before the members its task uses
};

// What a read leaves to readData: the checksum test, if still running, and
// the scan of the pixels for the detector mask made while they were decoded.
class PendingRead : public YAbstractImageReader::YPendingCheck {
public:
    PendingRead(int width, int height) : scan(width, height) {}
    void wait() override {
        if (checksum) checksum->wait();
    }
    YImage mask(const YImage& image) const override { return scan.mask(image); }

    std::unique_ptr<ChecksumTest> checksum;
    detail::YMaskScan scan;
};

// Rows decoded and scanned at a time: a band stays in the cache between the
// two.
constexpr std::uint64_t scanBandBytes = 256u << 10;

}  // namespace

YImage YCbfReader::_freshImage() const { return YImage(_width, _height, datatypes::INT, 4, image::unfilled); }

void YCbfReader::readPixelData(YImage& image) const {
    if (auto pending = _readPixelDataDeferred(image)) pending->wait();
}

std::unique_ptr<YAbstractImageReader::YPendingCheck> YCbfReader::_readPixelDataDeferred(YImage& image) const {
    const unsigned char* binary = reinterpret_cast<const unsigned char*>(_file) + _binaryStart;
    const std::uint64_t pixels = image.size();
    std::int32_t* out = reinterpret_cast<std::int32_t*>(image.data());

    auto read = std::make_unique<PendingRead>(image.width(), image.height());
    // A small section is checked before any pixel is written; a large one
    // beside the decoding.
    std::unique_ptr<ChecksumTest>& checksum = read->checksum;
    if (!_checksum.empty() && _digest && _digest->start == _binaryStart && _digest->size == _binarySize) {
        checksum = std::make_unique<ChecksumTest>([digest = _digest] { return digest->result(); }, _checksum,
                                                  name());
    } else if (!_checksum.empty()) {
        checksum = std::make_unique<ChecksumTest>(binary, _binarySize, _checksum, name());
        if (checksum->inline_()) {
            checksum->wait();
            checksum.reset();
        }
    }

    detail::YByteOffsetDecoded decoded{detail::YByteOffsetDecoded::OK, 0};
    const std::uint64_t width = std::uint64_t(image.width());
    const int height = image.height();
    const int band = static_cast<int>(
        std::clamp<std::uint64_t>(scanBandBytes / std::max<std::uint64_t>(width * 4, 1), 1, 1u << 20));
    if (_byteOffset) {
        // Band by band, each scanned for the mask right after it is decoded
        // when the decoder saw a pixel of -2 or less in it: what the mask
        // looks for (gaps of -1 and the counts need no look).
        detail::YByteOffsetDecoder decoder(binary, _binarySize, out, pixels);
        for (int y0 = 0;;) {
            const int y1 = height - y0 > band ? y0 + band : height;
            decoded = decoder.decodeTo(std::uint64_t(y1) * width);
            if (decoded.status != detail::YByteOffsetDecoded::OK ||
                decoded.pixels < std::uint64_t(y1) * width)
                break;
            if (decoder.wroteBelowMinusOne())
                read->scan.rows(out + std::uint64_t(y0) * width, y0, y1);
            else
                read->scan.plainRows(y0, y1);
            if (y1 == height) break;
            y0 = y1;
        }
    } else {
        const std::uint64_t values = _binarySize / 4;
        const std::uint64_t n = std::min(values, pixels);
        // Band by band, each scanned for the mask right after it is copied.
        for (int y0 = 0; y0 < height;) {
            const int y1 = height - y0 > band ? y0 + band : height;
            const std::uint64_t first = std::uint64_t(y0) * width,
                                end = std::min(std::uint64_t(y1) * width, n);
            if (end <= first) break;
            std::memcpy(out + first, binary + first * 4, (end - first) * 4);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
            for (std::uint64_t i = first; i < end; ++i)
                out[i] = static_cast<std::int32_t>(__builtin_bswap32(out[i]));
#endif
            if (end < std::uint64_t(y1) * width) break;
            read->scan.rows(out + first, y0, y1);
            y0 = y1;
        }
        decoded.pixels = n;
        if (values > pixels || _binarySize % 4 != 0)
            decoded.status = detail::YByteOffsetDecoded::TOO_MANY_VALUES;
    }
    if (decoded.status != detail::YByteOffsetDecoded::OK || decoded.pixels < pixels) {
        // A wrong checksum is the first thing reported.
        if (checksum) checksum->wait();
        if (decoded.status != detail::YByteOffsetDecoded::OK)
            throw YImageCorruptedException(name() + " corrupted. Binary content not valid");
        throw YImageCorruptedException(name() + " corrupted. Binary content ends after " +
                                       std::to_string(decoded.pixels) + " of " + std::to_string(pixels) +
                                       " pixels");
    }
    return read;
}

void YCbfReader::readHeaderData(OptionalData& metadata) const {
    readHalvrenHeader(metadata);
    readModules(metadata);
    readDetectorNumber(metadata);
}

void YCbfReader::readRawHeader(OptionalData& metadata) const {
    metadata.setRawHeader(std::string(fileData(), _binaryStart));
}

void YCbfReader::readImageSpecificHeader(OptionalData& metadata) const {
    OptionalData fresh;
    readHalvrenHeader(fresh);
    readDetectorNumber(fresh);
    readRawHeader(fresh);
    fresh.override(metadata);
}

}  // namespace halvren::imglib
