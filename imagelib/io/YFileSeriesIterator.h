#pragma once
// A numbered file series: the image files of one directory whose names differ
// only in a decimal number before the extension (scan_00017.cbf). The first
// and last numbers are found by probing for files, never by listing the
// directory; image n is read by the CBF, TIFF or EDF reader.

#include <string>

#include <yimage/YAbstractImageIterator.h>

namespace halvren::imglib {

class YIMAGE_EXPORT YFileSeriesIterator : public YAbstractImageIterator {
public:
    // fileName: one file of the series; width: the window of numbers probed
    // around each guess. A name without a number is a series of one image,
    // number 0. Throws YNoFileAccessException "Error accessing " + fileName +
    // ": " + the system's reason when the file cannot be opened for reading,
    // "Not a regular file (a FIFO): " + fileName for what is no regular file
    // (a directory, a device), or YUnknownFormatException when the name has
    // no extension. Only regular files are probed and read, with opens that
    // never wait (a FIFO or a device beside the series is no image of it).
    YFileSeriesIterator(const std::string& fileName, int width);
    ~YFileSeriesIterator() override;
    YFileSeriesIterator(const YFileSeriesIterator&) = delete;
    YFileSeriesIterator& operator=(const YFileSeriesIterator&) = delete;

    bool blocking() const override;
    void setBlocking(bool blocking, int timeout) override;
    YImage front() const override;
    // Moves the first number on by one; nothing else changes.
    void popFront() override;
    // Throws YRuntimeException "Cannot push back image to file series".
    void pushBack(const YImage& image) override;
    std::uint32_t size() const override;
    std::uint64_t first() const override;
    std::uint64_t last() const override;
    // Reads the file of that number; an inaccessible file throws
    // YOutOfRangeException with the reader's text, one that is there but no
    // regular file YNoFileAccessException "Not a regular file (...): <path>".
    YImage operator[](std::uint64_t number) const override;
    bool empty() const override;
    // Probes the directory again.
    void update() override;

    // The file name of an image number with the current digit count.
    std::string pathToImage(std::uint64_t number) const;
    std::string pathToFront() const;
    std::string suffix() const;
    // The number in fileName when it names a file of this series, else -1.
    std::int64_t imageIndex(const std::string& fileName) const;

    class YFileSeriesIteratorPrivate;

private:
    YFileSeriesIteratorPrivate* _d;
};

}  // namespace halvren::imglib
