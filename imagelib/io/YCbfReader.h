#pragma once
// Reader of CBF files: one image of signed 32-bit values, byte-offset
// compressed or uncompressed, with "#" header lines and an optional
// Content-MD5 of the binary data.

#include <cstdint>
#include <memory>
#include <string>

#include <yimage/YAbstractImageReader.h>

namespace halvren::imglib {

class YIMAGE_EXPORT YCbfReader : public YAbstractImageReader {
public:
    // Reads the file and examines its frame; format errors throw
    // YImageCorruptedException naming the file.
    YCbfReader(const char* fileName, int timeout);
    YCbfReader(const image::YImageData& bytes, const std::string& name);

    int width() const override { return _width; }
    int height() const override { return _height; }
    datatypes::Type dataType() const override { return datatypes::INT; }
    unsigned typeBits() const override { return 32; }
    void readPixelData(YImage& image) const override;
    void readImageSpecificHeader(OptionalData& metadata) const override;
    void readHeaderData(OptionalData& metadata) const override;
    void readRawHeader(OptionalData& metadata) const override;

    bool byteOffset() const { return _byteOffset; }
    const std::string& checksum() const { return _checksum; }

protected:
    std::unique_ptr<YPendingCheck> _readPixelDataDeferred(YImage& image) const override;
    // Unfilled: every pixel is decoded, or the read fails.
    YImage _freshImage() const override;

private:
    struct YBodyDigest;
    struct YFileView;
    YCbfReader(YFileView&& view, const char* fileName);
    void _readFrame();
    [[noreturn]] void _corrupted(const std::string& what) const;

    int _width = 0;
    int _height = 0;
    std::string _checksum;
    std::uint64_t _binarySize = 0;
    std::uint64_t _binaryStart = 0;
    bool _byteOffset = false;
    // The whole file as read (empty when the bytes were given).
    std::shared_ptr<const void> _fileBytes;
    const char* _file = nullptr;
    std::uint64_t _fileSize = 0;
    // The digest of the binary section taken while the file was read (none:
    // taken when the pixels are read).
    std::shared_ptr<YBodyDigest> _digest;
};

}  // namespace halvren::imglib
