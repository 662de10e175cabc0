#pragma once
// Rounding and nice axis scales (ACM Algorithm 463, SCALE1 to SCALE3).

#include <yimage/YImageExport.h>

namespace halvren::imglib {

// Nearest integer, halves away from zero; values beyond int saturate, NaN gives 0.
YIMAGE_EXPORT int round(double x);

// For xmin < xmax and n >= 1: a scale xminp <= xmin, xmaxp >= xmax with step
// dist. scale_463_1 gives about n intervals, scale_463_2 exactly n,
// scale_463_3 exactly n logarithmic intervals (0 < xmin; dist is the factor
// between ticks). Other inputs give a defined scale and never fail.
YIMAGE_EXPORT void scale_463_1(double xmin, double xmax, int n, double& xminp, double& xmaxp, double& dist);
YIMAGE_EXPORT void scale_463_2(double xmin, double xmax, int n, double& xminp, double& xmaxp, double& dist);
YIMAGE_EXPORT void scale_463_3(double xmin, double xmax, int n, double& xminp, double& xmaxp, double& dist);

}  // namespace halvren::imglib
