#pragma once
// Puts edited experiment values (start angle, angle increment, beam centre,
// wavelength, detector distance, filter transmission) into the text header of
// an existing CBF file and leaves every other byte of it as it was.
//
// Each value is one "# <key> <value> <unit>" line of the CIF text field that
// follows "_array_data.header_contents". The line of a value set in the
// metadata is replaced from its '#' to its line end (its own CR LF or LF
// stays); a set value the header lacks gets a line of its own, ending in
// CR LF, before the field's closing ';'. The new file is written beside the
// old one under a fresh exclusive name, flushed to the disk and renamed over
// it, so the file is either rewritten completely or not at all.

#include <memory>
#include <set>
#include <string>

#include <yimage/YBasicImageOptionalData.h>

namespace ostrel {

class CbfHeaderWriter {
public:
    // One edit of the read buffer: the bytes [start, end) are replaced by
    // text (start == end inserts it).
    struct ReplaceString {
        const char* start;
        const char* end;
        std::string text;
        bool operator<(const ReplaceString& other) const { return start < other.start; }
    };

    CbfHeaderWriter();
    // Copies the metadata; the copy reads into a buffer of its own.
    CbfHeaderWriter(const CbfHeaderWriter& other);
    CbfHeaderWriter& operator=(const CbfHeaderWriter&) = delete;
    ~CbfHeaderWriter();

    // The values to write; the number of header lines they ask for (0 to 6,
    // the beam centre only when both coordinates are set).
    void setNeXuS(const halvren::imglib::YImageOptionalData& data);
    const halvren::imglib::YImageOptionalData& neXuS() const { return _metadata; }
    int lineCount() const { return _lineCount; }

    // Rewrites the header lines of the file at path from the stored values.
    // True when the file was rewritten. A file that cannot be read, has no
    // closed header text field, or cannot be replaced is left as it was;
    // what failed ("Can't open <path> for reading: Permission denied") is
    // kept for lastError and goes to the standard error stream after
    // "Error: ". Never throws.
    bool write(const std::string& path);
    // Why the latest write failed; empty after one that succeeded.
    const std::string& lastError() const { return _lastError; }

private:
    // What failed, empty on success.
    std::string _write(const std::string& path);

    std::unique_ptr<char[]> _buffer;  // the latest file and a zero byte
    std::size_t _capacity = 0;
    int _lineCount = 0;
    halvren::imglib::YImageOptionalData _metadata;
    std::string _lastError;
};

}  // namespace ostrel
