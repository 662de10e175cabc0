/*
 * Keeps the metadata of an image as values at fixed paths of a NeXus tree, beside two free texts,
 * two rotation values and an index. A tree getter looks up its path or paths and gives none when
 * nothing is stored there; its setter writes the value back, and a setter given none erases the
 * path. Detector modules are not kept as objects: modules() builds them from numbered groups on
 * each call, and set_modules() replaces those groups. override() carries values from one record to
 * another through these same getters and setters. Assignment keeps the target's allocator, while
 * swap() exchanges allocators together with the contents.
 */
#pragma once
// Member bodies of YBasicImageOptionalData; included only by instantiation files.

#include <cstdio>
#include <string>
#include <string_view>
#include <utility>

#include <halvren/YException.h>
#include <halvren/YNumberText.h>
#include <yimage/YBasicImageOptionalData.h>
#include <yimage/YImage.h>
#include "YBasicImageModule_impl.h"

namespace halvren::imglib {

namespace detail {

// Names the group itself and so has no trailing slash: modules() passes it to at() and appends
// "/detectorModule_" to form its prefix.
inline const std::string detectorSpecificPath = "/entry/instrument/detector/detectorSpecific";

inline std::string noDataMessage(const std::string& path) {
    return "Path \"" + path + "\" does not contain NeXus data";
}

// "prefix" + n, zero-padded to at least three digits.
inline std::string numberedName(const char* prefix, int n) {
    // Sixteen bytes hold the longest 32-bit int, eleven characters, plus the terminator. The width
    // of three is a minimum: 7 gives "007", and 1000 keeps its four digits.
    char digits[16];
    std::snprintf(digits, sizeof digits, "%03d", n);
    return std::string(prefix) + digits;
}

// True when name is prefix followed by exactly three decimal digits.
inline bool isNumberedName(const std::string& name, const std::string& prefix) {
    // The length is tested first, so the loop below sees exactly three characters. With the prefix
    // "detectorChip_", "detectorChip_012" passes, while "detectorChip_12" and "detectorChip_0123"
    // already fail on their size.
    if (name.size() != prefix.size() + 3 || name.compare(0, prefix.size(), prefix) != 0) return false;
    for (std::size_t i = prefix.size(); i < name.size(); ++i)
        if (name[i] < '0' || name[i] > '9') return false;
    return true;
}

// The first value of the DATA node at path as T; none when the node is absent,
// not DATA, of type NONE, without elements, or (for text) not CHAR. Read from
// the constant tree: a shared tree stays shared.
template <class T, class Alloc>
boost::optional<T> neXusGetFirstValue(const nexus::YBasicNeXusTree<Alloc>& tree, const std::string& path) {
    // A missing path and a failed conversion both end as none, so a caller cannot tell an absent
    // value from an unusable one. wavelength() and saturation_value() rely on this to move on to
    // their next path. Exceptions of other types pass through.
    try {
        const auto& node = tree.at(path);
        if (node.type() != nexus::DATA) return boost::none;
        const auto& data = node.asData();
        // Must come before asType below, which is asked for one value and needs at least one
        // element to take it from.
        if (data.data().type() == datatypes::NONE || data.data().size() == 0) return boost::none;
        T value{};
        if constexpr (std::is_same_v<T, std::string>) {
            // Text getters take character data only; a number stored at such a path counts as
            // absent instead of being turned into text.
            if (data.data().type() != datatypes::CHAR) return boost::none;
        }
        // Requests one element, so a dataset with several values yields its first. The attribute
        // "unit" is not consulted: the number comes back as stored.
        data.asType(value, 1);
        return value;
    } catch (const YOutOfRangeException&) {
        return boost::none;
    } catch (const YRuntimeException&) {
        return boost::none;
    }
}

// The DATA node at path, created with its groups when missing; a node of
// another kind there raises the no-data message.
template <class Alloc>
nexus::YBasicNeXusData<Alloc>& dataNodeFor(nexus::YBasicNeXusTree<Alloc>& tree, const std::string& path) {
    // A pointer, because the node is found inside the try block or created in its handler and is
    // needed after both.
    nexus::YBasicNeXusNode<Alloc>* node = nullptr;
    try {
        node = &tree.at(path);
    } catch (const YOutOfRangeException&) {
        // Runs only when the lookup failed. A node that exists with another kind is not replaced
        // here; the check below rejects it.
        node = &tree.newPath(path, nexus::DATA);
    }
    if (node->type() != nexus::DATA) throw YRuntimeException(noDataMessage(path));
    return node->asData();
}

// Writes the value at path (empty: erases the path) with the attribute "unit".
template <class T, class Alloc>
void setNeXus(nexus::YBasicNeXusTree<Alloc>& tree, const std::string& path, const boost::optional<T>& value,
              const std::string& unit) {
    // None removes the node itself, so its "unit" attribute goes with it and the getter reports
    // none afterwards.
    if (!value) {
        tree.root().eraseChild(path);
        return;
    }
    auto& data = dataNodeFor(tree, path);
    data.setValue(*value);
    if (!unit.empty()) {
        data.addAttribute("unit", datatypes::CHAR, 8)->setValue(unit);
    } else {
        // Without this, a unit left by an earlier writer would stay attached to a value that is
        // now written without one.
        data.eraseAttribute("unit");
    }
}

template <class Alloc>
std::string bytesText(const image::YBasicImageData<Alloc>& bytes) {
    // Built from pointer and length, not from a terminated string, so zero bytes inside the text
    // survive.
    return std::string(bytes.cdata(), bytes.size());
}

template <class Alloc>
void setBytesText(image::YBasicImageData<Alloc>& bytes, const boost::optional<std::string>& text) {
    // Differs from the tree setters: none keeps the text already stored. To remove a text pass an
    // empty string, which swaps in a buffer of size 0 that the getters report as none.
    if (!text) return;  // an absent text stores nothing
    const std::uint64_t n = text->size();
    // The buffer size is a 32-bit number. Without the check the cast below would wrap: a text of
    // 4294967296 bytes would become a buffer of 0 bytes.
    if (n > 0xffffffffULL) throw YOutOfRangeException("Text of " + std::to_string(n) + " bytes is too long");
    // The new buffer uses the allocator of the old one and is filled before the swap, so a failed
    // allocation leaves the stored text as it was.
    image::YBasicImageData<Alloc> fresh(static_cast<std::uint32_t>(n), bytes.alloc());
    if (n) std::memcpy(fresh.data(), text->data(), n);
    bytes.swap(fresh);
}

}  // namespace detail

// ---- construction, copies ----

template <class Alloc>
YBasicImageOptionalData<Alloc>::YBasicImageOptionalData(const Alloc& alloc)
    : _alloc(alloc), _tree(alloc), _neXusIndex(0), _imageDescription(alloc), _rawHeader(alloc) {}

// Takes over the source's allocator as well as its contents; use the overload with an allocator to
// place the copy elsewhere.
template <class Alloc>
YBasicImageOptionalData<Alloc>::YBasicImageOptionalData(const YBasicImageOptionalData& other)
    : _alloc(other._alloc),
      _tree(other._tree),
      _neXusIndex(other._neXusIndex),
      _imageDescription(other._imageDescription),
      _rawHeader(other._rawHeader),
      _rotationAngle(other._rotationAngle),
      _rotationAngleStep(other._rotationAngleStep) {}

// Tree and texts are each copied with the given allocator, so that the whole record lives in one
// place. Assignment uses this form to keep the target's allocator.
template <class Alloc>
YBasicImageOptionalData<Alloc>::YBasicImageOptionalData(const YBasicImageOptionalData& other,
                                                        const Alloc& alloc)
    : _alloc(alloc),
      _tree(other._tree, alloc),
      _neXusIndex(other._neXusIndex),
      _imageDescription(other._imageDescription, alloc),
      _rawHeader(other._rawHeader, alloc),
      _rotationAngle(other._rotationAngle),
      _rotationAngleStep(other._rotationAngleStep) {}

// Copies between records of different allocator types, for example from the heap into another kind
// of storage. The constraint keeps it out of overload resolution for equal types, which the
// constructor above serves.
template <class Alloc>
template <class A2>
requires(!std::is_same_v<A2, Alloc>) YBasicImageOptionalData<Alloc>::YBasicImageOptionalData(
    const YBasicImageOptionalData<A2>& other, const Alloc& alloc)
    : _alloc(alloc),
      _tree(other._tree, alloc),
      _neXusIndex(other._neXusIndex),
      _imageDescription(other._imageDescription, alloc),
      _rawHeader(other._rawHeader, alloc),
      _rotationAngle(other._rotationAngle),
      _rotationAngleStep(other._rotationAngleStep) {}

// The allocator is copied, not moved, so the source still holds one. Index and rotation values are
// copied too and stay set in the source; only the tree and the texts are moved.
template <class Alloc>
YBasicImageOptionalData<Alloc>::YBasicImageOptionalData(YBasicImageOptionalData&& other) noexcept
    : _alloc(other._alloc),
      _tree(std::move(other._tree)),
      _neXusIndex(other._neXusIndex),
      _imageDescription(std::move(other._imageDescription)),
      _rawHeader(std::move(other._rawHeader)),
      _rotationAngle(other._rotationAngle),
      _rotationAngleStep(other._rotationAngleStep) {}

// Defaulted here and not in the class, so that it is generated where the member bodies are
// instantiated.
template <class Alloc>
YBasicImageOptionalData<Alloc>::~YBasicImageOptionalData() = default;

template <class Alloc>
YBasicImageOptionalData<Alloc>& YBasicImageOptionalData<Alloc>::operator=(
    const YBasicImageOptionalData& other) {
    // The copy is made with this record's own allocator before anything changes. If it throws, the
    // target is untouched; afterwards the old contents are destroyed along with the local.
    if (this != &other) {
        YBasicImageOptionalData copy(other, _alloc);
        swap(copy);
    }
    return *this;
}

template <class Alloc>
YBasicImageOptionalData<Alloc>& YBasicImageOptionalData<Alloc>::operator=(YBasicImageOptionalData&& other) {
    if (this == &other) return *this;
    // Equal allocators can free each other's memory, so the contents are simply exchanged and the
    // source ends up with the old contents of this record.
    if (_alloc == other._alloc) {
        swap(other);
    } else {
        // Memory of an unequal allocator cannot be adopted, so the contents are copied and the
        // source keeps its own. This copy can throw, which is why the operator is not noexcept.
        YBasicImageOptionalData copy(other, _alloc);
        swap(copy);
    }
    return *this;
}

template <class Alloc>
void YBasicImageOptionalData<Alloc>::swap(YBasicImageOptionalData& other) noexcept {
    using std::swap;
    // The allocator travels with the contents, so that each block is later freed by the allocator
    // that supplied it. A new data member has to be added here too, since both assignments and
    // clear() work through this method.
    swap(_alloc, other._alloc);
    _tree.swap(other._tree);
    swap(_neXusIndex, other._neXusIndex);
    _imageDescription.swap(other._imageDescription);
    _rawHeader.swap(other._rawHeader);
    swap(_rotationAngle, other._rotationAngle);
    swap(_rotationAngleStep, other._rotationAngleStep);
}

template <class Alloc>
void YBasicImageOptionalData<Alloc>::clear() {
    // An empty record on the same allocator is swapped in, which also returns _neXusIndex to 0;
    // the old contents are freed when the local goes out of scope.
    YBasicImageOptionalData fresh(_alloc);
    swap(fresh);
}

// ---- tree fields ----

namespace detail {
// Ends in a slash so that field names can be appended directly: with "count_time" it gives
// "/entry/instrument/detector/count_time".
inline const std::string detectorPath = "/entry/instrument/detector/";
inline const std::string specificPath = "/entry/instrument/detector/detectorSpecific/";
}  // namespace detail

// float, bool and text fields: read and written as they are.
#define Y_PLAIN_FIELD(name, T, path, unit)                                             \
    template <class Alloc>                                                             \
    boost::optional<T> YBasicImageOptionalData<Alloc>::name() const {                  \
        return detail::neXusGetFirstValue<T>(_tree, path);                             \
    }                                                                                  \
    template <class Alloc>                                                             \
    void YBasicImageOptionalData<Alloc>::set_##name(const boost::optional<T>& value) { \
        detail::setNeXus<T>(_tree, path, value, unit);                                 \
    }
// int fields kept as UINT 32 (the same 32 bits) or, with S = int, as INT 32.
#define Y_INT_FIELD(name, S, path)                                                       \
    template <class Alloc>                                                               \
    boost::optional<int> YBasicImageOptionalData<Alloc>::name() const {                  \
        return detail::neXusGetFirstValue<int>(_tree, path);                             \
    }                                                                                    \
    template <class Alloc>                                                               \
    void YBasicImageOptionalData<Alloc>::set_##name(const boost::optional<int>& value) { \
        boost::optional<S> stored;                                                       \
        if (value) stored = static_cast<S>(*value);                                      \
        detail::setNeXus<S>(_tree, path, stored, "");                                    \
    }

// Each line defines a getter and its setter. The path expression is expanded into both bodies, so
// the strings are joined at each call. set_count_time(0.5f) stores 0.5 with the unit "s"; fields
// with an empty unit, such as beam_center_x, have the attribute erased. The numbers are stored as
// given, so callers must pass them in the unit named here. For an int field kept as unsigned int,
// setting -1 stores 4294967295.
Y_PLAIN_FIELD(count_time, float, detail::detectorPath + "count_time", "s")
Y_PLAIN_FIELD(frame_time, float, detail::detectorPath + "frame_time", "s")
Y_PLAIN_FIELD(description, std::string, detail::detectorPath + "description", "")
Y_PLAIN_FIELD(detector_number, std::string, detail::detectorPath + "detector_number", "")
Y_PLAIN_FIELD(sensor_material, std::string, detail::detectorPath + "sensor_material", "")
Y_PLAIN_FIELD(sensor_thickness, float, detail::detectorPath + "sensor_thickness", "m")
Y_PLAIN_FIELD(gain_setting, std::string, detail::detectorPath + "gain_setting", "")
Y_PLAIN_FIELD(threshold_energy, float, detail::detectorPath + "threshold_energy", "eV")
Y_PLAIN_FIELD(x_pixel_size, float, detail::detectorPath + "x_pixel_size", "m")
Y_PLAIN_FIELD(y_pixel_size, float, detail::detectorPath + "y_pixel_size", "m")
Y_PLAIN_FIELD(beam_center_x, float, detail::detectorPath + "beam_center_x", "")
Y_PLAIN_FIELD(beam_center_y, float, detail::detectorPath + "beam_center_y", "")
Y_PLAIN_FIELD(detector_distance, float, detail::detectorPath + "detector_distance", "m")
Y_INT_FIELD(bit_depth_readout, unsigned int, detail::detectorPath + "bit_depth_readout")
Y_PLAIN_FIELD(countrate_correction_applied, bool, detail::detectorPath + "countrate_correction_applied", "")
Y_PLAIN_FIELD(efficiency_correction_applied, bool, detail::detectorPath + "efficiency_correction_applied", "")
Y_INT_FIELD(mode_register, unsigned int, detail::specificPath + "mode_register")
Y_INT_FIELD(nimages, unsigned int, detail::specificPath + "nimages")
Y_INT_FIELD(number_of_excluded_pixels, int, detail::specificPath + "number_of_excluded_pixels")
Y_PLAIN_FIELD(data_collection_date, std::string, detail::specificPath + "data_collection_date", "")
Y_PLAIN_FIELD(countrate_correction_bunch_mode, std::string,
              detail::specificPath + "countrate_correction_bunch_mode", "")
Y_PLAIN_FIELD(polarisation, float, "/entry/instrument/beam/final_polarisation", "")
Y_PLAIN_FIELD(beam_flux, float, "/entry/instrument/beam/flux", "1/s")
Y_PLAIN_FIELD(filter_transmission, float, "/entry/instrument/filter/transmission", "")
#undef Y_PLAIN_FIELD
#undef Y_INT_FIELD

// Two getters fall back on further paths; their setters write the first.
template <class Alloc>
boost::optional<float> YBasicImageOptionalData<Alloc>::wavelength() const {
    // The order is the precedence: the first path with a usable value wins. One that exists but
    // cannot be read as a number is passed over like a missing one.
    for (const char* path :
         {"/entry/instrument/beam/incident_wavelength", "/entry/instrument/beam/wavelength",
          "/entry/instrument/monochromator/wavelength"}) {
        if (auto v = detail::neXusGetFirstValue<float>(_tree, path)) return v;
    }
    return boost::none;
}
template <class Alloc>
void YBasicImageOptionalData<Alloc>::set_wavelength(const boost::optional<float>& value) {
    // Touches the first path only. After none has been set, wavelength() can still return a value
    // that is stored at one of the other two paths.
    detail::setNeXus<float>(_tree, "/entry/instrument/beam/incident_wavelength", value, "A");
}

template <class Alloc>
boost::optional<int> YBasicImageOptionalData<Alloc>::saturation_value() const {
    // The cutoff stored directly under detectorSpecific takes precedence over the one of module
    // 000. The list of joined strings lives until the loop ends, so the references stay valid.
    for (const std::string& path :
         {detail::specificPath + "countrate_correction_count_cutoff",
          detail::specificPath + "detectorModule_000/countrate_correction_count_cutoff"}) {
        if (auto v = detail::neXusGetFirstValue<int>(_tree, path)) return v;
    }
    return boost::none;
}
template <class Alloc>
void YBasicImageOptionalData<Alloc>::set_saturation_value(const boost::optional<int>& value) {
    boost::optional<unsigned int> stored;
    // Keeps none as none, so that setNeXus erases the path; a value is stored as its 32 bits
    // without a sign.
    if (value) stored = static_cast<unsigned int>(*value);
    detail::setNeXus<unsigned int>(_tree, detail::specificPath + "countrate_correction_count_cutoff", stored,
                                   "");
}

// ---- pixel mask ----

namespace detail {
inline const std::string pixelMaskPath = "/entry/instrument/detector/detectorSpecific/pixel_mask";
}

template <class Alloc>
boost::optional<YImage> YBasicImageOptionalData<Alloc>::pixel_mask() const {
    const nexus::YBasicNeXusNode<Alloc>* node = nullptr;
    try {
        node = &_tree.at(detail::pixelMaskPath);
    } catch (const YOutOfRangeException&) {
        return boost::none;
    }
    // Stricter than the scalar getters: a missing mask is none, but a group at this path raises an
    // exception the caller must expect.
    if (node->type() != nexus::DATA) throw YRuntimeException(detail::noDataMessage(detail::pixelMaskPath));
    const auto& stored = node->asData().data();
    // The returned image uses the heap allocator whatever the record uses. With another Alloc the
    // constructor that takes a target allocator is needed to bring the pixels over.
    if constexpr (std::is_same_v<Alloc, std::allocator<char>>) {
        return YImage(image::YHeapImage(stored));
    } else {
        return YImage(image::YHeapImage(stored, std::allocator<char>()));
    }
}

template <class Alloc>
void YBasicImageOptionalData<Alloc>::set_pixel_mask(const boost::optional<YImage>& mask) {
    if (!mask) {
        _tree.root().eraseChild(detail::pixelMaskPath);
        return;
    }
    // The mask is stored as unsigned int whatever its pixel type. Both this conversion and the
    // copy to the record's allocator come before dataNodeFor(), so if either fails no node has
    // been created or changed.
    const image::YHeapImage words = mask->imageData().template asType<unsigned int>();
    image::YBasicImage<Alloc> stored(words, _alloc);
    auto& data = detail::dataNodeFor(_tree, detail::pixelMaskPath);
    data.data() = std::move(stored);
    // A mask carries no unit; an attribute left from earlier data at this path is dropped, as
    // setNeXus does for an empty unit.
    data.eraseAttribute("unit");
}

// ---- modules ----

template <class Alloc>
boost::optional<typename YBasicImageOptionalData<Alloc>::ModuleList> YBasicImageOptionalData<Alloc>::modules()
    const {
    using Node = nexus::YBasicNeXusNode<Alloc>;
    const Node* specific = nullptr;
    try {
        specific = &_tree.at(detail::detectorSpecificPath);
    } catch (const YOutOfRangeException&) {
        return boost::none;
    }
    // Holds the full path because it is compared with child->path(); the chips further down are
    // compared by name() and need only "detectorChip_".
    static const std::string modulePrefix = detail::detectorSpecificPath + "/detectorModule_";
    ModuleList result;
    for (const Node* child : specific->children(false)) {
        const std::string path = child->path();
        // Skips the other children of the group, such as pixel_mask, which lies beside the
        // modules.
        if (!detail::isNumberedName(path, modulePrefix)) continue;
        const auto& group = child->asGroup();  // "Node is not of type GROUP" goes to the caller
        // Three digits, as isNumberedName checked.
        const int number =
            text::parseNumber<int>(std::string_view(path).substr(modulePrefix.size())).value_or(0);
        // Index 0 is the horizontal and index 1 the vertical value. asType gets the first element
        // and the count 2 and fills the array from there.
        unsigned size[2], origin[2];
        try {
            group.dataset("data_size").asType(size[0], 2);
            group.dataset("data_origin").asType(origin[0], 2);
        } catch (const YOutOfRangeException&) {
            // One module without a readable size or origin makes the whole result none, not just
            // that module, so callers never get a partial list.
            return boost::none;
        } catch (const YRuntimeException&) {
            return boost::none;
        }
        // Origin first, then size: data_origin {0, 550} with data_size {1030, 514} gives a
        // rectangle at left 0, top 550, 1030 wide and 514 high.
        const YRect geometry(static_cast<int>(origin[0]), static_cast<int>(origin[1]),
                             static_cast<int>(size[0]), static_cast<int>(size[1]));
        std::vector<YRect> chips;
        for (const Node* chipNode : group.children(false)) {
            if (!detail::isNumberedName(chipNode->name(), "detectorChip_")) continue;
            const auto& chip = chipNode->asGroup();
            // Left, top, width and height in this order; as with the module's geometry, one
            // unreadable entry gives up the whole list.
            int v[4];
            try {
                chip.dataset("x_position").asType(v[0], 1);
                chip.dataset("y_position").asType(v[1], 1);
                chip.dataset("x_pixels_in_chip").asType(v[2], 1);
                chip.dataset("y_pixels_in_chip").asType(v[3], 1);
            } catch (const YOutOfRangeException&) {
                return boost::none;
            } catch (const YRuntimeException&) {
                return boost::none;
            }
            // The tree holds chip positions in detector coordinates, while Module takes them
            // relative to its own corner. A chip at x_position 358 in a module whose left edge is
            // 100 gets left 258. Sizes need no shift.
            chips.emplace_back(v[0] - geometry.left(), v[1] - geometry.top(), v[2], v[3]);
        }
        // Checked before the Module is built. Exactly MAX_NUMBER_OF_CHIPS is accepted; one more
        // makes the whole result none.
        if (chips.size() > std::size_t(Module::MAX_NUMBER_OF_CHIPS)) return boost::none;
        Module module(geometry, chips, number);
        // The module receives the address of this very record, so the link concerns this object
        // and not a copy of it made later.
        module.setOptionalData(this);
        // Here, unlike for the geometry, a failure costs only the DAC and the module is kept.
        // "vrfp" is the one name looked up; an empty dataset is skipped as well.
        try {
            const auto& vrf = group.dataset("vrfp");
            if (vrf.data().size() > 0) {
                float value;
                vrf.asType(value, 1);
                module.addDAC("vrfp", value);
            }
        } catch (const YException&) {
            // no usable "vrfp": the module has no such DAC
        }
        result.push_back(std::move(module));
    }
    // An empty list is never returned: a group without modules looks to the caller just like a
    // missing group.
    if (result.empty()) return boost::none;
    return result;
}

template <class Alloc>
void YBasicImageOptionalData<Alloc>::set_modules(const boost::optional<ModuleList>& modules) {
    // Built in a copy of the tree and swapped in: a failure leaves the record as it was.
    Tree work(_tree);
    // Done even when modules is none, so the detectorSpecific group exists after a successful
    // call.
    auto& specific = work.newPath(detail::detectorSpecificPath, nexus::GROUP).asGroup();
    // Names are collected first and erased in a second loop, so no child is removed while the
    // children are being walked.
    std::vector<std::string> stale;
    for (const auto* child : specific.children(false)) {
        const std::string name = child->name();
        // "detectorModule_" has 15 characters and the number three, hence 18. Other children of
        // the group, such as pixel_mask or nimages, are kept.
        if (name.size() == 18 && name.compare(0, 15, "detectorModule_") == 0) stale.push_back(name);
    }
    for (const std::string& name : stale) specific.eraseChild(name);
    // None and an empty list have the same effect: the old module groups are gone and no new ones
    // are added.
    if (modules) {
        for (std::size_t i = 0; i < modules->size(); ++i) {
            const Module& module = (*modules)[i];
            // Numbered by position in the list, so gaps close: modules read from groups 000 and
            // 002 are written back as 000 and 001.
            auto* group = specific.addSubGroup(detail::numberedName("detectorModule_", static_cast<int>(i)));
            const YRect g = module.geometry();
            // Same element order as modules() reads: width before height, left before top.
            const int size[2] = {g.width(), g.height()};
            const int origin[2] = {g.left(), g.top()};
            group->addDataset("data_size", datatypes::INT, 32)->setValue(size[0], 2);
            group->addDataset("data_origin", datatypes::INT, 32)->setValue(origin[0], 2);
            for (int j = 0; j < module.numberOfChips(); ++j) {
                // Absolute coordinates, because modules() subtracts the module's corner again when
                // it reads them.
                const YRect c = module.absoluteChipGeometry(j);
                auto* chip = group->addSubGroup(detail::numberedName("detectorChip_", j));
                chip->addDataset("x_position", datatypes::INT, 32)->setValue(c.left());
                chip->addDataset("y_position", datatypes::INT, 32)->setValue(c.top());
                chip->addDataset("x_pixels_in_chip", datatypes::INT, 32)->setValue(c.width());
                chip->addDataset("y_pixels_in_chip", datatypes::INT, 32)->setValue(c.height());
            }
            // Each DAC becomes a dataset under its own name, directly in the module's group.
            for (int k = 0; k < module.numberOfDACs(); ++k)
                group->addDataset(module.dacName(k), datatypes::FLOAT, 64)->setValue(module.dacValue(k));
            // The _tree member is still unchanged at this point, so a module linked to this record
            // sees the old contents while its table is fetched.
            const std::vector<int> table = module.countrate_correction_lookup_table();
            // An empty table gets no dataset; there would also be no table[0] to pass on.
            if (!table.empty()) {
                // The element count is handed over as 32 bits, so a longer table is refused
                // instead of being cut by the cast.
                if (table.size() > 0xffffffffULL) throw YOutOfRangeException("Count-rate table is too long");
                group->addDataset("countrate_correction_lookup_table", datatypes::INT, 32)
                    ->setValue(table[0], static_cast<std::uint32_t>(table.size()));
            }
        }
    }
    _tree.swap(work);
}

// ---- texts ----

template <class Alloc>
boost::optional<std::string> YBasicImageOptionalData<Alloc>::imageDescription() const {
    // An empty buffer means that no text is set, so a stored empty string and an absent one look
    // the same.
    if (_imageDescription.empty()) return boost::none;
    return detail::bytesText(_imageDescription);
}
template <class Alloc>
boost::optional<std::string> YBasicImageOptionalData<Alloc>::rawHeader() const {
    if (_rawHeader.empty()) return boost::none;
    return detail::bytesText(_rawHeader);
}
template <class Alloc>
void YBasicImageOptionalData<Alloc>::setImageDescription(const boost::optional<std::string>& text) {
    detail::setBytesText(_imageDescription, text);
}
template <class Alloc>
void YBasicImageOptionalData<Alloc>::setRawHeader(const boost::optional<std::string>& text) {
    detail::setBytesText(_rawHeader, text);
}

// ---- override ----

template <class Alloc>
void YBasicImageOptionalData<Alloc>::override(YBasicImageOptionalData& other) const {
    // Values flow from this record into other, never back. Overriding a record with itself has
    // nothing to change and would only rebuild its modules.
    if (&other == this) return;
// A value missing here leaves the one in other alone. An equal value is not written, so other's
// tree is not modified and its stored unit stays. The comparison uses what the getters return, so
// an equal wavelength found at a fallback path also counts as present. A NaN equals nothing and is
// written each time.
#define Y_OVERRIDE(name)                                            \
    if (const auto mine = name()) {                                 \
        const auto theirs = other.name();                           \
        if (!theirs || !(*theirs == *mine)) other.set_##name(mine); \
    }
    Y_OVERRIDE(beam_center_x)
    Y_OVERRIDE(beam_center_y)
    Y_OVERRIDE(bit_depth_readout)
    Y_OVERRIDE(count_time)
    Y_OVERRIDE(data_collection_date)
    Y_OVERRIDE(description)
    Y_OVERRIDE(detector_number)
    Y_OVERRIDE(frame_time)
    Y_OVERRIDE(saturation_value)
    Y_OVERRIDE(sensor_material)
    Y_OVERRIDE(sensor_thickness)
    Y_OVERRIDE(threshold_energy)
    Y_OVERRIDE(gain_setting)
    Y_OVERRIDE(number_of_excluded_pixels)
    Y_OVERRIDE(wavelength)
    Y_OVERRIDE(x_pixel_size)
    Y_OVERRIDE(y_pixel_size)
    Y_OVERRIDE(detector_distance)
    Y_OVERRIDE(rotation_angle)
    Y_OVERRIDE(rotation_angle_step)
    Y_OVERRIDE(filter_transmission)
    Y_OVERRIDE(mode_register)
    Y_OVERRIDE(countrate_correction_bunch_mode)
    Y_OVERRIDE(efficiency_correction_applied)
    Y_OVERRIDE(countrate_correction_applied)
    Y_OVERRIDE(beam_flux)
#undef Y_OVERRIDE
    if (const auto mods = modules()) other.set_modules(mods);
    // Like the modules above, the texts replace those of other without a comparison; a text that
    // is empty here leaves other's in place.
    if (const auto text = imageDescription()) other.setImageDescription(text);
    if (const auto text = rawHeader()) other.setRawHeader(text);
}

}  // namespace halvren::imglib
