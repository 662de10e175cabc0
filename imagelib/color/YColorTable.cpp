#include <yimage/YColorTable.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace halvren::imglib {

namespace {

std::unique_ptr<std::uint32_t[]> copyOf(int n, const std::uint32_t* p) {
    if (n <= 0) return nullptr;
    std::unique_ptr<std::uint32_t[]> a(new std::uint32_t[static_cast<std::size_t>(n)]);
    std::memcpy(a.get(), p, static_cast<std::size_t>(n) * sizeof(std::uint32_t));
    return a;
}

std::unique_ptr<std::uint32_t[]> reversedCopyOf(int n, const std::uint32_t* p) {
    if (n <= 0) return nullptr;
    std::unique_ptr<std::uint32_t[]> a(new std::uint32_t[static_cast<std::size_t>(n)]);
    std::reverse_copy(p, p + n, a.get());
    return a;
}

constexpr std::uint32_t argb(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
    return 0xff000000u | (r << 16) | (g << 8) | b;
}

// White to black.
std::array<std::uint32_t, 256> greyRamp() {
    std::array<std::uint32_t, 256> a{};
    for (std::uint32_t i = 0; i < 256; ++i) a[i] = argb(255 - i, 255 - i, 255 - i);
    return a;
}

// Black over red and yellow to white, one channel rising at a time.
std::array<std::uint32_t, 768> heatRamp() {
    std::array<std::uint32_t, 768> a{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        a[i] = argb(i, 0, 0);
        a[256 + i] = argb(255, i, 0);
        a[512 + i] = argb(255, 255, i);
    }
    return a;
}

// Red over yellow, green, cyan and blue to violet, 600 entries per segment.
std::array<std::uint32_t, 2801> rainbowRamp() {
    std::array<std::uint32_t, 2801> a{};
    for (int i = 0; i < 2801; ++i) {
        const double h = i / 600.0;
        const int s = static_cast<int>(h);
        const double f = h - s;
        const auto up = static_cast<std::uint32_t>(f * 255.0);
        const auto down = static_cast<std::uint32_t>((1.0 - f) * 255.0);
        switch (s) {
            case 0:
                a[i] = argb(255, up, 0);
                break;
            case 1:
                a[i] = argb(down, 255, 0);
                break;
            case 2:
                a[i] = argb(0, 255, up);
                break;
            case 3:
                a[i] = argb(0, down, 255);
                break;
            default:
                a[i] = argb(up, 0, 255);
                break;
        }
    }
    return a;
}

const std::array<std::uint32_t, 256> kGrey = greyRamp();
const std::array<std::uint32_t, 768> kHeat = heatRamp();
const std::array<std::uint32_t, 2801> kRainbow = rainbowRamp();

}  // namespace

// Built in this order, after the ramps above (same translation unit).
const YColorTable YColorTable::_hdrTable(256, kGrey.data(), 768, kHeat.data(), 0xff408000u, 0xff0000ffu,
                                         "High Dynamic Range");
const YColorTable YColorTable::_greyTable(256, kGrey.data(), 0, nullptr, 0xff408000u, 0xff0000ffu,
                                          "Grey Scale");
const YColorTable YColorTable::_heatTable(768, kHeat.data(), 0, nullptr, 0xff408000u, 0xff0000ffu, "Heat");
const YColorTable YColorTable::_rainbowTable(2801, kRainbow.data(), 0, nullptr, 0xff000000u, 0xffffffffu,
                                             "Rainbow");

YColorTable::YColorTable()
    : _linDataSize(0),
      _logDataSize(0),
      _defectiveColor(0),
      _saturatedColor(0),
      _inverse(false),
      _inverseTable(nullptr) {}

YColorTable::YColorTable(int linDataSize, const std::uint32_t* linData, int logDataSize,
                         const std::uint32_t* logData, std::uint32_t defectiveColor,
                         std::uint32_t saturatedColor, const std::string& identifier)
    : _linDataSize(linDataSize),
      _logDataSize(logDataSize),
      _linData(copyOf(linDataSize, linData)),
      _logData(copyOf(logDataSize, logData)),
      _defectiveColor(defectiveColor),
      _saturatedColor(saturatedColor),
      _identifier(identifier),
      _inverse(false),
      _inverseTable(nullptr) {
    _newInverseTable();
}

YColorTable::YColorTable(const YColorTable& other)
    : _linDataSize(other._linDataSize),
      _logDataSize(other._logDataSize),
      _linData(copyOf(other._linDataSize, other._linData.get())),
      _logData(copyOf(other._logDataSize, other._logData.get())),
      _defectiveColor(other._defectiveColor),
      _saturatedColor(other._saturatedColor),
      _identifier(other._identifier),
      _inverse(false),
      _inverseTable(nullptr) {
    _newInverseTable();
}

YColorTable::~YColorTable() {
    // Only a table that is not inverse owns its twin.
    if (!_inverse && _inverseTable) {
        _inverseTable->_inverseTable = nullptr;
        delete _inverseTable;
    }
}

void YColorTable::_newInverseTable() {
    std::unique_ptr<YColorTable> twin(new YColorTable());
    twin->_linDataSize = _linDataSize;
    twin->_logDataSize = _logDataSize;
    twin->_defectiveColor = _defectiveColor;
    twin->_saturatedColor = _saturatedColor;
    twin->_identifier = _identifier;
    twin->_inverseTable = this;
    twin->_inverse = true;
    twin->_linData = reversedCopyOf(_linDataSize, _linData.get());
    twin->_logData = reversedCopyOf(_logDataSize, _logData.get());
    _inverseTable = twin.release();
}

bool YColorTable::operator==(const YColorTable& other) const noexcept {
    if (_identifier != other._identifier) return false;
    if (_linDataSize != other._linDataSize || _logDataSize != other._logDataSize) return false;
    const auto same = [](int n, const std::uint32_t* a, const std::uint32_t* b) {
        return n <= 0 || std::equal(a, a + n, b);
    };
    return same(_linDataSize, _linData.get(), other._linData.get()) &&
           same(_logDataSize, _logData.get(), other._logData.get());
}

const YColorTable& YColorTable::hdr() noexcept { return _hdrTable; }
const YColorTable& YColorTable::grey() noexcept { return _greyTable; }
const YColorTable& YColorTable::heat() noexcept { return _heatTable; }
const YColorTable& YColorTable::rainbow() noexcept { return _rainbowTable; }

}  // namespace halvren::imglib
