#include <yimage/YAbstractImageReader.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <limits>

#include <halvren/YConversionRules.h>
#include <halvren/YException.h>
#include <halvren/YNumberText.h>
#include <halvren/YRegularFile.h>
#include <yimage/YDetector.h>
#include <yimage/YPixelMask.h>
#include "YHalvrenHeader_p.h"
#include "YReadFile_p.h"

namespace halvren::imglib {

namespace {
struct FileCloser {
    int fd;
    ~FileCloser() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

YNoFileAccessException detail::accessFailure(const std::string& fileName, int error) {
    return YNoFileAccessException("Error accessing " + fileName + ": " + std::strerror(error));
}

namespace {

// The whole file into an unfilled block, from byte lead of its bytes on:
// aligned, lead is how far the first page boundary lies in them (the block
// holds readAlignment bytes more), else 0.
image::YImageData readInto(const char* fileName, bool exactSize, bool aligned, std::uint32_t& lead,
                           const detail::YReadProgress& progress) {
    if (fileName == nullptr || fileName[0] == '\0')
        throw YRuntimeException("YAbstractImageReader: Passed empty string as filename");
    const std::string name(fileName);
    FileCloser file{openRegularFile(name)};
    struct stat st;
    if (::fstat(file.fd, &st) != 0) throw detail::accessFailure(name, errno);
    const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
    const std::uint64_t slack = aligned ? detail::readAlignment : 0;
    if (size > std::numeric_limits<std::uint32_t>::max() - slack)
        throw YOutOfRangeException("Error accessing " + name + ": a file of " + std::to_string(size) +
                                   " bytes is too large to read as one image");
    // Every byte is read: the block is not filled first.
    const std::uint64_t step = exactSize || size < detail::readBlockStep ? 1 : detail::readBlockStep;
    const std::uint64_t capacity = std::min<std::uint64_t>((size + slack + step - 1) / step * step,
                                                           std::numeric_limits<std::uint32_t>::max());
    image::YImageData bytes(static_cast<std::uint32_t>(capacity), image::unfilled);
    lead = 0;
    if (aligned && capacity) {
        const auto at = reinterpret_cast<std::uintptr_t>(bytes.data());
        lead = static_cast<std::uint32_t>((detail::readAlignment - at % detail::readAlignment) %
                                          detail::readAlignment);
    }
    bytes.resize(static_cast<std::uint32_t>(lead + size));
    char* p = lead + size ? bytes.data() + lead : nullptr;
    std::uint64_t done = 0;
    while (done < size) {
        const std::uint64_t want =
            progress ? std::min<std::uint64_t>(size - done, detail::readPiece) : size - done;
        const ssize_t got = ::read(file.fd, p + done, want);
        if (got < 0) {
            if (errno == EINTR) continue;
            throw detail::accessFailure(name, errno);
        }
        if (got == 0) break;  // the file shrank while it was read
        done += static_cast<std::uint64_t>(got);
        if (progress) progress(bytes, lead, done);
    }
    if (done < size) bytes.resize(static_cast<std::uint32_t>(lead + done));
    return bytes;
}

}  // namespace

image::YImageData detail::readWholeFile(const char* fileName, bool exactSize, const YReadProgress& progress) {
    std::uint32_t lead;
    return readInto(fileName, exactSize, /*aligned=*/false, lead, progress);
}

detail::YFileBytes detail::readWholeFileAligned(const char* fileName, bool exactSize,
                                                const YReadProgress& progress) {
    YFileBytes file;
    file.block = readInto(fileName, exactSize, /*aligned=*/true, file.lead, progress);
    return file;
}

namespace {

bool isSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// The number of the pattern "%*s (vrf = %f" in text, as sscanf reads it: one
// word, then "(vrf" with any white space before it, "=" with any white space
// around it, and a floating-point number.
boost::optional<double> vrfFromGain(const std::string& text) {
    std::size_t p = 0;
    const auto skipSpace = [&]() {
        while (p < text.size() && isSpace(text[p])) ++p;
    };
    const auto literal = [&](const char* lit) {
        const std::size_t n = std::strlen(lit);
        if (text.compare(p, n, lit) != 0) return false;
        p += n;
        return true;
    };
    skipSpace();
    if (p == text.size()) return boost::none;
    while (p < text.size() && !isSpace(text[p])) ++p;
    skipSpace();
    if (!literal("(vrf")) return boost::none;
    skipSpace();
    if (!literal("=")) return boost::none;
    skipSpace();
    double v;
    const char* first = text.data() + p;
    if (halvren::text::numberAt(first, text.data() + text.size(), v).ec != std::errc()) return boost::none;
    return static_cast<double>(datatypes::convertValue<double, float>(v));  // read as a float, as "%f" does
}

}  // namespace

YAbstractImageReader::YAbstractImageReader(const char* fileName, int /*timeout*/) {
    _bytes = detail::readWholeFile(fileName);
    _name = fileName;
}

YAbstractImageReader::YAbstractImageReader(const image::YImageData& bytes, const std::string& name)
    : _bytes(bytes), _name(name) {}

YAbstractImageReader::~YAbstractImageReader() = default;

YAbstractImageReader::YPendingCheck::~YPendingCheck() = default;

YImage YAbstractImageReader::YPendingCheck::mask(const YImage& image) const { return YDetector::mask(image); }

std::unique_ptr<YAbstractImageReader::YPendingCheck> YAbstractImageReader::_readPixelDataDeferred(
    YImage& image) const {
    readPixelData(image);
    return nullptr;
}

YImage YAbstractImageReader::_freshImage() const {
    return YImage(width(), height(), dataType(), typeBits() / 8, image::unfilled);
}

void YAbstractImageReader::readData(YImage& image, const OptionalData* previous) const {
    // Every reader sets every pixel or throws; the image is handed over only
    // when it is complete and passed every check, so a failure leaves the
    // caller's image as it was.
    YImage fresh = _freshImage();
    const std::unique_ptr<YPendingCheck> pending = _readPixelDataDeferred(fresh);
    OptionalData record;
    if (previous) {
        record = *previous;
        readImageSpecificHeader(record);
    } else {
        readHeaderData(record);
        readRawHeader(record);
    }
    fresh.setOptionalData(std::move(record));
    // Every image leaves here with a pixel mask of its own size: the one the
    // header (or the previous image of a series) gives, else the detector's.
    settlePixelMask(fresh, [&pending](const YImage& read) {
        return pending ? pending->mask(read) : YDetector::mask(read);
    });
    if (pending) pending->wait();
    fresh.optionalData().setImageDescription(_name);
    image = std::move(fresh);
}

void YAbstractImageReader::readHalvrenHeader(OptionalData& metadata) const {
    const std::uint64_t n = std::min<std::uint64_t>(_bytes.size(), 4096);
    detail::parseHalvrenHeader(_bytes.cdata(), n, metadata);
}

void YAbstractImageReader::readDetectorNumber(OptionalData& metadata) const {
    const auto description = metadata.description();
    if (!description) return;
    const std::string& text = *description;
    std::size_t p = text.find("SN ");
    if (p == std::string::npos) return;
    p += 3;
    while (p < text.size() && isSpace(text[p])) ++p;
    std::string number;
    for (; p < text.size() && !isSpace(text[p]); ++p)
        if ((text[p] >= '0' && text[p] <= '9') || text[p] == '-') number += text[p];
    if (!number.empty()) metadata.set_detector_number(number);
}

void YAbstractImageReader::readModules(OptionalData& metadata) const {
    const int w = width(), h = height();
    boost::optional<double> vrf;
    if (YDetector::isGantrex(w, h)) {
        metadata.set_bit_depth_readout(20);
        if (const auto gain = metadata.gain_setting()) vrf = vrfFromGain(*gain);
    }
    std::vector<YImageModule> modules = YDetector::modules(w, h);
    if (vrf)
        for (YImageModule& module : modules) module.setVrf(*vrf);
    metadata.set_modules(modules);
}

}  // namespace halvren::imglib
