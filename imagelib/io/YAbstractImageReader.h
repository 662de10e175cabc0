#pragma once
// The base of the single-file image readers (CBF, TIFF, EDF). It holds the
// whole file in memory and assembles the result: an image of the size and
// pixel type the reader reports, its pixels, the metadata from the file's
// header, the detector's gap mask when the file brings no pixel mask, and the
// reader's name as the image description.

#include <memory>
#include <string>

#include <halvren/YBasicImageData.h>
#include <halvren/YDataTypes.h>
#include <yimage/YImage.h>
#include <yimage/YImageExport.h>

namespace halvren::imglib {

class YIMAGE_EXPORT YAbstractImageReader {
public:
    using OptionalData = YImage::OptionalData;

    // Reads the whole file. An empty name throws YRuntimeException, a file that
    // cannot be read YNoFileAccessException "Error accessing " + fileName +
    // ": " + the system's reason (No such file or directory, Permission
    // denied, Is a directory). The time-out is accepted and has no effect: no
    // reader waits for a file.
    YAbstractImageReader(const char* fileName, int timeout);
    // Shares the bytes (copy-on-write); name is used in messages and as the
    // image description.
    YAbstractImageReader(const image::YImageData& bytes, const std::string& name);
    virtual ~YAbstractImageReader();
    YAbstractImageReader(const YAbstractImageReader&) = delete;
    YAbstractImageReader& operator=(const YAbstractImageReader&) = delete;

    virtual int width() const = 0;
    virtual int height() const = 0;
    virtual datatypes::Type dataType() const = 0;
    virtual unsigned typeBits() const = 0;
    // Writes every pixel of an image of the reported size and pixel type, or
    // throws: readData hands it an image whose pixels are not set.
    virtual void readPixelData(YImage& image) const = 0;
    // Lays this file's own header values over a record of an earlier image.
    virtual void readImageSpecificHeader(OptionalData& metadata) const = 0;
    // Fills a fresh record from the file's header.
    virtual void readHeaderData(OptionalData& metadata) const = 0;
    // Stores the raw header text in the record.
    virtual void readRawHeader(OptionalData& metadata) const = 0;

    // Replaces image by the image read; a failure leaves it as it was. The
    // image carries a pixel mask of its size: the header's or previous's when
    // of that size, else YDetector::mask of the pixels.
    // previous: the metadata of an image read before from the same series, or null.
    void readData(YImage& image, const OptionalData* previous = nullptr) const;

    // The "#" header lines in the first 4096 bytes.
    void readHalvrenHeader(OptionalData& metadata) const;
    // detector_number from the digits and "-" of the word after "SN " in the description.
    void readDetectorNumber(OptionalData& metadata) const;
    // bit_depth_readout (Gantrex sizes), the modules of the size and their VRF
    // from the gain setting.
    void readModules(OptionalData& metadata) const;

    const std::string& name() const { return _name; }

    // A check of the pixels that may still run while the rest of the image
    // is assembled; wait() ends it and throws what it found.
    class YPendingCheck {
    public:
        virtual ~YPendingCheck();
        virtual void wait() = 0;
        // YDetector::mask of the image read, from what the read saw of its
        // pixels where it kept that.
        virtual YImage mask(const YImage& image) const;
    };

protected:
    // readPixelData, except that a check may be left running; readData waits
    // for it before it hands the image over. The default runs readPixelData.
    virtual std::unique_ptr<YPendingCheck> _readPixelDataDeferred(YImage& image) const;
    // The image readData hands to _readPixelDataDeferred: of the reported size
    // and pixel type, its pixels zero-filled unless the reader sets every one.
    virtual YImage _freshImage() const;

    const image::YImageData& bytes() const { return _bytes; }
    const char* fileData() const { return _bytes.cdata(); }
    std::uint64_t fileSize() const { return _bytes.size(); }

private:
    image::YImageData _bytes;
    std::string _name;
};

}  // namespace halvren::imglib
