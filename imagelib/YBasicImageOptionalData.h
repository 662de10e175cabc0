#pragma once
// The metadata of an image: detector, beam and geometry values (each optional)
// kept in a NeXus tree at fixed paths below "/entry/instrument/", the pixel
// mask, the detector modules, the raw header and a description of the image,
// and its position in its series. Copies share the tree and the texts until
// one side writes.

#include <boost/optional.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <halvren/YBasicImageData.h>
#include <halvren/YNeXusTree.h>
#include <yimage/YBasicImageModule.h>
#include <yimage/YImageExport.h>

namespace halvren::imglib {

class YImage;

// The getter name, its setter "set_" + name, the value type.
#define Y_OPTIONAL_DATA_FIELDS(X)                   \
    X(count_time, float)                            \
    X(frame_time, float)                            \
    X(description, std::string)                     \
    X(detector_number, std::string)                 \
    X(sensor_material, std::string)                 \
    X(sensor_thickness, float)                      \
    X(gain_setting, std::string)                    \
    X(threshold_energy, float)                      \
    X(x_pixel_size, float)                          \
    X(y_pixel_size, float)                          \
    X(beam_center_x, float)                         \
    X(beam_center_y, float)                         \
    X(detector_distance, float)                     \
    X(bit_depth_readout, int)                       \
    X(countrate_correction_applied, bool)           \
    X(efficiency_correction_applied, bool)          \
    X(mode_register, int)                           \
    X(nimages, int)                                 \
    X(saturation_value, int)                        \
    X(number_of_excluded_pixels, int)               \
    X(data_collection_date, std::string)            \
    X(countrate_correction_bunch_mode, std::string) \
    X(wavelength, float)                            \
    X(polarisation, float)                          \
    X(beam_flux, float)                             \
    X(filter_transmission, float)

template <class Alloc>
class YBasicImageOptionalData {
    template <class>
    friend class YBasicImageOptionalData;

public:
    using allocator_type = Alloc;
    using Tree = nexus::YBasicNeXusTree<Alloc>;
    using Bytes = image::YBasicImageData<Alloc>;
    using Module = YBasicImageModule<Alloc>;
    using ModuleList = std::vector<Module>;

    explicit YBasicImageOptionalData(const Alloc& alloc = Alloc());
    YBasicImageOptionalData(const YBasicImageOptionalData& other);
    YBasicImageOptionalData(const YBasicImageOptionalData& other, const Alloc& alloc);
    // From the other allocator form: a deep copy into alloc.
    template <class A2>
    requires(!std::is_same_v<A2, Alloc>)
        YBasicImageOptionalData(const YBasicImageOptionalData<A2>& other, const Alloc& alloc);
    YBasicImageOptionalData(YBasicImageOptionalData&& other) noexcept;
    ~YBasicImageOptionalData();

    YBasicImageOptionalData& operator=(const YBasicImageOptionalData& other);
    YBasicImageOptionalData& operator=(YBasicImageOptionalData&& other);
    void swap(YBasicImageOptionalData& other) noexcept;
    // The contents of a fresh record.
    void clear();

#define Y_DECLARE_FIELD(name, T)     \
    boost::optional<T> name() const; \
    void set_##name(const boost::optional<T>& value);
    Y_OPTIONAL_DATA_FIELDS(Y_DECLARE_FIELD)
#undef Y_DECLARE_FIELD

    // UINT 32 mask of one word per pixel, as a heap image.
    boost::optional<YImage> pixel_mask() const;
    void set_pixel_mask(const boost::optional<YImage>& mask);
    // The module groups; read modules are attached to this record.
    boost::optional<ModuleList> modules() const;
    void set_modules(const boost::optional<ModuleList>& modules);

    boost::optional<float> rotation_angle() const { return _rotationAngle; }
    boost::optional<float> rotation_angle_step() const { return _rotationAngleStep; }
    void set_rotation_angle(const boost::optional<float>& value) { _rotationAngle = value; }
    void set_rotation_angle_step(const boost::optional<float>& value) { _rotationAngleStep = value; }

    // Bytes as stored (zero bytes included); an empty text reads back as none.
    boost::optional<std::string> imageDescription() const;
    boost::optional<std::string> rawHeader() const;
    void setImageDescription(const boost::optional<std::string>& text);
    void setRawHeader(const boost::optional<std::string>& text);

    int neXusIndex() const noexcept { return _neXusIndex; }
    void setNeXusIndex(int index) noexcept { _neXusIndex = index; }

    const Tree& neXus() const noexcept { return _tree; }
    Tree& neXus() noexcept { return _tree; }

    // Lays this record's values over other (fields absent here clear nothing).
    void override(YBasicImageOptionalData& other) const;

    Alloc allocator() const { return _alloc; }

private:
    Alloc _alloc;
    Tree _tree;
    std::int32_t _neXusIndex;
    Bytes _imageDescription;
    Bytes _rawHeader;
    boost::optional<float> _rotationAngle;
    boost::optional<float> _rotationAngleStep;
};

extern template class YBasicImageOptionalData<std::allocator<char>>;
using YImageOptionalData = YBasicImageOptionalData<std::allocator<char>>;

}  // namespace halvren::imglib
