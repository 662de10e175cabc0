#!/usr/bin/python3
"""Reference table for the pixel algorithms of libYImage.

Random small images of every pixel type, masks of every type, rectangles and
parameters; the expected results come from numpy and scipy (selection,
slicing, clipped windows) and from exact Python integer and float arithmetic
where the rules need it (mixed comparisons, truncated integer means, the
sequential double sums of the region mean). Written as one case per line:

  <kind> <fields...>

An image is "img <type> <width> <height> <values>" (row-major), a missing
mask "nomask", a missing rectangle "norect", a rectangle "rect l t w h".
Integers are written in decimal, floating values with float.hex.

Usage: algo_reference.py OUTPUT
"""
import math
import sys

import numpy as np
from scipy import ndimage

TYPES = ["bool", "char", "i8", "i16", "i32", "i64", "u8", "u16", "u32", "u64", "f32", "f64"]
STORAGE = {"bool": np.uint8, "char": np.int8, "i8": np.int8, "i16": np.int16, "i32": np.int32,
           "i64": np.int64, "u8": np.uint8, "u16": np.uint16, "u32": np.uint32, "u64": np.uint64,
           "f32": np.float32, "f64": np.float64}
BITS = {"bool": 8, "char": 8, "i8": 8, "i16": 16, "i32": 32, "i64": 64, "u8": 8, "u16": 16,
        "u32": 32, "u64": 64, "f32": 32, "f64": 64}
FLOATS = ("f32", "f64")
SIGNED = ("char", "i8", "i16", "i32", "i64")

rng = np.random.default_rng(20240611)
out = []


def is_float(t):
    return t in FLOATS


def fmt(t, v):
    if is_float(t):
        v = float(v)
        if math.isnan(v):
            return "nan"
        if math.isinf(v):
            return "inf" if v > 0 else "-inf"
        return v.hex()
    return str(int(v))


def img_tokens(t, a):
    h, w = a.shape
    return ["img", t, str(w), str(h)] + [fmt(t, v) for v in a.ravel()]


def mask_tokens(t, m):
    return ["nomask"] if m is None else img_tokens(t, m)


def rect_tokens(r):
    return ["norect"] if r is None else ["rect"] + [str(v) for v in r]


def random_values(t, shape, small=False, special=True):
    """Values of type t; small keeps integers in a narrow range to create ties."""
    n = int(np.prod(shape))
    if t == "bool":
        return rng.integers(0, 2, size=shape).astype(np.uint8)
    if is_float(t):
        if small:
            v = rng.integers(-4, 5, size=n).astype(np.float64) * 0.5
        else:
            v = rng.normal(0, 1000, size=n)
        if special:
            for s in [np.nan, -0.0, np.inf, -np.inf, 0.0]:
                if rng.random() < 0.25:
                    v[rng.integers(0, n)] = s
        return v.astype(STORAGE[t]).reshape(shape)
    info = np.iinfo(STORAGE[t])
    if small:
        lo, hi = max(int(info.min), -5), min(int(info.max), 5)
        return rng.integers(lo, hi + 1, size=shape, dtype=np.int64).astype(STORAGE[t])
    v = rng.integers(int(info.min), int(info.max), size=shape, dtype=STORAGE[t], endpoint=True)
    # A few extremes.
    flat = v.reshape(-1)
    for s in [info.min, info.max, 0]:
        if rng.random() < 0.3:
            flat[rng.integers(0, n)] = s
    return v


def random_mask(shape):
    if rng.random() < 0.25:
        return None, None
    t = TYPES[rng.integers(0, len(TYPES))]
    sel = rng.random(shape) < 0.3
    if is_float(t):
        m = np.where(sel, rng.choice([1.0, -0.5, np.inf, 1e-30]), rng.choice([0.0, -0.0, np.nan])).astype(STORAGE[t])
        # Zero elements that are -0.0 or NaN still select.
        zeros = ~sel
        m[zeros & (rng.random(shape) < 0.3)] = -0.0
        m[zeros & (rng.random(shape) < 0.2)] = np.nan
    elif t == "bool":
        m = sel.astype(np.uint8)
    else:
        info = np.iinfo(STORAGE[t])
        m = np.zeros(shape, dtype=STORAGE[t])
        m[sel] = info.max if rng.random() < 0.5 else 1
        if BITS[t] == 64 and sel.any() and rng.random() < 0.5:
            # Only the high half set: still masks.
            m[sel] = np.array([1 << 40], dtype=np.uint64).astype(STORAGE[t])[0]
    return t, m


def selected(m):
    """Boolean array: pixel takes part."""
    if m is None:
        return None
    if m.dtype.kind == "f":
        return ~((m < 0) | (m > 0))
    return m == 0


def random_rect(w, h):
    r = rng.random()
    if r < 0.3:
        return None
    if r < 0.4:
        return (w, 0, 3, h)  # only touches the right edge
    l = int(rng.integers(-3, w))
    t = int(rng.integers(-3, h))
    return (l, t, int(rng.integers(-1, w + 3)), int(rng.integers(-1, h + 3)))


def region(w, h, rect):
    if rect is None:
        return 0, 0, w, h
    l, t, rw, rh = rect
    L, T, R, B = max(0, l), max(0, t), min(w, l + rw), min(h, t + rh)
    if R <= L or B <= T:
        return 0, 0, 0, 0
    return L, T, R, B


def pyvals(t, a):
    """Exact Python values of an array (bool bytes as their unsigned value)."""
    if is_float(t):
        return [float(v) for v in a]
    return [int(v) for v in a]


# ---------------------------------------------------------------------------
# Region mean and variance: sequential double sums in row-major order.
def stats_cases(count):
    for _ in range(count):
        t = TYPES[rng.integers(0, len(TYPES))]
        w, h = int(rng.integers(1, 8)), int(rng.integers(1, 7))
        a = random_values(t, (h, w), small=rng.random() < 0.3)
        mt, m = random_mask((h, w))
        rect = random_rect(w, h)
        lo, hi = sorted(rng.normal(0, 800, size=2))
        if rng.random() < 0.3:
            lo, hi = -1e30, 1e30
        if rng.random() < 0.1:
            lo = float("nan")
        L, T, R, B = region(w, h, rect)
        sel = selected(m)
        vals = []
        for y in range(T, B):
            for x in range(L, R):
                if sel is not None and not sel[y, x]:
                    continue
                v = float(a[y, x]) if is_float(t) else float(int(a[y, x]))
                if lo > v or v > hi:
                    continue
                vals.append(v)
        mean = 0.0
        s = 0.0
        for v in vals:
            s += v
        if vals:
            mean = s / len(vals)
        var = 0.0
        if len(vals) > 1:
            q = 0.0
            for v in vals:
                q += (v - mean) * (v - mean)
            var = q / (len(vals) - 1)
        out.append(["stats"] + img_tokens(t, a) + mask_tokens(mt, m) + rect_tokens(rect)
                   + [fmt("f64", lo), fmt("f64", hi), fmt("f64", mean), fmt("f64", var)])


# ---------------------------------------------------------------------------
# Median: numpy orders the selected values (NaN last), Python averages.
def even_mean(t, a, b):
    if is_float(t):
        m = (np.longdouble(a) + np.longdouble(b)) * np.longdouble(0.5)
        return STORAGE[t](m)
    s = int(a) + int(b)
    q = abs(s) // 2
    return q if s >= 0 else -q


def median_of(t, vals):
    n = len(vals)
    if n == 0:
        return 0
    s = np.sort(np.array(vals, dtype=STORAGE[t]))
    k = n // 2
    if n % 2:
        return s[k]
    return even_mean(t, s[k - 1], s[k])


def median_cases(count):
    for _ in range(count):
        t = TYPES[rng.integers(0, len(TYPES))]
        w, h = int(rng.integers(1, 9)), int(rng.integers(1, 7))
        a = random_values(t, (h, w), small=rng.random() < 0.5, special=rng.random() < 0.5)
        if t == "bool" and rng.random() < 0.3:
            a[rng.integers(0, h), rng.integers(0, w)] = 2
        mt, m = random_mask((h, w))
        rect = random_rect(w, h)
        L, T, R, B = region(w, h, rect)
        sel = selected(m)
        vals = [a[y, x] for y in range(T, B) for x in range(L, R) if sel is None or sel[y, x]]
        med = median_of(t, vals)
        out.append(["median"] + img_tokens(t, a) + mask_tokens(mt, m) + rect_tokens(rect) + [fmt(t, med)])


# ---------------------------------------------------------------------------
# Window filters: scipy's generic_filter over NaN-padded float64 copies gives
# the clipped windows; masked pixels are NaN in the copy as well.
def padded_copy(t, a, sel):
    f = a.astype(np.float64)
    if sel is not None:
        f = np.where(sel, f, np.nan)
    return f


def filter_cases(count):
    for _ in range(count):
        t = TYPES[rng.integers(0, len(TYPES))]
        kind = ["mean", "variance", "median"][rng.integers(0, 3)]
        w, h = int(rng.integers(1, 9)), int(rng.integers(1, 8))
        m_, n_ = [int(v) for v in rng.choice([1, 3, 5, -1], size=2)]
        # Values exact in double so that the float64 copy is the image itself.
        if kind == "variance" and not is_float(t) and t != "bool":
            # Variances that the pixel type holds.
            r = {8: 5, 16: 100, 32: 30000, 64: 1 << 30}[BITS[t]]
            lo = 0 if t.startswith("u") else -r
            a = rng.integers(lo, r + 1, size=(h, w)).astype(STORAGE[t])
        elif t in ("i64", "u64"):
            a = rng.integers(-(1 << 40) if t == "i64" else 0, 1 << 40, size=(h, w)).astype(STORAGE[t])
        else:
            a = random_values(t, (h, w), small=rng.random() < 0.5, special=False)
        mt, m = random_mask((h, w))
        sel = selected(m)
        f = padded_copy(t, a, sel)
        size = (abs(n_), abs(m_))  # (rows, columns)

        def window_values(vals):
            return vals[~np.isnan(vals)]

        res = np.zeros((h, w), dtype=object)
        if kind == "median":
            # Median of the clipped window in the image's type: sort, middle,
            # integer means truncated toward zero.
            def med(vals):
                v = window_values(vals)
                if len(v) == 0:
                    return 0.0
                return float(median_of(t, [STORAGE[t](x) if is_float(t) else int(x) for x in v]))
            # generic_filter hands float64 values; integers up to 2^40 are exact.
            r = ndimage.generic_filter(f, med, size=size, mode="constant", cval=np.nan)
        elif kind == "mean":
            def mean(vals):
                v = window_values(vals)
                if t == "bool":
                    v = (v != 0).astype(np.float64)
                return math.fsum(v) / len(v) if len(v) else 0.0
            r = ndimage.generic_filter(f, mean, size=size, mode="constant", cval=np.nan)
        else:
            def var(vals):
                v = window_values(vals)
                return float(np.var(v, ddof=1)) if len(v) > 1 else 0.0
            r = ndimage.generic_filter(f, var, size=size, mode="constant", cval=np.nan)
        for y in range(h):
            for x in range(w):
                v = r[y, x]
                if sel is not None and not sel[y, x]:
                    v = 0.0
                res[y, x] = v
        # Expected values: as the rules store them in the image's type.
        exp = []
        for v in res.ravel():
            if is_float(t):
                exp.append(fmt("f64", float(v)))
            elif t == "bool":
                exp.append("1" if v != 0 else "0")
            else:
                exp.append(fmt("f64", float(v)))
        out.append(["filter", kind, str(m_), str(n_)] + img_tokens(t, a) + mask_tokens(mt, m) + exp)


# ---------------------------------------------------------------------------
# Interval counts: comparisons in the type of the usual arithmetic conversions
# for two integers, exact values (Python int and float compare exactly) when a
# floating type takes part.
def wrap(v, bits, signed):
    v &= (1 << bits) - 1
    if signed and v >= 1 << (bits - 1):
        v -= 1 << bits
    return v


def compare_domain(a, b):
    if "u64" in (a, b):
        return 64, False
    if "i64" in (a, b):
        return 64, True
    if "u32" in (a, b):
        return 32, False
    return 32, True


def count_cases(count):
    for _ in range(count):
        lt = TYPES[rng.integers(0, len(TYPES))]
        t = TYPES[rng.integers(0, len(TYPES))]
        w, h = int(rng.integers(1, 8)), int(rng.integers(1, 7))
        a = random_values(t, (h, w), small=rng.random() < 0.4)
        if t == "bool" and rng.random() < 0.3:
            a[rng.integers(0, h), rng.integers(0, w)] = 2
        if t in ("i32", "i64", "u32", "u64") and rng.random() < 0.3:
            a.reshape(-1)[0] = (1 << 24) + 1
        mt, m = random_mask((h, w))
        rect = random_rect(w, h)
        # Limits: values of the limit type, sometimes taken from the pixels.
        lims = random_values(lt, (2,), small=rng.random() < 0.5, special=rng.random() < 0.3)
        if lt in FLOATS and rng.random() < 0.3:
            lims[0] = STORAGE[lt](1 << 24)
        if rng.random() < 0.3 and not is_float(t) and not is_float(lt):
            lims[0] = np.array([a.reshape(-1)[0]]).astype(STORAGE[lt])[0]
        if lt == "bool":
            lims = (lims != 0).astype(np.uint8)
        L, T, R, B = region(w, h, rect)
        sel = selected(m)
        lo, hi = (float(v) if is_float(lt) else int(v) for v in lims)
        below = inside = above = 0
        for y in range(T, B):
            for x in range(L, R):
                if sel is not None and not sel[y, x]:
                    continue
                v = float(a[y, x]) if is_float(t) else int(a[y, x])
                if is_float(t) or is_float(lt):
                    cl, cu, cv = lo, hi, v
                else:
                    bits, signed = compare_domain(lt, t)
                    cl, cu, cv = wrap(lo, bits, signed), wrap(hi, bits, signed), wrap(v, bits, signed)
                if cv < cl and cv < cu:
                    below += 1
                elif cv > cl and cv > cu:
                    above += 1
                else:
                    inside += 1
        out.append(["count", lt, fmt(lt, lims[0]), fmt(lt, lims[1])] + img_tokens(t, a) + mask_tokens(mt, m)
                   + rect_tokens(rect) + [str(below), str(inside), str(above)])


# ---------------------------------------------------------------------------
# Conversion of one value to a pixel type, for the fill and slice cases. Only
# values whose conversion is defined by the rules are generated.
def convert(v, src, dst):
    if dst == "bool":
        if src == "bool":
            return int(v)
        return 0 if (v == 0 or (isinstance(v, float) and math.isnan(v))) else 1
    if src == "bool":
        v = 1 if v else 0
    if is_float(dst):
        return float(STORAGE[dst](v)) if not isinstance(v, int) else float(STORAGE[dst](float(v)))
    if isinstance(v, float):
        v = int(math.trunc(v))
    return wrap(v, BITS[dst], dst in SIGNED)


def convertible_values(src, dst, n):
    """Values of src whose conversion to dst the rules define."""
    if is_float(src) and not is_float(dst) and dst != "bool":
        # Truncation within the target's range.
        info = np.iinfo(STORAGE[dst])
        lo, hi = max(float(info.min), -1e6), min(float(info.max), 1e6)
        v = rng.uniform(lo, hi, size=n)
        v[rng.random(n) < 0.2] = -0.0
        return v.astype(STORAGE[src])
    v = random_values(src, (n,), small=rng.random() < 0.3, special=dst in FLOATS or dst == "bool")
    if src in ("i64", "u64") and dst == "f32":
        # Exact in double, so that one rounding to float32 is the rule.
        v = (v.astype(np.uint64 if src == "u64" else np.int64) >> np.array(11, dtype=v.dtype)).astype(STORAGE[src])
    return v


def fill_cases(count):
    for _ in range(count):
        vt = TYPES[rng.integers(0, len(TYPES))]
        t = TYPES[rng.integers(0, len(TYPES))]
        w, h = int(rng.integers(1, 7)), int(rng.integers(1, 6))
        a = random_values(t, (h, w), special=False)
        mt, m = random_mask((h, w))
        rect = random_rect(w, h)
        value = convertible_values(vt, t, 1)[0]
        pv = float(value) if is_float(vt) else int(value)
        cv = convert(pv, vt, t)
        L, T, R, B = region(w, h, rect)
        sel = selected(m)
        e = a.astype(object).copy()
        for y in range(T, B):
            for x in range(L, R):
                if sel is None or sel[y, x]:
                    e[y, x] = cv
        out.append(["fill", vt, fmt(vt, value)] + img_tokens(t, a) + mask_tokens(mt, m) + rect_tokens(rect)
                   + [fmt(t, v) for v in e.ravel()])


def slice_params(n):
    """A Python slice over n positions whose last index lies inside, as (start, step, count)."""
    step = int(rng.choice([1, 1, 2, 3, -1, -2]))
    start = int(rng.integers(0, n))
    if step > 0:
        count = len(range(start, n, step))
    else:
        count = len(range(start, -1, step))
    count = int(rng.integers(0, count + 1)) if rng.random() < 0.3 else count
    return start, step, count


def slice_cases(count):
    for _ in range(count):
        t = TYPES[rng.integers(0, len(TYPES))]
        w, h = int(rng.integers(1, 9)), int(rng.integers(1, 7))
        a = random_values(t, (h, w))
        x0, dx, nx = slice_params(w)
        y0, dy, ny = slice_params(h)
        xs = [x0 + i * dx for i in range(nx)]
        ys = [y0 + j * dy for j in range(ny)]
        e = a[np.ix_(ys, xs)] if nx and ny else np.zeros((0, 0), dtype=a.dtype)
        out.append(["slice"] + img_tokens(t, a) + [str(v) for v in (x0, dx, nx, y0, dy, ny)]
                   + [fmt(t, v) for v in e.ravel()])
        # Slice fill with a source of another type into the same grid.
        if nx and ny:
            st = TYPES[rng.integers(0, len(TYPES))]
            src = convertible_values(st, t, nx * ny).reshape(ny, nx)
            tgt = a.astype(object).copy()
            for j, y in enumerate(ys):
                for i, x in enumerate(xs):
                    v = src[j, i]
                    tgt[y, x] = convert(float(v) if is_float(st) else int(v), st, t)
            out.append(["slicefill"] + img_tokens(t, a) + img_tokens(st, src) + [str(v) for v in (x0, dx, y0, dy)]
                       + [fmt(t, v) for v in tgt.ravel()])


def extract_cases(count):
    for _ in range(count):
        t = TYPES[rng.integers(0, len(TYPES))]
        w, h = int(rng.integers(1, 9)), int(rng.integers(1, 7))
        a = random_values(t, (h, w))
        rect = random_rect(w, h)
        L, T, R, B = region(w, h, rect)
        e = a[T:B, L:R]
        out.append(["extract"] + img_tokens(t, a) + rect_tokens(rect) + [str(R - L), str(B - T)]
                   + [fmt(t, v) for v in e.ravel()])


def main():
    stats_cases(300)
    median_cases(400)
    filter_cases(300)
    count_cases(1000)
    fill_cases(400)
    slice_cases(300)
    extract_cases(150)
    with open(sys.argv[1], "w") as f:
        for line in out:
            f.write(" ".join(line) + "\n")


if __name__ == "__main__":
    main()
