// YImageOptionalData: the metadata record of an image. An object either owns
// its record (made by a constructor) or views one held by another object (an
// image's record), which it keeps alive through "__ostrel__parent__".

#include <string>
#include <vector>

#include <yimage/YBasicImageOptionalData.h>
#include <yimage/YImage.h>
#include "yimage_p.h"

namespace halvren::python {

using imglib::YImageModule;
using OptionalData = imglib::YImageOptionalData;

namespace {
// Binds one optional field as a getter and setter pair, where None stands for an absent value both
// ways. T is deduced from the two member pointers, which must agree on it. pybind11 copies the
// names and docstrings, so the temporary strings may die here.
template <class T>
void bindField(py::class_<OptionalData>& cls, const std::string& getter, const std::string& setter,
               boost::optional<T> (OptionalData::*get)() const,
               void (OptionalData::*set)(const boost::optional<T>&)) {
    cls.def(getter.c_str(), get, (getter + "(self) -> object").c_str());
    cls.def(setter.c_str(), set, py::arg("val"), (setter + "(self, val: object)").c_str());
}

// Takes the Python object besides the record, because the keep-alive link is tied to that object.
// An absent list gives None, while a present but empty one gives an empty list.
py::object modulesToPy(py::object self, const OptionalData& record) {
    const auto modules = record.modules();
    if (!modules) return py::none();
    py::list list;
    for (const YImageModule& module : *modules) {
        // Each module object keeps the record's object alive: its link to the
        // record must not outlive it.
        py::object item = py::cast(module, py::return_value_policy::copy);
        py::detail::keep_alive_impl(item, self);
        list.append(item);
    }
    return list;
}

// Builds the complete list before the caller touches the record, so a wrong item in the middle
// leaves the old modules in place. Only a list or a subclass of it is accepted; a tuple is an
// argument error.
boost::optional<OptionalData::ModuleList> modulesFromPy(py::handle value) {
    if (value.is_none()) return boost::none;
    if (!PyList_Check(value.ptr())) argumentError("set_modules(self, val: object)");
    OptionalData::ModuleList modules;
    modules.reserve(static_cast<std::size_t>(PyList_GET_SIZE(value.ptr())));
    for (py::handle item : py::reinterpret_borrow<py::list>(value)) {
        if (item.is_none() || !py::isinstance<YImageModule>(item))
            argumentError("set_modules(self, val: object)");
        // The list stores a copy of each module object, and its order follows the Python list.
        modules.push_back(item.cast<const YImageModule&>());
    }
    return modules;
}
}  // namespace

void initOptionalData(py::module_& m) {
    py::class_<OptionalData> cls(m, "YImageOptionalData", py::dynamic_attr(),
                                 "YImageOptionalData()\nYImageOptionalData(YImageOptionalData)");
    // The copy form turns None down while the arguments are matched, so the constructor never sees
    // a null source.
    cls.def(py::init<>()).def(py::init<const OptionalData&>(), py::arg("other").none(false));

    // The repr names the fields that are set: "<YImageOptionalData
    // count_time=0.1 wavelength=1.0>".
    static std::vector<const char*> fieldNames;
// Y_FIELD(gain_setting) binds gain_setting() and set_gain_setting() and adds "gain_setting" to the
// repr list, so a new field needs just one line. The record must have both members under exactly
// these names.
#define Y_FIELD(name)                                                                    \
    bindField(cls, #name, "set_" #name, &OptionalData::name, &OptionalData::set_##name); \
    fieldNames.push_back(#name);
    // The order of these lines is the order in which the repr prints the fields.
    Y_FIELD(beam_center_x)
    Y_FIELD(beam_center_y)
    Y_FIELD(beam_flux)
    Y_FIELD(bit_depth_readout)
    Y_FIELD(count_time)
    Y_FIELD(countrate_correction_bunch_mode)
    Y_FIELD(data_collection_date)
    Y_FIELD(description)
    Y_FIELD(detector_distance)
    Y_FIELD(detector_number)
    Y_FIELD(filter_transmission)
    Y_FIELD(frame_time)
    Y_FIELD(gain_setting)
    Y_FIELD(mode_register)
    Y_FIELD(number_of_excluded_pixels)
    Y_FIELD(polarisation)
    Y_FIELD(rotation_angle)
    Y_FIELD(rotation_angle_step)
    Y_FIELD(saturation_value)
    Y_FIELD(sensor_material)
    Y_FIELD(sensor_thickness)
    Y_FIELD(threshold_energy)
    Y_FIELD(wavelength)
    Y_FIELD(x_pixel_size)
    Y_FIELD(y_pixel_size)
#undef Y_FIELD
    cls.def(
        "__repr__",
        [](py::object self) {
            // The closing bracket is added last, so a record without any set field prints as
            // "<YImageOptionalData>".
            py::str text("<YImageOptionalData");
            for (const char* name : fieldNames) {
                // Calls the getter through the Python object, so a method overridden in a Python
                // subclass is the one that counts.
                const py::object value = self.attr(name)();
                // The text so far goes in as an argument and not as part of the template, so
                // braces inside a value, such as a description of "{x}", are not taken for format
                // fields.
                if (!value.is_none()) text = py::str("{} {}={!r}").format(text, name, value);
            }
            return py::str("{}>").format(text);
        },
        "__repr__(self) -> str");
    // The two text buffers: None leaves them without bytes, like an empty text
    // (the record itself keeps its bytes for an absent text).
    cls.def("imageDescription", &OptionalData::imageDescription, "imageDescription(self) -> object");
    cls.def(
        "setImageDescription",
        [](OptionalData& self, const boost::optional<std::string>& val) {
            self.setImageDescription(val.value_or(std::string()));
        },
        py::arg("val"), "setImageDescription(self, val: object)");
    cls.def("rawHeader", &OptionalData::rawHeader, "rawHeader(self) -> object");
    cls.def(
        "setRawHeader",
        [](OptionalData& self, const boost::optional<std::string>& val) {
            self.setRawHeader(val.value_or(std::string()));
        },
        py::arg("val"), "setRawHeader(self, val: object)");

    cls.def(
        "modules", [](py::object self) { return modulesToPy(self, self.cast<const OptionalData&>()); },
        "modules(self) -> object");
    cls.def(
        "set_modules",
        [](OptionalData& self, py::object val) {
            // Conversion comes first and may raise; the record changes only on the next line. None
            // arrives here as an empty optional.
            auto modules = modulesFromPy(val);
            self.set_modules(modules);
        },
        py::arg("val"), "set_modules(self, val: object)");

    cls.def(
        "pixel_mask",
        [](const OptionalData& self) -> py::object {
            auto mask = self.pixel_mask();
            if (!mask) return py::none();
            // The mask is a local result, so it is moved into the new Python object, which then
            // owns it.
            return py::cast(std::move(*mask));
        },
        "pixel_mask(self) -> object");
    cls.def(
        "set_pixel_mask",
        [](OptionalData& self, py::object pixel_mask) {
            // None is dealt with first, so that a null from imageFromPy can only mean an argument
            // of the wrong type.
            if (pixel_mask.is_none()) {
                self.set_pixel_mask(boost::none);
                return;
            }
            const YImage* image = imageFromPy(pixel_mask);
            if (!image) throw YRuntimeException("pixel_mask neither YImage nor None");
            self.set_pixel_mask(*image);
        },
        py::arg("pixel_mask"), "set_pixel_mask(self, pixel_mask: object)");

    cls.def("neXusIndex", &OptionalData::neXusIndex, "neXusIndex(self) -> int");
    cls.def("setNeXusIndex", &OptionalData::setNeXusIndex, py::arg("index"),
            "setNeXusIndex(self, index: int)");

    // The record's own tree, as the NeXus tree class of the module (added by
    // the NeXus bindings); the tree object keeps this object alive.
    cls.def(
        "neXus",
        [](py::object self) -> py::object {
            // Tested on each call and not at registration, because the tree class may be added to
            // the module after this function has run. Without it the cast below would fail with
            // pybind11's general message about an unregistered type.
            if (!py::detail::get_type_info(typeid(OptionalData::Tree)))
                throw YNotImplementedException("The NeXus tree class is not part of this module");
            OptionalData& record = self.cast<OptionalData&>();
            // With the reference policy Python neither copies nor deletes the tree: changes made
            // through the returned object land in this record, whose lifetime bounds that of the
            // tree.
            return adoptParent(py::cast(&record.neXus(), py::return_value_policy::reference), self);
        },
        "neXus(self) -> object");
}

}  // namespace halvren::python
