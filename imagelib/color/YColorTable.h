#pragma once
// A colour table: a linear part (background up to foreground), an optional
// logarithmic part (foreground up to a third level), the colours of defective
// and saturated pixels, a name, and a reversed twin for inverted display.
// Colours are packed 0xAARRGGBB words.

#include <cstdint>
#include <memory>
#include <string>

#include <yimage/YImageExport.h>

namespace halvren::imglib {

class YIMAGE_EXPORT YColorTable {
public:
    // An empty table: no entries, no twin. Not meant for mapping.
    YColorTable();
    // Copies both arrays (an array of size 0 is not read) and builds the twin.
    YColorTable(int linDataSize, const std::uint32_t* linData, int logDataSize, const std::uint32_t* logData,
                std::uint32_t defectiveColor, std::uint32_t saturatedColor, const std::string& identifier);
    // A table of its own with its own twin; the copy of a twin is not inverse.
    YColorTable(const YColorTable& other);
    YColorTable& operator=(const YColorTable&) = delete;
    ~YColorTable();

    int linDataSize() const noexcept { return _linDataSize; }
    int logDataSize() const noexcept { return _logDataSize; }
    // Null when the part has no entries.
    std::uint32_t* linData() noexcept { return _linData.get(); }
    const std::uint32_t* linData() const noexcept { return _linData.get(); }
    std::uint32_t* logData() noexcept { return _logData.get(); }
    const std::uint32_t* logData() const noexcept { return _logData.get(); }
    std::uint32_t defectiveColor() const noexcept { return _defectiveColor; }
    std::uint32_t saturatedColor() const noexcept { return _saturatedColor; }
    const std::string& identifier() const noexcept { return _identifier; }
    // True in the reversed twin.
    bool inverse() const noexcept { return _inverse; }
    // The reversed twin (its own twin is this table); null for an empty table.
    const YColorTable* inverseTable() const noexcept { return _inverseTable; }

    // Same identifier, sizes and entries; the special colours and the inverse
    // flag are not compared.
    bool operator==(const YColorTable& other) const noexcept;
    bool operator!=(const YColorTable& other) const noexcept { return !(*this == other); }

    // The built-in tables, alive as long as the library is loaded.
    static const YColorTable& hdr() noexcept;
    static const YColorTable& grey() noexcept;
    static const YColorTable& heat() noexcept;
    static const YColorTable& rainbow() noexcept;

    static const YColorTable _hdrTable;
    static const YColorTable _greyTable;
    static const YColorTable _heatTable;
    static const YColorTable _rainbowTable;

private:
    void _newInverseTable();

    std::int32_t _linDataSize;
    std::int32_t _logDataSize;
    std::unique_ptr<std::uint32_t[]> _linData;
    std::unique_ptr<std::uint32_t[]> _logData;
    std::uint32_t _defectiveColor;
    std::uint32_t _saturatedColor;
    std::string _identifier;
    bool _inverse;
    // Owned by a table that is not inverse; the owner's back pointer in a twin.
    YColorTable* _inverseTable;
};

}  // namespace halvren::imglib
