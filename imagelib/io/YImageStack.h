#pragma once
// An in-memory series: a FIFO of images, bounded by a number of images and by
// 512 MiB of pixel and mask data. Image numbers are positions from the oldest.

#include <yimage/YAbstractImageIterator.h>

namespace halvren::imglib {

class YIMAGE_EXPORT YImageStack : public YAbstractImageIterator {
public:
    // maxStackSize 0 or negative: no limit by count.
    explicit YImageStack(int maxStackSize = 0);
    ~YImageStack() override;
    YImageStack(const YImageStack&) = delete;
    YImageStack& operator=(const YImageStack&) = delete;

    int maxStackSize() const;

    bool blocking() const override { return false; }
    void setBlocking(bool, int) override {}
    // Throws YOutOfRangeException "Image Stack is empty".
    YImage front() const override;
    void popFront() override;
    // Appends a copy; an image without a mask of its own size gets the
    // all-zero UINT 32 mask of its size, shared with the other zero masks of
    // that size (settlePixelMask). Drops the oldest images beyond the count
    // and the memory bound (never the last one).
    void pushBack(const YImage& image) override;
    std::uint32_t size() const override;
    std::uint64_t first() const override { return 0; }
    // size - 1 in 32 bits: 4294967295 when empty.
    std::uint64_t last() const override;
    // Throws YOutOfRangeException "YImageStack: index is out of range".
    YImage operator[](std::uint64_t number) const override;
    bool empty() const override;
    void update() override {}

    // Bytes of pixels and masks held.
    std::uint64_t byteTotal() const;

    class YImageStackPrivate;

private:
    YImageStackPrivate* _d;
};

}  // namespace halvren::imglib
