#pragma once
// One module of a pixel detector as it lies in the full image: its rectangle,
// up to 16 chip rectangles relative to it, its number, its DAC values and its
// count-rate lookup table. A module may be attached to the metadata record it
// was read from, where it finds its own group of the NeXus tree.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <yimage/YImageExport.h>
#include <yimage/YRect.h>

namespace halvren::nexus {
template <class Alloc>
class YBasicNeXusNode;
}

namespace halvren::imglib {

template <class Alloc>
class YBasicImageOptionalData;

template <class Alloc>
class YBasicImageModule {
public:
    static constexpr int MAX_NUMBER_OF_CHIPS = 16;
    using OptionalData = YBasicImageOptionalData<Alloc>;
    using Node = nexus::YBasicNeXusNode<Alloc>;

    YBasicImageModule();
    // More than 16 chips throw YOutOfRangeException.
    YBasicImageModule(const YRect& geometry, const std::vector<YRect>& chips, int moduleNumber);
    YBasicImageModule(const YBasicImageModule& other);
    YBasicImageModule& operator=(const YBasicImageModule& other);
    ~YBasicImageModule();

    YRect geometry() const { return _geometry; }
    void setGeometry(const YRect& geometry) { _geometry = geometry; }
    // Moves the module; the chips follow, being relative to it.
    void move(int dx, int dy) { _geometry.move(dx, dy); }
    int moduleNumber() const { return _moduleNumber; }
    void setModuleNumber(int number) { _moduleNumber = number; }

    void setChips(const std::vector<YRect>& chips);
    int numberOfChips() const { return _numberOfChips; }
    // Chip i relative to the module, or in full-image coordinates.
    YRect chip(int i) const;
    YRect absoluteChipGeometry(int i) const;

    void addDAC(const std::string& name, double value);
    // The first DAC named "vrfp" (added when there is none).
    void setVrf(double value);
    double vrf() const;
    std::string vrfName() const { return "vrfp"; }
    int numberOfDACs() const { return static_cast<int>(_dacValues.size()); }
    std::string dacName(int i) const;
    double dacValue(int i) const;

    void set_countrate_correction_lookup_table(std::vector<int> table) { _countrateTable = std::move(table); }
    std::vector<int> countrate_correction_lookup_table() const { return _countrateTable; }
    // Reads the table from the owner's tree; any failure leaves the module as it was.
    void load_countrate_correction_lookup_table();

    // Attaches the module to a record that must outlive every use of the
    // owner through this module and its copies (null detaches).
    void setOptionalData(const OptionalData* owner) { _owner = owner; }
    // The group of this module's number in the owner's tree, or null.
    const Node* neXusModule() const;

    bool operator==(const YBasicImageModule& other) const;
    bool operator!=(const YBasicImageModule& other) const { return !(*this == other); }

private:
    YRect _geometry;
    YRect _chips[MAX_NUMBER_OF_CHIPS];
    int _numberOfChips;
    int _moduleNumber;
    std::vector<int> _countrateTable;
    std::vector<double> _dacValues;
    std::vector<std::string> _dacNames;
    // The allocator's own pointer: an offset pointer for a segment's
    // allocator, a plain one on the heap.
    typename std::allocator_traits<Alloc>::template rebind_traits<OptionalData>::const_pointer _owner;
};

extern template class YBasicImageModule<std::allocator<char>>;
using YImageModule = YBasicImageModule<std::allocator<char>>;

}  // namespace halvren::imglib
