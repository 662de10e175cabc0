#pragma once
// Writes one image to one file, as CBF (byte offset, signed 32-bit pixels) or
// as TIFF (32-bit integer or float pixels), with the image's metadata as "#"
// header lines. The format is given or taken from the name's ending.

#include <string>

#include <yimage/YImage.h>
#include <yimage/YImageExport.h>

namespace halvren::imglib {

class YIMAGE_EXPORT YImageWriter {
public:
    enum Format { NONE = 0, CBF = 1, TIF = 2, TIF_INT = 3, TIF_FLOAT = 4 };

    YImageWriter();
    // With NONE the format is taken from the ending: ".cbf" CBF, ".tif" TIF.
    YImageWriter(const std::string& fileName, Format format = NONE);

    const std::string& fileName() const { return _fileName; }
    // Takes the format from the ending only while the format is NONE.
    void setFileName(const std::string& fileName);
    Format format() const { return _format; }
    void setFormat(Format format) { _format = format; }

    // Writes the image. The format is chosen and the pixels converted before
    // the file is opened, so a refused image leaves an existing file as it
    // was. Throws YUnknownFormatException for NONE, YNoFileAccessException
    // when the file cannot be written (opening, writing or closing it), and
    // YNotImplementedException for a pixel type the format cannot hold.
    void write(const YImage& image) const;
    static void write(const YImage& image, const std::string& fileName, Format format = NONE);

private:
    std::string _fileName;
    Format _format;
};

}  // namespace halvren::imglib
