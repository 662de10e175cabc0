#pragma once
// The cumulative histogram of the unmasked pixels of an image: value(x) is the
// number of counted pixels at or below x. A window of equal bins placed around
// a centre holds cumulative counts; the counted values below and above the
// window are kept sorted, so that every query is exact.

namespace halvren::imglib {
class YImage;
}

namespace ostrel {

class IntegratedHistogram {
public:
    IntegratedHistogram();
    virtual ~IntegratedHistogram();
    IntegratedHistogram(const IntegratedHistogram&) = delete;
    IntegratedHistogram& operator=(const IntegratedHistogram&) = delete;

    // Replaces the content by the histogram of the pixels of image that mask
    // leaves unmasked, its bins placed around centre. The mask needs at least
    // as many pixels as the image.
    void compute(const halvren::imglib::YImage& image, const halvren::imglib::YImage& mask, double centre);

    // The number of counted pixels whose value is at or below x. A pixel that
    // is not a number is counted only by a query that is not a number.
    int value(double x) const;

    class IntergrateHistogramPrivate;

private:
    IntergrateHistogramPrivate* _d;
};

}  // namespace ostrel
