// YGantrexCalibration: per-pixel analysis of a threshold scan.

#include <string>
#include <tuple>

#include <yimage/YGantrexCalibration.h>
#include "yimage_p.h"

namespace halvren::python {

namespace {

using imglib::YGantrexCalibration;
constexpr int capacity = YGantrexCalibration::CAPACITY;

void checkRange(int first, int end, const char* what) {
    if (first < 0 || end < first || end > capacity)
        throw YOutOfRangeException(std::string(what) + " " + std::to_string(first) + " to " +
                                   std::to_string(end) + " lies outside 0 to " + std::to_string(capacity));
}

}  // namespace

void initCalibration(py::module_& m) {
    py::class_<YGantrexCalibration> cls(m, "YGantrexCalibration",
                                        "YGantrexCalibration()\nYGantrexCalibration(YGantrexCalibration)");
    cls.def(py::init<>());
    cls.def(py::init<const YGantrexCalibration&>(), py::arg("other"));

    cls.def(
        "AddToImageSeries",
        [](YGantrexCalibration& self, int i, double x, const YImage& img) {
            self.AddToImageSeries(i, x, img);
        },
        py::arg("i"), py::arg("x"), py::arg("img"), "AddToImageSeries(self, i: int, x: float, img: YImage)");
    cls.def("ClearImageSeries", &YGantrexCalibration::ClearImageSeries, "ClearImageSeries(self)");
    cls.def("GetGraf", &YGantrexCalibration::GetGraf, py::arg("iX"), py::arg("iY"), py::arg("iPoint"),
            py::arg("iCoord"), "GetGraf(self, iX: int, iY: int, iPoint: int, iCoord: int) -> float");
    cls.def("GetHisto", &YGantrexCalibration::GetHisto, py::arg("iPoint"), py::arg("iCoord"),
            "GetHisto(self, iPoint: int, iCoord: int) -> float");
    // The entry whose scan value lies nearest to x among the first lenArr
    // entries, with that scan value.
    cls.def(
        "GetIndexOfX",
        [](const YGantrexCalibration& self, double x, int lenArr) {
            checkRange(0, lenArr, "Scan values");
            const int index = YGantrexCalibration::GetIndexOfX(x, self.xSeries, lenArr);
            return std::make_tuple(index, lenArr > 0 ? self.xSeries[index] : 0.0);
        },
        py::arg("x"), py::arg("lenArr"), "GetIndexOfX(self, x: float, lenArr: int) -> Tuple[int, float]");
    // The calibration's result image itself: the view shows every later
    // analysis and keeps the calibration alive.
    cls.def("GetInvflectionImage", &YGantrexCalibration::GetInvflectionImage,
            py::return_value_policy::reference_internal, "GetInvflectionImage(self) -> YImage");
    cls.def("InvflectionPoint", &YGantrexCalibration::InvflectionPoint, py::arg("yInv"),
            "InvflectionPoint(self, yInv: float)");
    // A straight line through the histogram rows is to ie - 1 of the latest
    // XAtY (bin value, pixel count): the first and last bin value used, then
    // the line's offset and slope.
    cls.def(
        "LinearRegression",
        [](const YGantrexCalibration& self, int is, int ie) {
            checkRange(is, ie, "Histogram rows");
            double xs[capacity];
            double ys[capacity];
            for (int i = is; i < ie; ++i) {
                xs[i] = self.histo[i][0];
                ys[i] = self.histo[i][1];
            }
            double offset = 0.0;
            double slope = 0.0;
            YGantrexCalibration::LinearRegression(is, ie, xs, ys, offset, slope);
            const double first = ie > is ? xs[is] : 0.0;
            const double last = ie > is ? xs[ie - 1] : 0.0;
            return std::make_tuple(first, last, offset, slope);
        },
        py::arg("is"), py::arg("ie"),
        "LinearRegression(self, is_: int, ie: int) -> Tuple[float, float, float, float]");
    cls.def(
        "XAtY", [](YGantrexCalibration& self, double y, YImage& mask) { self.XAtY(y, mask); }, py::arg("y"),
        py::arg("mask"), "XAtY(self, y: float, mask: YImage)");
}

}  // namespace halvren::python
