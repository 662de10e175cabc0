/*
 * Presents numbered image files as a sequence with a first and a last number. The constructor
 * splits one file name into directory, prefix, digit count, number and suffix, and scan() searches
 * upwards and downwards from that number for the ends of the series. operator[] builds a name from
 * a number and the current digit count, picks the reader by the suffix and keeps the metadata for
 * the next read. This state sits behind _d, so even the const operator[] changes it.
 */
#include <yimage/YFileSeriesIterator.h>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <limits>
#include <memory>

#include <halvren/YException.h>
#include <halvren/YNumberText.h>
#include <halvren/YRegularFile.h>
#include <yimage/YImageUtils.h>
#include "YImageFormats_p.h"

namespace halvren::imglib {

namespace {

// Whether the path names a regular file that can be read: a FIFO or a
// device beside the series is no image of it (and is never waited on).
bool canOpen(const std::string& path) {
    YOpenFailure failure;
    const int fd = tryOpenRegularFile(path, failure);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

struct ParsedName {
    std::string directory, prefix, suffix;
    int digits = 0;
    std::int64_t number = 0;
};

// Splits scan_00017.cbf into prefix "scan_", 5 digits, number 17 and suffix "cbf". The file is
// opened first, so an inaccessible one throws before its name is taken apart.
ParsedName parseSeriesName(const std::string& fileName) {
    // An empty name and one that ends in '/' fail here too (no such file, not
    // a directory, or no regular file).
    ::close(openRegularFile(fileName));
    std::string path = fileName, base;
    ParsedName parsed;
    utils::parseFileName(path, parsed.suffix, base, parsed.directory);
    if (parsed.suffix.empty())
        throw YUnknownFormatException("File format of " + fileName + " cannot be determined from ending");
    // Digits count just at the very end of the name: run_2_007 has the prefix "run_2_".
    std::size_t start = base.size();
    while (start > 0 && base[start - 1] >= '0' && base[start - 1] <= '9') --start;
    parsed.prefix = base.substr(0, start);
    parsed.digits = static_cast<int>(base.size() - start);
    if (parsed.digits > 0) {
        const char* first = base.data() + start;
        // For digits that do not fit 64 bits, a quarter of the maximum leaves room for the first
        // doubling in scan() and its window.
        if (text::numberAt(first, base.data() + base.size(), parsed.number).ec != std::errc())
            parsed.number = std::numeric_limits<std::int64_t>::max() / 4;
    }
    return parsed;
}

// Gives 0 for n = 0, so findImageInRange() also tries number 0 with no digits at all.
int decimalDigits(std::int64_t n) {
    int d = 0;
    for (; n > 0; n /= 10) ++d;
    return d;
}

}  // namespace

class YFileSeriesIterator::YFileSeriesIteratorPrivate {
public:
    explicit YFileSeriesIteratorPrivate(YFileSeriesIterator* o) : owner(o) {}

    YFileSeriesIterator* owner;
    // first == last + 1 marks an empty series, which is what these values give until scan() has
    // run.
    std::uint64_t first = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t last = std::numeric_limits<std::uint64_t>::max() - 1;
    std::string directory, prefix;
    int digits = 0;
    std::string suffix;
    std::string fileName;
    // Number of the file the series was opened with; scan() starts from it each time.
    std::int64_t index = 0;
    int width = 10;
    bool blocking = false;
    int timeout = -1;
    // Metadata of the last image read, handed to the next read; null before the first.
    std::unique_ptr<YImage::OptionalData> previous;

    // d is the least number of digits: 17 with d = 5 gives 00017, while 123456 stays whole. With d
    // = 0, number 0 adds nothing, which is the name of a series without a number.
    std::string nameOf(std::uint64_t n, int d) const {
        std::string number;
        if (d > 0) {
            number = std::to_string(n);
            if (number.size() < std::size_t(d)) number.insert(0, std::size_t(d) - number.size(), '0');
        } else if (n != 0) {
            number = std::to_string(n);
        }
        return directory + "/" + prefix + number + "." + suffix;
    }

    // The first number of [a, b] that has a file, trying fewer leading zeros
    // too (a changed digit count is taken over); -1 when none has.
    std::int64_t findImageInRange(std::int64_t a, std::int64_t b) {
        for (std::int64_t i = std::max<std::int64_t>(a, 0); i <= b; ++i) {
            const std::uint64_t n = static_cast<std::uint64_t>(i);
            if (canOpen(nameOf(n, digits))) return i;
            // After 00017 the names 0017, 017 and 17 are tried; fewer digits cannot hold the
            // number.
            for (int d = digits - 1; d >= decimalDigits(i); --d) {
                if (canOpen(nameOf(n, d))) {
                    digits = d;
                    return i;
                }
            }
        }
        return -1;
    }

    void scan() {
        if (digits == 0) {
            first = last = 0;
            return;
        }
        const std::int64_t w = width;
        // Going up, lo has a file and hi doubles until the window from hi on is empty; the window
        // steps over gaps in the numbering. With index 17, files 1 to 40 and width 10, number 34
        // is found, then 68 to 78 is empty.
        std::int64_t lo = index, hi = lo < 1 ? 2 : 2 * lo;
        for (std::int64_t a; (a = findImageInRange(hi, hi + w)) >= 0;) {
            lo = a;
            hi = 2 * a;
        }
        // The window from hi on stays empty, so a hit lies below hi and the interval shrinks. In
        // the example mid is 51, 42, 38, 40 and 41, which leaves lo = 40.
        while (hi - lo > 1) {
            const std::int64_t mid = lo + (hi - lo) / 2;
            const std::int64_t b = findImageInRange(mid, mid + w);
            if (b >= 0)
                lo = b;
            else
                hi = mid;
        }
        last = static_cast<std::uint64_t>(lo);
        // Going down, the windows end at mid. With files 12 to 40 and index 17, 0 to 8 is empty, 2
        // to 12 finds 12, and the empty windows ending at 10 and 11 leave 12 as the first.
        hi = index;
        lo = 0;
        while (hi - lo > 1) {
            const std::int64_t mid = lo + (hi - lo) / 2;
            const std::int64_t b = findImageInRange(mid - w, mid);
            if (b < 0)
                lo = mid;
            else
                hi = b;
        }
        first = static_cast<std::uint64_t>(hi);
    }
};

YFileSeriesIterator::YFileSeriesIterator(const std::string& fileName, int width)
    : _d(new YFileSeriesIteratorPrivate(this)) {
    // The destructor does not run when the constructor throws, so the guard owns _d until the scan
    // is done.
    std::unique_ptr<YFileSeriesIteratorPrivate> guard(_d);
    const ParsedName parsed = parseSeriesName(fileName);
    _d->directory = parsed.directory;
    _d->prefix = parsed.prefix;
    _d->digits = parsed.digits;
    _d->suffix = parsed.suffix;
    _d->fileName = fileName;
    _d->index = parsed.number;
    _d->width = width;
    _d->scan();
    guard.release();
}

YFileSeriesIterator::~YFileSeriesIterator() { delete _d; }

bool YFileSeriesIterator::blocking() const { return _d->blocking; }

void YFileSeriesIterator::setBlocking(bool blocking, int timeout) {
    // The timeout has an effect just while blocking is on; otherwise operator[] passes 0.
    _d->blocking = blocking;
    _d->timeout = timeout;
}

YImage YFileSeriesIterator::front() const { return (*this)[_d->first]; }

void YFileSeriesIterator::popFront() {
    // Stopping at the empty series keeps size() from wrapping below 0.
    if (!empty()) ++_d->first;
}

void YFileSeriesIterator::pushBack(const YImage&) {
    throw YRuntimeException("Cannot push back image to file series");
}

std::uint32_t YFileSeriesIterator::size() const {
    return static_cast<std::uint32_t>(_d->last - _d->first + 1);
}

std::uint64_t YFileSeriesIterator::first() const { return _d->first; }

std::uint64_t YFileSeriesIterator::last() const { return _d->last; }

bool YFileSeriesIterator::empty() const { return _d->first == _d->last + 1; }

// Sets first anew too, so numbers passed by popFront() return if their files are still found.
void YFileSeriesIterator::update() { _d->scan(); }

YImage YFileSeriesIterator::operator[](std::uint64_t number) const {
    const std::string name = _d->nameOf(number, _d->digits);
    const int timeout = _d->blocking ? _d->timeout : 0;
    const detail::ImageFormat* format = detail::formatOfEnding(_d->suffix, detail::EndingRule::AnyCase);
    if (!format || !format->reader) throw YUnknownFormatException("Unknown file type: " + _d->suffix);
    std::unique_ptr<YAbstractImageReader> reader;
    try {
        reader = format->reader(name.c_str(), timeout);
    } catch (const YNoFileAccessException& e) {
        // A file that is missing ends the series there; one that is there
        // but no regular file (a FIFO, a device) is a failure of its own.
        YOpenFailure failure;
        const int fd = tryOpenRegularFile(name, failure);
        if (fd >= 0) ::close(fd);
        // No descriptor and error 0 mean a file that is there but not regular. A file that can be
        // opened by now still counts as out of range, since its read failed.
        if (fd < 0 && failure.error == 0) throw;
        throw YOutOfRangeException(e.what());
    }
    YImage image;
    reader->readData(image, _d->previous.get());  // with a pixel mask of the image's size
    auto& metadata = image.optionalData();
    // Counted from the current first: file 17 gets index 16 in a series from 1, and a smaller one
    // after popFront().
    metadata.setNeXusIndex(static_cast<int>(number - _d->first));
    _d->previous = std::make_unique<YImage::OptionalData>(metadata);
    return image;
}

std::string YFileSeriesIterator::pathToImage(std::uint64_t number) const {
    return _d->nameOf(number, _d->digits);
}

std::string YFileSeriesIterator::pathToFront() const { return pathToImage(_d->first); }

std::string YFileSeriesIterator::suffix() const { return _d->suffix; }

// Opens the file through parseSeriesName(), so an inaccessible one throws instead of giving -1.
// The digit count is not compared: scan_17.cbf and scan_00017.cbf both give 17.
std::int64_t YFileSeriesIterator::imageIndex(const std::string& fileName) const {
    const ParsedName parsed = parseSeriesName(fileName);
    if (parsed.directory == _d->directory && parsed.prefix == _d->prefix && parsed.suffix == _d->suffix)
        return parsed.number;
    return -1;
}

}  // namespace halvren::imglib
