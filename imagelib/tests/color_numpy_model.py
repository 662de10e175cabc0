#!/usr/bin/python3
"""An independent numpy model of the colour map and of the contrast estimate,
compared pixel for pixel (and level for level) with the library on random
frames of one integer and one floating type.

Usage: color_numpy_model.py PATH/TO/color_probe
"""
import math
import os
import subprocess
import sys
import tempfile

import numpy as np

PROBE = sys.argv[1]
CODES = {np.dtype(np.uint32): (3, 32), np.dtype(np.int16): (4, 16), np.dtype(np.float32): (5, 32),
         np.dtype(np.uint8): (3, 8)}


def argb(r, g, b):
    return 0xff000000 | (r << 16) | (g << 8) | b


GREY = [argb(255 - i, 255 - i, 255 - i) for i in range(256)]
HEAT = [argb(i, 0, 0) for i in range(256)] + [argb(255, i, 0) for i in range(256)] + \
       [argb(255, 255, i) for i in range(256)]


def rainbow():
    out = []
    for i in range(2801):
        h = i / 600.0
        s = int(h)
        f = h - s
        up, down = int(f * 255.0), int((1.0 - f) * 255.0)
        out.append([argb(255, up, 0), argb(down, 255, 0), argb(0, 255, up), argb(0, down, 255),
                    argb(up, 0, 255)][s])
    return out


TABLES = {"hdr": (GREY, HEAT, 0xff408000, 0xff0000ff), "grey": (GREY, [], 0xff408000, 0xff0000ff),
          "rainbow": (rainbow(), [], 0xff000000, 0xffffffff)}


def index(p, n):
    """Truncation toward zero, kept inside a part of n entries (NaN gives 0)."""
    p = np.asarray(p, dtype=np.float64)
    i = np.zeros(p.shape, dtype=np.int64)
    ok = p >= 1.0
    i[ok] = np.trunc(np.minimum(p[ok], n - 1)).astype(np.int64)
    return i


def model_map(img, mask, fg, bg, log_fg, table, fmt, cutoff, hl_def, hl_sat):
    lin, log, defective, saturated = TABLES[table]
    lin, log = np.array(lin, dtype=np.uint64), np.array(log, dtype=np.uint64)
    black = 0xff000000
    if fmt.upper() == "RGBA":
        rot = lambda c: ((c << 8) | (c >> 24)) & 0xffffffff
        lin, log, defective, saturated, black = rot(lin), rot(log), rot(defective), rot(saturated), rot(black)
    integer = img.dtype.kind in "iu"
    v = img.astype(np.float64).ravel()
    slope = 0.0 if fg == bg else len(lin) / (fg - bg)
    l = h = 0.0
    if log_fg > bg and len(log) > 0 and fg > bg:
        l = (len(log) - 1) / math.log((log_fg - bg) / (fg - bg))
        h = -l * math.log(fg - bg)
    log_in_use = len(log) > 0 and fg < log_fg

    out = np.zeros(v.shape, dtype=np.uint64)
    todo = np.ones(v.shape, dtype=bool)

    def put(sel, colour):
        sel = sel & todo
        out[sel] = colour if np.isscalar(colour) else colour[sel]
        todo[sel] = False

    if mask is not None and mask.dtype.kind in "iu":
        a = np.abs(mask.astype(np.int64)).ravel() & 0x1f
        if hl_def:
            put((a & 0x1e) != 0, defective)
        put((a & 1) != 0, black)
    if hl_sat:
        put(v >= cutoff, saturated)
    ge = v >= fg
    if not log_in_use:
        put(ge, lin[-1])
    else:
        put(ge & (v >= log_fg), log[-1])
        sel = ge & todo
        if l == 0:
            put(sel, log[0])
        else:
            p = np.array([h + l * math.log(x - bg) for x in v[sel]])  # the C library's log
            colours = np.zeros(v.shape, dtype=np.uint64)
            colours[sel] = log[index(p, len(log))]
            put(sel, colours)
    put(v <= bg, lin[0])
    k = np.trunc(v - bg) if integer else v - bg
    with np.errstate(invalid="ignore"):
        put(todo.copy(), lin[index(k * slope, len(lin))])
    return out.astype(np.uint32)


def model_contrast(img, mask, a, samples):
    p = img.astype(np.float64).ravel()
    n_pix = p.size
    if n_pix == 0:
        return 1.0, 0.0
    if n_pix == 1:
        return float(p[0]), 0.0
    draws = min(samples, n_pix)
    j = (np.random.RandomState(1000000)._bit_generator.random_raw(draws) % (n_pix - 1)).astype(np.int64)
    keep = np.ones(draws, dtype=bool)
    if mask is not None:
        m = mask.ravel()[j]
        if mask.dtype.kind == "f":
            keep &= m == 0
        else:
            keep &= (np.abs(m.astype(np.int64)) & 0x1f) == 0
    v, right = p[j], p[j + 1]
    left = p[np.maximum(j - 1, 0)]
    finite = np.isfinite(v) & np.isfinite(right) & np.isfinite(left)
    with np.errstate(invalid="ignore"):
        agree = ~((v - right) ** 2 > 4 * (v + right)) & ~((v - left) ** 2 > 4 * (v + left))
    keep &= finite & agree & (j != 0)
    kept = v[keep]
    if kept.size < 2:
        return 1.0, 0.0
    smallest = img.ravel()[j[keep]].min()
    marker = img.dtype.kind == "u" and img.dtype.itemsize >= 4 and smallest >= np.iinfo(img.dtype).max - 1
    floor = 0.0 if marker or (img.dtype.kind != "u" and smallest in (-1, -2)) else float(smallest)
    s, ss = 0.0, 0.0
    for x in kept:  # the same order of additions as the library
        s += x
        ss += x * x
    mean = s / kept.size
    sigma = math.sqrt(abs(ss / (kept.size - 1) - mean * mean))
    fg, bg = mean + a * sigma, mean - a * sigma
    bg = max(bg, floor)
    if bg >= fg:
        fg = bg + 1
    return fg, bg


def write(tmp, name, arr):
    path = os.path.join(tmp, name)
    np.ascontiguousarray(arr).tofile(path)
    return path


def run_map(tmp, img, mask, *params):
    fg, bg, log_fg, table, fmt, cutoff, hl_def, hl_sat = params
    h, w = img.shape
    mpath, mcode = ("-", (4, 32)) if mask is None else (write(tmp, "mask.raw", mask), CODES[mask.dtype])
    out = os.path.join(tmp, "out.raw")
    cmd = [PROBE, "map", write(tmp, "img.raw", img), *map(str, CODES[img.dtype]), str(w), str(h), mpath,
           *map(str, mcode), repr(fg), repr(bg), repr(log_fg), table, fmt, str(cutoff), str(int(hl_def)),
           str(int(hl_sat)), out]
    subprocess.run(cmd, check=True)
    return np.fromfile(out, dtype=np.uint32)


def run_contrast(tmp, img, mask, a, samples):
    h, w = img.shape
    mpath, mcode = ("-", (4, 32)) if mask is None else (write(tmp, "mask.raw", mask), CODES[mask.dtype])
    cmd = [PROBE, "contrast", write(tmp, "img.raw", img), *map(str, CODES[img.dtype]), str(w), str(h), mpath,
           *map(str, mcode), repr(a), str(samples)]
    fg, bg = subprocess.run(cmd, check=True, capture_output=True, text=True).stdout.split()
    return float(fg), float(bg)


def main():
    rng = np.random.default_rng(20240611)
    shape = (240, 310)
    u32 = np.where(rng.random(shape) < 0.6, rng.poisson(40, shape), rng.integers(0, 300000, shape)).astype(np.uint32)
    u32.ravel()[rng.integers(0, u32.size, 400)] = 0xffffffff
    u32.ravel()[rng.integers(0, u32.size, 400)] = rng.choice([0, 99999, 100000, 100001, 1], 400)
    f32 = (rng.normal(300, 400, shape)).astype(np.float32)
    f32.ravel()[rng.integers(0, f32.size, 300)] = rng.choice(np.array([np.nan, np.inf, -np.inf, 0.0, -0.0],
                                                                      dtype=np.float32), 300)
    mask_u32 = rng.choice(np.array([0, 1, 2, 3, 4, 32, 33, 0x80000000], dtype=np.uint32), shape,
                          p=[0.72, 0.04, 0.04, 0.04, 0.04, 0.04, 0.04, 0.04])
    mask_i16 = rng.choice(np.array([0, 1, -1, -2, 2, 32, -32768, 17], dtype=np.int16), shape,
                          p=[0.72, 0.04, 0.04, 0.04, 0.04, 0.04, 0.04, 0.04])

    map_cases = [
        ("uint32, hdr, RGBA, defective, saturated", u32, mask_u32, (100.0, 3.5, 50000.0, "hdr", "RGBA", 250000, True, True)),
        ("uint32, rainbow, ARGB, signed mask", u32, mask_i16, (1000.0, -50.25, 0.0, "rainbow", "argb", 0, False, False)),
        ("uint32, grey, no mask, negative cut-off", u32, None, (70.0, 10.0, 1e6, "grey", "rgba", -3, False, True)),
        ("float32, hdr, RGBA, signed mask", f32, mask_i16, (800.0, -100.25, 1e5, "hdr", "RGBA", 3000, True, True)),
        ("float32, hdr, ARGB, unsigned mask", f32, mask_u32, (50.5, 50.5, 2e4, "hdr", "ARGB", 0, True, False)),
    ]
    failures = 0
    with tempfile.TemporaryDirectory() as tmp:
        for name, img, mask, params in map_cases:
            ours = run_map(tmp, img, mask, *params)
            want = model_map(img, mask, *params)
            bad = np.flatnonzero(ours != want)
            status = "ok" if bad.size == 0 else f"{bad.size} pixels differ, first at {bad[0]}: " \
                f"value {img.ravel()[bad[0]]} ours {ours[bad[0]]:#010x} model {want[bad[0]]:#010x}"
            print(f"map {name}: {status}")
            failures += bad.size != 0

        contrast_cases = [("uint32 with mask", u32, mask_u32, 6.0, 10000),
                          ("uint32 without mask", u32, None, 6.0, 100000),
                          ("float32 with signed mask", f32, mask_i16, 3.0, 10000),
                          ("float32 all draws", f32, None, 6.0, 4294967295)]
        for name, img, mask, a, samples in contrast_cases:
            ours = run_contrast(tmp, img, mask, a, samples)
            want = model_contrast(img, mask, a, samples)
            ok = all(abs(x - y) <= 1e-9 * max(1.0, abs(y)) for x, y in zip(ours, want))
            print(f"contrast {name}: ours {ours} model {want} {'ok' if ok else 'DIFFER'}")
            failures += not ok
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
