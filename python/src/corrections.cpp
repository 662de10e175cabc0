// YRateCorrection and YEfficiencyCorrection: the detector data corrections.
//
// A correction refers to records it does not own: the metadata record given to
// setOptionalData, and the image and mask of the latest correctImage. The
// Python objects behind them are kept alive by the correction's Python object
// (and by its copies, which refer to the same records), so none of these
// references can outlive its object.

#include <yimage/YEfficiencyCorrection.h>
#include <yimage/YRateCorrection.h>
#include "yimage_p.h"

namespace halvren::python {

namespace {

using OptionalData = YImage::OptionalData;

// A library correction together with the Python objects it refers into.
template <class Correction>
struct Kept : Correction {
    Kept() = default;
    Kept(const Kept&) = default;  // the interpreter lock is held: the keepers may be copied
    ~Kept() override = default;

    py::object overrideRecord = py::none();  // what setOptionalData was given, or None
    py::object image = py::none();           // the image of the latest correctImage, or None
    py::object mask = py::none();            // its mask, or None
};

template <class Correction>
void setOptionalData(Kept<Correction>& self, py::object record) {
    if (record.is_none()) {
        self.Correction::setOptionalData(nullptr);
        self.overrideRecord = py::none();
        return;
    }
    if (!py::isinstance<OptionalData>(record))
        argumentError("setOptionalData(self, optionalData: YImageOptionalData)");
    self.Correction::setOptionalData(&record.cast<OptionalData&>());
    self.overrideRecord = std::move(record);
}

// The record in use: the override itself, else the metadata record of the
// image last corrected (a view held by that image), else None.
template <class Correction>
py::object optionalData(Kept<Correction>& self) {
    if (!self.overrideRecord.is_none()) return self.overrideRecord;
    if (!self.image.is_none()) {
        YImage& image = self.image.template cast<YImage&>();
        return adoptParent(py::cast(&image.optionalData(), py::return_value_policy::reference), self.image);
    }
    return py::none();
}

template <class Correction>
void correctImage(Kept<Correction>& self, py::object image, py::object mask) {
    YImage* target = imageFromPy(image);
    const YImage* maskImage = imageFromPy(mask);
    if (!target || !maskImage) argumentError("correctImage(self, image: YImage, mask: YImage)");
    // The library keeps pointers to both from here on, also when it fails.
    self.image = std::move(image);
    self.mask = std::move(mask);
    self.correctImage(*target, *maskImage);
}

template <class Correction>
py::class_<Kept<Correction>> bindCorrection(py::module_& m, const char* name, const std::string& doc) {
    using K = Kept<Correction>;
    py::class_<K> cls(m, name, doc.c_str());
    cls.def(py::init([] { return new K(); }));
    cls.def(py::init([](const K& other) { return new K(other); }), py::arg("other"));
    cls.def("correctImage", &correctImage<Correction>, py::arg("image"), py::arg("mask"),
            "correctImage(self, image: YImage, mask: YImage)");
    return cls;
}

template <class Correction>
void addOptionalData(py::class_<Kept<Correction>>& cls) {
    cls.def("optionalData", &optionalData<Correction>, "optionalData(self) -> YImageOptionalData");
}

template <class Correction>
void addSetOptionalData(py::class_<Kept<Correction>>& cls) {
    cls.def("setOptionalData", &setOptionalData<Correction>, py::arg("optionalData"),
            "setOptionalData(self, optionalData: YImageOptionalData)");
}

}  // namespace

void initCorrections(py::module_& m) {
    auto rate = bindCorrection<imglib::YRateCorrection>(
        m, "YRateCorrection", "YRateCorrection()\nYRateCorrection(YRateCorrection)");
    addOptionalData(rate);
    rate.def("recomputeLookupTable", &imglib::YRateCorrection::recomputeLookupTable, py::arg("aBool"),
             "recomputeLookupTable(self, aBool: bool)");
    addSetOptionalData(rate);

    using Efficiency = Kept<imglib::YEfficiencyCorrection>;
    auto efficiency = bindCorrection<imglib::YEfficiencyCorrection>(
        m, "YEfficiencyCorrection", "YEfficiencyCorrection()\nYEfficiencyCorrection(YEfficiencyCorrection)");
    // The correction image stays one object for the life of the correction
    // (later builds replace its contents), so the view lives as long as the
    // correction's Python object, which it keeps alive.
    efficiency.def(
        "correctionImage",
        [](py::object self) -> py::object {
            YImage* image = self.cast<Efficiency&>().correctionImage();
            if (!image) return py::none();
            py::object view = py::cast(image, py::return_value_policy::reference);
            py::detail::keep_alive_impl(view, self);
            return view;
        },
        "correctionImage(self) -> YImage");
    addOptionalData(efficiency);
    addSetOptionalData(efficiency);
}

}  // namespace halvren::python
