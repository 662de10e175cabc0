#pragma once
// The strongest local maxima of an image under its pixel mask: at most 1000
// peaks, strongest first, for the peak overlay and the peak table.

#include <vector>

namespace halvren::imglib {
class YImage;
}

namespace ostrel {

class ImagePeaks {
public:
    // Only a thousand peaks are kept.
    static constexpr int MAX_PEAKS = 1000;

    struct Pixel {
        int x = 0;
        int y = 0;
        double value = 0;
    };

    // The order of the search: by value, NaN below every number (so that the
    // order stays strict and weak with NaN pixels in an image).
    struct Less {
        bool operator()(const Pixel& a, const Pixel& b) const noexcept;
    };

    ImagePeaks() = default;

    // Replaces the list by the peaks of image under mask (the mask read at the
    // image's linear index). A pixel is a peak when it is not masked, no
    // earlier neighbour (by linear offset: -w-1, -w, -w+1, -1) is greater or
    // equal and no later one (+1, +w-1, +w, +w+1) is greater. Throws
    // YBadParameterException for a mask with fewer pixels than the image and
    // YNotImplementedException for a pixel type outside the twelve element
    // types; the list then keeps its entries.
    void setImage(const halvren::imglib::YImage& image, const halvren::imglib::YImage& mask);

    int numberOfPeaks() const { return int(_peaks.size()); }
    // Entry i, 0 the strongest; the all-zero peak outside 0 .. numberOfPeaks() - 1.
    Pixel operator[](int i) const;

private:
    std::vector<Pixel> _peaks;
};

}  // namespace ostrel
