/*
 * Turns EDF bytes into an image whose size and pixel layout are known before a pixel is read. Both
 * constructors run _examineHeader(), which finds the braces, keeps a trimmed copy of the header in
 * _header, checks the entries it needs and sets _dataStart. A bad header throws there, so
 * readPixelData() can copy from _dataStart without testing the file size again. The metadata
 * methods look their keys up in _header later, while readRawHeader() goes back to the original
 * text behind the opening brace.
 */
#include <yimage/YEdfReader.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <limits>
#include <string_view>

#include <halvren/YCheckedSize.h>
#include <halvren/YConversionRules.h>
#include <halvren/YException.h>
#include <halvren/YNumberText.h>

namespace halvren::imglib {

namespace {

// The cast is needed because std::isspace is undefined for a negative value, which a byte above
// 127 has where char is signed.
bool isEdfSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// Builds the exceptions for one file, so that the lookup helpers can name it without knowing the
// reader.
class Corrupted {
public:
    explicit Corrupted(const std::string& name) : _name(name) {}
    YImageCorruptedException operator()(const std::string& what) const {
        return YImageCorruptedException("YEdfReader: " + what + " in " + _name);
    }

private:
    // A reference and not a copy: the string must outlive this object.
    const std::string& _name;
};

// The text between the "=" and the ";" after the first case-insensitive
// occurrence of key, or none when the key does not occur.
boost::optional<std::string_view> lookup(std::string_view header, std::string_view key,
                                         const Corrupted& corrupted) {
    const auto it = std::search(header.begin(), header.end(), key.begin(), key.end(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    });
    if (it == header.end()) return boost::none;
    const std::size_t at = static_cast<std::size_t>(it - header.begin());
    // A key that occurs must have both its "=" and its ";"; without them the header is an error,
    // not one that lacks the key.
    const std::size_t eq = header.find('=', at + key.size());
    if (eq == std::string_view::npos) throw corrupted("Header corrupted");
    const std::size_t semi = header.find(';', eq + 1);
    if (semi == std::string_view::npos) throw corrupted("Header corrupted");
    const std::string_view value = header.substr(eq + 1, semi - eq - 1);
    // A second "=" means that the entry has no ";" of its own and ran into the next one: "Dim_1 =
    // 487 Dim_2 = 195 ;" gives " 487 Dim_2 = 195 ".
    if (value.find('=') != std::string_view::npos) throw corrupted("Header corrupted");
    return value;
}

std::string_view trimFront(std::string_view v) {
    while (!v.empty() && isEdfSpace(v.front())) v.remove_prefix(1);
    return v;
}

// An absent key gives none, so the caller chooses the default or the message; a key whose value
// readNumber() refuses throws here.
boost::optional<std::int64_t> integerValue(std::string_view header, std::string_view key,
                                           const Corrupted& corrupted) {
    const auto value = lookup(header, key, corrupted);
    if (!value) return boost::none;
    std::string_view v = trimFront(*value);
    std::int64_t n;
    if (!text::readNumber(v, n)) throw corrupted("Header corrupted");
    return n;
}

boost::optional<double> floatValue(std::string_view header, std::string_view key,
                                   const Corrupted& corrupted) {
    const auto value = lookup(header, key, corrupted);
    if (!value) return boost::none;
    std::string_view v = trimFront(*value);
    double d;
    if (!text::readNumber(v, d)) throw corrupted("Header corrupted");
    return d;
}

// Joins the words of the value with single spaces, so that "  Signed32  " can be compared as
// "Signed32". A value of white space alone throws.
boost::optional<std::string> textValue(std::string_view header, std::string_view key,
                                       const Corrupted& corrupted) {
    const auto value = lookup(header, key, corrupted);
    if (!value) return boost::none;
    std::string out;
    std::size_t p = 0;
    const std::string_view v = *value;
    while (p < v.size()) {
        while (p < v.size() && isEdfSpace(v[p])) ++p;
        const std::size_t start = p;
        while (p < v.size() && !isEdfSpace(v[p])) ++p;
        if (p > start) {
            if (!out.empty()) out += ' ';
            out.append(v.substr(start, p - start));
        }
    }
    if (out.empty()) throw corrupted("Header corrupted");
    return out;
}

}  // namespace

YEdfReader::YEdfReader(const char* fileName, int timeout) : YAbstractImageReader(fileName, timeout) {
    _examineHeader();
}

YEdfReader::YEdfReader(const image::YImageData& bytes, const std::string& name)
    : YAbstractImageReader(bytes, name) {
    _examineHeader();
}

void YEdfReader::_examineHeader() {
    const Corrupted corrupted(name());
    const std::string_view file(fileData() ? fileData() : "", fileSize());
    const std::size_t open = file.find('{');
    if (open == std::string_view::npos) throw corrupted("Missing header");
    // Searched from the opening brace on, so a "}" in front of the header does not count.
    const std::size_t close = file.find('}', open);
    if (close == std::string_view::npos) throw corrupted("Missing header");
    _headerStart = static_cast<std::int64_t>(open);
    _headerEnd = static_cast<std::int64_t>(close);

    _header.clear();
    // Each line is cut after its first ";". This drops remarks behind an entry, in which lookup()
    // could otherwise find a key; a second entry on the same line is dropped with them.
    const std::string_view block = file.substr(open, close - open);
    for (std::size_t start = 0; start <= block.size();) {
        std::size_t end = block.find('\n', start);
        if (end == std::string_view::npos) end = block.size();
        std::string_view line = block.substr(start, end - start);
        const std::size_t semi = line.find(';');
        if (semi != std::string_view::npos) line = line.substr(0, semi + 1);
        _header.append(line);
        _header += '\n';
        start = end + 1;
    }

    const auto byteOrder = textValue(_header, "ByteOrder", corrupted);
    // Without a ByteOrder entry the pixels count as low byte first.
    _byteOrder = byteOrder.value_or("LowByteFirst");
    if (_byteOrder != "LowByteFirst" && _byteOrder != "HighByteFirst")
        throw corrupted("Undefined byte order");
    const auto dataType = textValue(_header, "DataType", corrupted);
    if (!dataType) throw corrupted("Missing data type (DataType)");
    _dataType = *dataType;
    // Three names for the one pixel type read here, signed 32-bit integers.
    if (_dataType != "SignedInteger" && _dataType != "Signed32" && _dataType != "SignedLong")
        throw corrupted("Unsupported data type " + _dataType);
    const auto width = integerValue(_header, "Dim_1", corrupted);
    if (!width) throw corrupted("Missing width (Dim_1)");
    const auto height = integerValue(_header, "Dim_2", corrupted);
    if (!height) throw corrupted("Missing height (Dim_2)");
    const auto size = integerValue(_header, "Size", corrupted);
    if (!size) throw corrupted("Missing data size (Size)");

    constexpr std::int64_t intMax = std::numeric_limits<int>::max();
    // These limits must come before the casts below, which would change a negative or oversized
    // value.
    if (*width < 0 || *height < 0 || *width > intMax || *height > intMax || *size < 0)
        throw corrupted("Inconsistent image dimensions");
    const auto bytes = checkedProduct({std::uint64_t(*width), std::uint64_t(*height), 4});
    // Size must match exactly: 487 x 195 pixels need 487 * 195 * 4 = 379860 bytes.
    if (!bytes || *bytes != std::uint64_t(*size)) throw corrupted("Inconsistent image dimensions");
    _width = static_cast<int>(*width);
    _height = static_cast<int>(*height);
    _dataSize = *size;
    // The pixels start after the "}" and one more byte. When the file ends at the brace,
    // _dataStart lies beyond its size, and the first test keeps the subtraction in the second from
    // wrapping.
    _dataStart = close + 2;
    if (_dataStart > file.size() || std::uint64_t(_dataSize) > file.size() - _dataStart)
        throw corrupted("Image size larger than file size");
}

// The image must already have room for width x height 32-bit pixels.
void YEdfReader::readPixelData(YImage& image) const {
    const char* src = fileData() + _dataStart;
    char* dst = image.data();
    const std::uint64_t n = std::uint64_t(_width) * std::uint64_t(_height);
    if (n == 0) return;
    const bool big = _byteOrder == "HighByteFirst";
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    const bool swap = !big;
#else
    const bool swap = big;
#endif
    // When the file has the byte order of the machine, the pixels are copied in one go.
    if (!swap) {
        std::memcpy(dst, src, n * 4);
        return;
    }
    for (std::uint64_t i = 0; i < n; ++i) {
        std::uint32_t v;
        // Goes through memcpy because _dataStart can be any offset, so src need not be aligned. On
        // a little-endian machine the file bytes 00 00 01 02 load as 0x02010000 and swap to 258.
        std::memcpy(&v, src + 4 * i, 4);
        v = __builtin_bswap32(v);
        std::memcpy(dst + 4 * i, &v, 4);
    }
}

// Sets just the fields whose keys occur. An empty Date or an unreadable count_time throws here,
// when the metadata is read, and not on construction.
void YEdfReader::_readValues(OptionalData& metadata) const {
    const Corrupted corrupted(name());
    if (const auto date = textValue(_header, "Date", corrupted)) metadata.set_data_collection_date(*date);
    if (const auto time = floatValue(_header, "count_time", corrupted))
        metadata.set_count_time(datatypes::convertValue<double, float>(*time));
}

void YEdfReader::readHeaderData(OptionalData& metadata) const {
    _readValues(metadata);
    readModules(metadata);
}

// The values go into an empty object first and meet metadata through override(); unlike
// readHeaderData(), this reads no modules.
void YEdfReader::readImageSpecificHeader(OptionalData& metadata) const {
    OptionalData fresh;
    _readValues(fresh);
    fresh.override(metadata);
}

// Runs from the "{" up to, but without, the "}", and still has the remarks that were cut from
// _header.
void YEdfReader::readRawHeader(OptionalData& metadata) const {
    metadata.setRawHeader(std::string(fileData() + _headerStart, std::size_t(_headerEnd - _headerStart)));
}

}  // namespace halvren::imglib
