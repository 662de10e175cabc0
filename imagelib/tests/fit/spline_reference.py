#!/usr/bin/python3
"""Reference cases of the spline background fit, computed with scipy.

Each case is a small synthetic frame with its module rectangles, fit
parameters, optional mask and the expected background: the least-squares
tensor-product B-spline on clamped uniform knots (n coefficients of order k:
k zeros, (i - k + 1) / (n - k + 1) for k <= i < n, k ones) fitted to the
unmasked pixels of value at most 1e7 (NaN and infinities left out) of every
module less its border, at x = X / width, y = Y / height, and evaluated at
every module pixel. Orders of 2 and more in both directions go through
scipy.interpolate.LSQBivariateSpline with these knots; cases with an order of 1
solve the dense least-squares problem on BSpline.design_matrix.

Output (text): per case a line "case name type width height nGridX nOrderX
nGridY nOrderY border maskType nRegions", one line "region l t w h" per
region, then lines "pixels", "mask" (when maskType is not "none") and
"expected", each followed by the width x height values row by row.
"""
import sys
import warnings

import numpy as np
from scipy.interpolate import BSpline, LSQBivariateSpline

warnings.simplefilter("error")


def knots(n, k):
    t = [0.0] * k + [(i - k + 1) * (1.0 / (n - k + 1)) for i in range(k, n)] + [1.0] * k
    return np.array(t)


def fit_points(img, mask, regions, border):
    h, w = img.shape
    xs, ys, vs = [], [], []
    for (l, t, rw, rh) in regions:
        for r in range(border, rh - border):
            for c in range(border, rw - border):
                X, Y = l + c, t + r
                if mask is not None and mask[Y, X] != 0 and not np.isnan(mask[Y, X]):
                    continue
                v = float(img[Y, X])
                if not np.isfinite(v) or v > 1e7:
                    continue
                xs.append(X * (1.0 / w))
                ys.append(Y * (1.0 / h))
                vs.append(v)
    return np.array(xs), np.array(ys), np.array(vs)


def fitted(img, mask, regions, border, gx, ox, gy, oy):
    h, w = img.shape
    x, y, v = fit_points(img, mask, regions, border)
    tx, ty = knots(gx, ox), knots(gy, oy)
    ex, ey = [], []
    for (l, t, rw, rh) in regions:
        for r in range(rh):
            for c in range(rw):
                ex.append((l + c) / w)
                ey.append((t + r) / h)
    ex, ey = np.array(ex), np.array(ey)
    if ox >= 2 and oy >= 2:
        spl = LSQBivariateSpline(x, y, v, tx[ox:gx], ty[oy:gy], kx=ox - 1, ky=oy - 1, bbox=[0.0, 1.0, 0.0, 1.0])
        values = spl.ev(ex, ey)
    else:
        def design(px, py):
            bx = BSpline.design_matrix(px, tx, ox - 1).toarray()
            by = BSpline.design_matrix(py, ty, oy - 1).toarray()
            return np.einsum("pa,pb->pab", bx, by).reshape(len(px), gx * gy)

        a = design(x, y)
        assert np.linalg.matrix_rank(a) == gx * gy
        coef = np.linalg.lstsq(a, v, rcond=None)[0]
        values = design(ex, ey) @ coef
    out = np.zeros((h, w))
    k = 0
    for (l, t, rw, rh) in regions:
        for r in range(rh):
            for c in range(rw):
                out[t + r, l + c] = values[k]
                k += 1
    return out


def background(w, h, rng):
    yy, xx = np.mgrid[0:h, 0:w]
    return 200.0 + 40.0 * np.sin(xx / w * 3.0) * np.cos(yy / h * 2.0) + 0.05 * xx * yy


def write_values(out, a, kind):
    for row in a:
        if kind == "float":
            out.write(" ".join(repr(float(v)) for v in row) + "\n")
        else:
            out.write(" ".join(str(int(v)) for v in row) + "\n")


def main(path):
    rng = np.random.default_rng(20240506)
    cases = []

    # Two modules with a gap, cubic in both directions, a double mask.
    w, h = 48, 40
    img = background(w, h, rng) + rng.normal(0, 3, (h, w))
    img[5, 7] = 2e7
    img[30, 30] = np.nan
    img[31, 30] = -np.inf
    img[12, 40] = np.inf
    img[20, 10] = 1e7  # exactly the limit: a fit point
    mask = np.where(rng.random((h, w)) < 0.1, 1.0, 0.0)
    mask[0:3, 0:3] = -0.0
    mask[3, 3] = np.nan
    cases.append(("double_two_modules", "f64", img, "f64", mask, [(0, 0, 22, 40), (26, 0, 22, 40)], 2, 6, 4, 5, 4))

    # One module covering a float frame, quadratic by cubic, a uint8 mask.
    img = (background(w, h, rng) + rng.normal(0, 2, (h, w))).astype(np.float32)
    mask = (rng.random((h, w)) < 0.2).astype(np.uint8) * 3
    cases.append(("float_one_module", "f32", img, "u8", mask, [(0, 0, 48, 40)], 0, 5, 3, 4, 4))

    # Unsigned 16-bit counts, four modules, no mask, linear by quadratic.
    w, h = 40, 36
    img = np.round(background(w, h, rng) + rng.normal(0, 5, (h, w))).astype(np.uint16)
    cases.append(("u16_four_modules", "u16", img, "none", None,
                  [(0, 0, 18, 16), (21, 0, 19, 16), (0, 19, 18, 17), (21, 19, 19, 17)], 1, 4, 2, 5, 3))

    # Signed 32-bit with negative values: order 1 across, 2 down (design matrix).
    w, h = 30, 24
    img = np.round(rng.normal(-20, 30, (h, w))).astype(np.int32)
    mask = (rng.random((h, w)) < 0.15).astype(np.int64)
    cases.append(("i32_piecewise_constant_x", "i32", img, "i64", mask, [(0, 0, 30, 24)], 0, 5, 1, 4, 2))

    # Order 3 across and 1 down, 64-bit integers, overlapping modules (the
    # overlap counts twice).
    img = np.round(background(w, h, rng) * 1000 + rng.normal(0, 300, (h, w))).astype(np.int64)
    cases.append(("i64_overlap_order1_y", "i64", img, "none", None, [(0, 0, 20, 24), (12, 0, 18, 24)], 0, 4, 3, 3, 1))

    # 8-bit values, cubic, a float mask, a border of 2.
    w, h = 36, 32
    img = np.clip(np.round(background(w, h, rng) / 2 + rng.normal(0, 4, (h, w))), 0, 255).astype(np.uint8)
    mask = np.where(rng.random((h, w)) < 0.1, 0.5, 0.0).astype(np.float32)
    cases.append(("u8_border", "u8", img, "f32", mask, [(0, 0, 17, 32), (19, 0, 17, 32)], 2, 5, 4, 5, 4))

    with open(path, "w") as out:
        for (name, kind, img, mkind, mask, regions, border, gx, ox, gy, oy) in cases:
            h, w = img.shape
            exp = fitted(img.astype(np.float64), None if mask is None else mask.astype(np.float64), regions, border,
                         gx, ox, gy, oy)
            out.write("case %s %s %d %d %d %d %d %d %d %s %d\n" % (name, kind, w, h, gx, ox, gy, oy, border,
                                                                   mkind, len(regions)))
            for r in regions:
                out.write("region %d %d %d %d\n" % r)
            out.write("pixels\n")
            write_values(out, img, "float" if kind.startswith("f") else "int")
            if mask is not None:
                out.write("mask\n")
                write_values(out, mask, "float" if mkind.startswith("f") else "int")
            out.write("expected\n")
            write_values(out, exp, "float")


if __name__ == "__main__":
    main(sys.argv[1])
