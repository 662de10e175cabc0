#include <yimage/YImageStack.h>

#include <deque>

#include <halvren/YException.h>
#include <yimage/YPixelMask.h>

namespace halvren::imglib {

YAbstractImageIterator::~YAbstractImageIterator() = default;

namespace {
constexpr std::uint64_t memoryBound = 536870912;  // 512 MiB

std::uint64_t imageBytes(const YImage& image) {
    std::uint64_t bytes = image.imageData().usedBytes();
    if (const auto mask = image.optionalData().pixel_mask()) bytes += mask->imageData().usedBytes();
    return bytes;
}
}  // namespace

class YImageStack::YImageStackPrivate {
public:
    YImageStackPrivate(YImageStack* o, int maxSize) : owner(o), maxStackSize(maxSize) {}

    YImageStack* owner;
    int maxStackSize;
    std::uint64_t byteTotal = 0;
    std::deque<std::pair<YImage, std::uint64_t>> images;  // with their image sizes

    void dropOldest() {
        if (images.empty()) return;
        byteTotal -= images.front().second;
        images.pop_front();
    }
};

YImageStack::YImageStack(int maxStackSize) : _d(new YImageStackPrivate(this, maxStackSize)) {}

YImageStack::~YImageStack() { delete _d; }

int YImageStack::maxStackSize() const { return _d->maxStackSize; }

YImage YImageStack::front() const {
    if (_d->images.empty()) throw YOutOfRangeException("Image Stack is empty");
    return _d->images.front().first;
}

void YImageStack::popFront() { _d->dropOldest(); }

void YImageStack::pushBack(const YImage& image) {
    if (_d->maxStackSize > 0 && _d->images.size() >= std::size_t(_d->maxStackSize)) _d->dropOldest();
    YImage copy(image);
    settlePixelMask(copy);
    const std::uint64_t size = imageBytes(copy);
    // The memory bound never drops the last image held, so one large image may pass it.
    while (_d->byteTotal + size > memoryBound && _d->images.size() >= 2) _d->dropOldest();
    _d->byteTotal += size;
    _d->images.emplace_back(std::move(copy), size);
}

std::uint32_t YImageStack::size() const { return static_cast<std::uint32_t>(_d->images.size()); }

std::uint64_t YImageStack::last() const { return static_cast<std::uint32_t>(size() - 1u); }

YImage YImageStack::operator[](std::uint64_t number) const {
    if (number >= _d->images.size()) throw YOutOfRangeException("YImageStack: index is out of range");
    return _d->images[number].first;
}

bool YImageStack::empty() const { return _d->images.empty(); }

std::uint64_t YImageStack::byteTotal() const { return _d->byteTotal; }

}  // namespace halvren::imglib
