#pragma once
// Reader of EDF files: a text header of "key = value ;" entries between curly
// braces, then signed 32-bit pixels in either byte order.

#include <cstdint>
#include <string>

#include <yimage/YAbstractImageReader.h>

namespace halvren::imglib {

class YIMAGE_EXPORT YEdfReader : public YAbstractImageReader {
public:
    // Reads the file and examines its header; header errors throw
    // YImageCorruptedException.
    YEdfReader(const char* fileName, int timeout);
    YEdfReader(const image::YImageData& bytes, const std::string& name);

    int width() const override { return _width; }
    int height() const override { return _height; }
    datatypes::Type dataType() const override { return datatypes::INT; }
    unsigned typeBits() const override { return 32; }
    void readPixelData(YImage& image) const override;
    void readImageSpecificHeader(OptionalData& metadata) const override;
    void readHeaderData(OptionalData& metadata) const override;
    void readRawHeader(OptionalData& metadata) const override;

    const std::string& byteOrder() const { return _byteOrder; }
    const std::string& headerText() const { return _header; }

private:
    void _examineHeader();
    void _readValues(OptionalData& metadata) const;

    std::int64_t _headerStart = -1;
    std::int64_t _headerEnd = -1;
    int _width = -1;
    int _height = -1;
    std::int64_t _dataSize = -1;
    std::string _dataType;
    std::string _byteOrder;
    std::uint64_t _dataStart = 0;
    std::string _header;
};

}  // namespace halvren::imglib
