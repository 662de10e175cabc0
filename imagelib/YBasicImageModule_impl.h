/*
 * Holds a module's geometry, chips and DACs by value, and reaches the metadata record through a
 * pointer it does not own. DAC names and values sit in two parallel vectors that addDAC extends
 * together, and the lookups by index or name rely on their equal length. The count-rate table is
 * either set directly or loaded through neXusModule, which finds the module's group in the
 * attached record by its number. Copies keep pointing to the same record.
 */
#pragma once
// Member bodies of YBasicImageModule; included only by instantiation files.

#include <cstdio>

#include <halvren/YException.h>
#include <yimage/YBasicImageModule.h>
#include <yimage/YBasicImageOptionalData.h>

namespace halvren::imglib {

// Number -1 and a null owner mark a module that has neither been numbered nor attached to a
// record.
template <class Alloc>
YBasicImageModule<Alloc>::YBasicImageModule() : _numberOfChips(0), _moduleNumber(-1), _owner(nullptr) {}

template <class Alloc>
YBasicImageModule<Alloc>::YBasicImageModule(const YRect& geometry, const std::vector<YRect>& chips,
                                            int moduleNumber)
    : YBasicImageModule() {
    _geometry = geometry;
    _moduleNumber = moduleNumber;
    setChips(chips);
}

template <class Alloc>
YBasicImageModule<Alloc>::YBasicImageModule(const YBasicImageModule& other)
    : _geometry(other._geometry),
      _numberOfChips(other._numberOfChips),
      _moduleNumber(other._moduleNumber),
      _countrateTable(other._countrateTable),
      _dacValues(other._dacValues),
      _dacNames(other._dacNames),
      _owner(other._owner) {
    // Just the chips in use are copied; the rest keep their default rectangles, which chip()
    // refuses to return.
    for (int i = 0; i < _numberOfChips; ++i) _chips[i] = other._chips[i];
}

template <class Alloc>
YBasicImageModule<Alloc>& YBasicImageModule<Alloc>::operator=(const YBasicImageModule& other) {
    if (this != &other) {
        // Copying first means that a failed allocation throws before this module has changed; the
        // vectors are then swapped in, which cannot fail.
        YBasicImageModule copy(other);
        _geometry = copy._geometry;
        for (int i = 0; i < MAX_NUMBER_OF_CHIPS; ++i) _chips[i] = copy._chips[i];
        _numberOfChips = copy._numberOfChips;
        _moduleNumber = copy._moduleNumber;
        _countrateTable.swap(copy._countrateTable);
        _dacValues.swap(copy._dacValues);
        _dacNames.swap(copy._dacNames);
        _owner = copy._owner;
    }
    return *this;
}

template <class Alloc>
YBasicImageModule<Alloc>::~YBasicImageModule() = default;

template <class Alloc>
void YBasicImageModule<Alloc>::setChips(const std::vector<YRect>& chips) {
    // Checked before anything is written, so a list that is too long leaves the present chips in
    // place. A shorter list leaves old rectangles behind the new count, where neither chip() nor
    // the comparison looks.
    if (chips.size() > std::size_t(MAX_NUMBER_OF_CHIPS))
        throw YOutOfRangeException(
            "Attempt to initialize YBasicImageModule from a chip list longer than maximum number of chips\n"
            "If this is a module of a detector newer than Brenk you may want to increase "
            "MAX_NUMBER_OF_CHIPS");
    for (std::size_t i = 0; i < chips.size(); ++i) _chips[i] = chips[i];
    _numberOfChips = static_cast<int>(chips.size());
}

template <class Alloc>
YRect YBasicImageModule<Alloc>::chip(int i) const {
    if (i < 0 || i >= _numberOfChips)
        throw YOutOfRangeException("Attempt to access a chip that is out of range");
    return _chips[i];
}

template <class Alloc>
YRect YBasicImageModule<Alloc>::absoluteChipGeometry(int i) const {
    // Shifts a copy by the module's corner: a chip at left 10 in a module at left 100 gives left
    // 110.
    YRect r = chip(i);
    r.move(_geometry.left(), _geometry.top());
    return r;
}

template <class Alloc>
void YBasicImageModule<Alloc>::addDAC(const std::string& name, double value) {
    _dacNames.push_back(name);
    try {
        _dacValues.push_back(value);
    } catch (...) {
        // Takes the name back when the value cannot be stored; otherwise the two vectors would
        // differ in length and later names would no longer match their values.
        _dacNames.pop_back();
        throw;
    }
}

template <class Alloc>
void YBasicImageModule<Alloc>::setVrf(double value) {
    for (std::size_t i = 0; i < _dacNames.size(); ++i) {
        if (_dacNames[i] == "vrfp") {
            _dacValues[i] = value;
            return;
        }
    }
    addDAC("vrfp", value);
}

template <class Alloc>
double YBasicImageModule<Alloc>::vrf() const {
    for (std::size_t i = 0; i < _dacNames.size(); ++i)
        if (_dacNames[i] == "vrfp") return _dacValues[i];
    // With no such DAC the result is 0.0, the same as for a DAC whose stored value is 0.
    return 0.0;
}

template <class Alloc>
std::string YBasicImageModule<Alloc>::dacName(int i) const {
    if (i < 0 || i >= numberOfDACs())
        throw YOutOfRangeException("Attempt to access a DAC that is out of range");
    return _dacNames[i];
}

template <class Alloc>
double YBasicImageModule<Alloc>::dacValue(int i) const {
    if (i < 0 || i >= numberOfDACs())
        throw YOutOfRangeException("Attempt to access a DAC that is out of range");
    return _dacValues[i];
}

// Looks the group up anew on each call, so a changed module number takes effect at once. The
// returned pointer leads into the owner's tree and does not keep it alive.
template <class Alloc>
const typename YBasicImageModule<Alloc>::Node* YBasicImageModule<Alloc>::neXusModule() const {
    if (!_owner) return nullptr;
    char digits[16];
    // Pads to at least three digits: 7 gives "007", and 1234 stays "1234". The buffer has room for
    // any 32-bit int with its sign.
    std::snprintf(digits, sizeof digits, "%03d", _moduleNumber);
    const std::string path =
        std::string("/entry/instrument/detector/detectorSpecific/detectorModule_") + digits;
    try {
        // A path that the tree does not hold is reported as null rather than as an exception.
        return &_owner->neXus().at(path);
    } catch (const YException&) {
        return nullptr;
    }
}

template <class Alloc>
void YBasicImageModule<Alloc>::load_countrate_correction_lookup_table() {
    const Node* group = neXusModule();
    if (!group) return;
    try {
        const auto& data = group->asGroup().dataset("countrate_correction_lookup_table");
        const std::uint64_t n = data.data().size();
        // The count is passed on as 32 bits below, so a larger one is refused instead of being cut
        // short.
        if (n > 0xffffffffULL) return;
        std::vector<int> table(n);
        // An empty vector has no element 0 to refer to, so the read is skipped; an empty dataset
        // therefore replaces the table with an empty one.
        if (n) data.asType(table[0], static_cast<std::uint32_t>(n));
        // The member is touched only once the whole read has succeeded, so a conversion that
        // throws midway costs just the local table.
        _countrateTable.swap(table);
    } catch (const YException&) {
        // no usable table: the module keeps its own
    }
}

// The owner is left out: modules attached to different records can be equal. DACs are compared by
// position, so the same ones added in another order make the modules differ.
template <class Alloc>
bool YBasicImageModule<Alloc>::operator==(const YBasicImageModule& other) const {
    if (_geometry != other._geometry || _numberOfChips != other._numberOfChips ||
        _moduleNumber != other._moduleNumber || _countrateTable != other._countrateTable)
        return false;
    for (int i = 0; i < _numberOfChips; ++i)
        if (_chips[i] != other._chips[i]) return false;
    if (_dacValues.size() != other._dacValues.size()) return false;
    for (std::size_t k = 0; k < _dacValues.size(); ++k) {
        // Different only when one is smaller or greater: a NaN equals anything.
        if (_dacValues[k] < other._dacValues[k] || _dacValues[k] > other._dacValues[k]) return false;
        if (_dacNames[k] != other._dacNames[k]) return false;
    }
    return true;
}

}  // namespace halvren::imglib
