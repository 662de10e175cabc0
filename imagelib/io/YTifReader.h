#pragma once
// Reader of single-channel TIFF images (8 to 64 bits, unsigned, signed or
// float), from a file or from bytes held in memory, through libtiff. The
// header lines of our own TIFF files are read from their first 4096 bytes.

#include <string>

#include <yimage/YAbstractImageReader.h>

namespace halvren::imglib {

class YIMAGE_EXPORT YTifReader : public YAbstractImageReader {
public:
    YTifReader(const char* fileName, int timeout);
    // Reads from the bytes (shared, not copied); name is used in messages and
    // as the image description.
    YTifReader(const image::YImageData& bytes, const std::string& name);

    int width() const override { return _width; }
    int height() const override { return _height; }
    datatypes::Type dataType() const override { return _type; }
    unsigned typeBits() const override { return _bits; }
    void readPixelData(YImage& image) const override;
    void readImageSpecificHeader(OptionalData& metadata) const override;
    void readHeaderData(OptionalData& metadata) const override;
    void readRawHeader(OptionalData& metadata) const override;

    // Frame and series number handed on with live images; always 0.
    int frameNumber() const { return _frameNumber; }
    int seriesNumber() const { return _seriesNumber; }
    // The Model tag (272), empty when the file has none.
    const std::string& description() const { return _description; }

private:
    void _readTags();
    void _readHeaderText(OptionalData& metadata) const;

    int _width = -1;
    int _height = -1;
    int _frameNumber = 0;
    int _seriesNumber = 0;
    std::string _description;
    datatypes::Type _type = datatypes::UINT;
    unsigned _bits = 0;
};

}  // namespace halvren::imglib
