#!/usr/bin/python3
"""Synthetic input files and numpy reference results for the detector
corrections.

Usage: corr_reference.py ATTENUATION_TABLE_CPP OUTDIR

Writes into OUTDIR:
- sim/: count-rate simulation files (plain and retrigger) for VRF -0.100,
  -0.150, -0.200 and threshold ratios 0.400, 0.500, 0.600, plus files that
  must not match ("...data2", a comment-only name), each with comment lines;
- ratecorr.txt: per case the metadata, the modules (geometry, chips, VRF),
  the expected tables and saturation value, an input image and mask and the
  expected corrected image;
- efficiency.txt: metadata, a mask and the expected correction image, from
  the attenuation table parsed out of the C++ source;
- qe_table.txt and qe.txt: a quantum-efficiency table and expected lookups.

Numbers that the library reads in single precision are written so that they
round-trip through float32 exactly.
"""
import math
import os
import sys

import numpy as np

ANGSTROM_TO_KEV = 0.08065543835424191


def f32(v):
    return float(np.float32(v))


def f32text(v):
    return "%.9e" % np.float32(v)


# ---------------------------------------------------------------------------
# Count-rate simulation files and the table model

VRFS = [100, 150, 200]
THRESHOLDS = [400, 500, 600]


def dead_time(vrf, thr, retrigger):
    # Any smooth dependence on the setting will do.
    return (1.5e-7 + 0.2e-9 * vrf + 0.1e-9 * thr) * (0.7 if retrigger else 1.0)


def simulation_rows(vrf, thr, retrigger):
    tau = dead_time(vrf, thr, retrigger)
    rows = []
    for i in range(400):
        x = f32(i * 25000.0)
        y = f32(x * math.exp(-x * tau))
        rows.append((x, y))
    return rows


def write_simulation_files(sim):
    os.makedirs(sim, exist_ok=True)
    curves = {}
    for retrigger in (False, True):
        for v in VRFS:
            for t in THRESHOLDS:
                name = "ratecorr_vrf_m0p%03d_thr_0p%03d%s.dat" % (v, t, "_retrigger" if retrigger else "")
                rows = simulation_rows(v, t, retrigger)
                curves[(retrigger, -v, t)] = rows
                with open(os.path.join(sim, name), "w") as out:
                    out.write("# incoming rate [1/s]  registered rate [1/s]\n\n")
                    for (x, y) in rows:
                        out.write("%s   %s  extra text\n" % (f32text(x), f32text(y)))
    # Names that the listing must pass over in plain mode.
    for name in ("ratecorr_vrf_m0p900_thr_0p900.txt", "ratecorr_vrf_m0p950_thr.dat", "README"):
        with open(os.path.join(sim, name), "w") as out:
            out.write("not a simulation file\n")
    return curves


def bracket(grid, v):
    for i in range(len(grid) - 2):
        if v < grid[i + 1]:
            return i
    return len(grid) - 2


def blended_table(curves, retrigger, vrf, ratio):
    vm = int(np.rint(vrf * 1000))
    tm = int(np.rint(ratio * 1000))
    vgrid = sorted(-v for v in VRFS)
    tgrid = sorted(THRESHOLDS)
    iv, it = bracket(vgrid, vm), bracket(tgrid, tm)
    vlo, vhi, tlo, thi = vgrid[iv], vgrid[iv + 1], tgrid[it], tgrid[it + 1]
    corners = [curves[(retrigger, vlo, tlo)], curves[(retrigger, vlo, thi)], curves[(retrigger, vhi, tlo)],
               curves[(retrigger, vhi, thi)]]
    wv = (vm - vlo) / (vhi - vlo)
    wt = (tm - tlo) / (thi - tlo)
    n = min(len(c) for c in corners)
    table = []
    for r in range(n):
        xs = [c[r][0] for c in corners]
        if xs[1] != xs[0] or xs[2] != xs[0] or xs[3] != xs[0]:
            break
        ys = [c[r][1] for c in corners]
        a = ys[0] + (ys[2] - ys[0]) * wv
        b = ys[1] + (ys[3] - ys[1]) * wv
        table.append((xs[0], a + (b - a) * wt))
    return table


def cutoff_of(table, slope_limit):
    n = len(table)
    for i in range(2, n - 2):
        sx = sy = sxx = sxy = 0.0
        for r in range(i - 2, i + 3):
            x, y = table[r]
            sx += x
            sy += y
            sxx += x * x
            sxy += x * y
        mx, my, mxx, mxy = sx * 0.2, sy * 0.2, sxx * 0.2, sxy * 0.2
        if mx * mx != mxx:
            if (mxy - mx * my) / (mxx - mx * mx) < slope_limit:
                return table[i][1]
        elif slope_limit > 1:
            return table[i][1]
    return table[n - 1][1]


def lut_of(table, count_time, length):
    cutoff = cutoff_of(table, 0.2)
    lut = []
    j = 0
    n = len(table)
    per_count = 1.0 / count_time
    for k in range(length):
        r = k * per_count
        if r > cutoff:
            lut.append(lut[-1] if k else 0)
            continue
        while j < n - 2 and r >= table[j + 1][1]:
            j += 1
        (x0, y0), (x1, y1) = table[j], table[j + 1]
        lut.append(int(np.rint(count_time * (x0 + (r - y0) * (x1 - x0) / (y1 - y0)))))
    # Entries above the cutoff hold the largest entry at or below it.
    out, running = [], 1
    for k in range(length):
        if k * per_count > cutoff:
            out.append(running)
        else:
            out.append(lut[k])
            running = max(running, lut[k])
    return out, running


def rate_case(out, curves, rng, name, count_time, bit_depth, threshold, wavelength, mode, vrfs, kind):
    ct = f32(count_time)
    thr, wl = f32(threshold), f32(wavelength)
    ratio = f32(thr * 0.001 * ANGSTROM_TO_KEV * wl)
    retrigger = (mode & 1) != 0
    length = 2 ** bit_depth
    tables, overall = [], 1
    for v in vrfs:
        t, running = lut_of(blended_table(curves, retrigger, v, ratio), ct, length)
        tables.append(t)
        overall = max(overall, running)
    # Two modules of 2 chips side by side on a 26 x 9 image, a gap between chips.
    w, h = 26, 9
    modules = []
    for m in range(len(vrfs)):
        modules.append(((m * 13, 0, 12, 9), [(0, 0, 6, 9), (7, 0, 5, 9)]))
    info = np.iinfo(kind)
    img = rng.integers(0, min(length + 300, info.max), size=(h, w)).astype(kind)
    if length <= info.max:
        img[0, 0] = length  # just past the table
    mask = (rng.random((h, w)) < 0.1).astype(np.int32) * 2
    expected = img.astype(np.int64)
    for m, ((l, t, mw, mh), chips) in enumerate(modules):
        for (cl, ctop, cw, ch) in chips:
            for y in range(t + ctop, t + ctop + ch):
                for x in range(l + cl, l + cl + cw):
                    v = int(img[y, x])
                    if mask[y, x] == 0 and 0 <= v < length:
                        expected[y, x] = tables[m][v]
    expected = np.clip(expected, info.min, info.max)

    out.write("case %s %s %s %s %s %d %d %s %d %d\n" % (name, f32text(count_time), bit_depth, f32text(threshold),
                                                      f32text(wavelength), mode, len(vrfs),
                                                      np.dtype(kind).name, w, h))
    for v, ((l, t, mw, mh), chips) in zip(vrfs, modules):
        out.write("module %r %d %d %d %d %d" % (v, l, t, mw, mh, len(chips)))
        for c in chips:
            out.write(" %d %d %d %d" % c)
        out.write("\n")
    out.write("saturation %d\n" % overall)
    for t in tables:
        out.write("table " + " ".join(str(v) for v in t) + "\n")
    out.write("image " + " ".join(str(int(v)) for v in img.ravel()) + "\n")
    out.write("mask " + " ".join(str(int(v)) for v in mask.ravel()) + "\n")
    out.write("expected " + " ".join(str(int(v)) for v in expected.ravel()) + "\n")


# ---------------------------------------------------------------------------
# Efficiency correction

def attenuation_table(cpp):
    rows = []
    for line in open(cpp):
        line = line.strip()
        if not line.startswith('"') or line.startswith('"#'):
            continue
        text = line[1:line.index("\\n")]
        rows.append([np.float32(v) for v in text.split()])
    return np.array(rows, dtype=np.float32)


def coefficient(table, wavelength, column):
    e = 12.39842 / wavelength
    energy = table[:, 0].astype(np.float64)
    n = len(energy)
    i = 0
    while i < n - 2 and e > energy[i + 1]:
        i += 1
    c = table[:, column].astype(np.float64)
    return (c[i] + (c[i + 1] - c[i]) * (e - energy[i]) / (energy[i + 1] - energy[i])) * 1000


def efficiency(out, table, rng):
    w, h = 37, 23
    thickness, wavelength = f32(450e-6), f32(0.98)
    bx, by, px, py, dist = f32(15.3), f32(-4.25), f32(75e-6), f32(80e-6), f32(0.0123)
    mu = [coefficient(table, wavelength, c) for c in (1, 2, 3)]
    wl = 4.5e-7 * mu[0] + 6e-7 * mu[1] + 4e-7 * mu[2]
    s = mu[0] * thickness
    yy, xx = np.mgrid[0:h, 0:w].astype(np.float64)
    dx = (xx - bx) * px
    dy = (yy - by) * py
    p = np.sqrt(1.0 + (dx * dx + dy * dy) / (dist * dist))
    corr = 1.0 / ((1.0 - np.exp(-p * s)) * np.exp(-p * wl))
    mask = (rng.random((h, w)) < 0.1).astype(np.uint16) * 4
    corr[mask != 0] = 1.0
    out.write("meta %s %s %s %s %s %s %s %d %d\n" % tuple(
        [f32text(v) for v in (thickness, wavelength, bx, by, px, py, dist)] + [w, h]))
    out.write("mask " + " ".join(str(int(v)) for v in mask.ravel()) + "\n")
    out.write("expected " + " ".join(repr(float(v)) for v in corr.ravel()) + "\n")


# ---------------------------------------------------------------------------
# Quantum-efficiency table

def qe(outdir, rng):
    angles = [0.0, 15.0, 30.0, 50.0]
    energies = [6.0, 8.0, 12.0, 17.5, 25.0]
    q = np.round(rng.uniform(0.3, 1.0, (len(energies), len(angles))), 4)
    with open(os.path.join(outdir, "qe_table.txt"), "w") as f:
        f.write("# measured quantum efficiency\n")
        f.write("E/deg " + " ".join(f32text(a) for a in angles) + "\r\n")
        for e, row in zip(energies, q):
            f.write("# a comment between rows\n")
            f.write(f32text(e) + " " + " ".join(f32text(v) for v in row) + "\n")
    qa = np.array([[f32(v) for v in row] for row in q])
    ea = [f32(e) for e in energies]
    aa = [f32(a) for a in angles]
    with open(os.path.join(outdir, "qe.txt"), "w") as f:
        for _ in range(40):
            lam = rng.uniform(0.3, 3.0)
            ang = rng.uniform(-0.2, 1.2)
            e = 1.0 / (lam * ANGSTROM_TO_KEV)
            a = ang * 57.29579143313326
            k = 1
            r, m = len(ea), len(aa)
            while k < r - 1 and e >= ea[k]:
                k += 1
            j = 1
            while j < m - 1 and a >= aa[j]:
                j += 1
            k0, j0 = k - 1, j - 1  # rows and columns of the table without its labels
            t = (e - ea[k0]) / (ea[k0 + 1] - ea[k0])
            A = qa[k0, j0] + t * (qa[k0 + 1, j0] - qa[k0, j0])
            B = qa[k0, j0 + 1] + t * (qa[k0 + 1, j0 + 1] - qa[k0, j0 + 1])
            u = (a - aa[j0]) / (aa[j0 + 1] - aa[j0])
            v = A + u * (B - A)
            v = 1.0 if v > 1 else v
            v = 1e-6 if v <= 0 else v
            f.write("%r %r %r\n" % (lam, ang, v))


def main(cpp, outdir):
    rng = np.random.default_rng(11)
    os.makedirs(outdir, exist_ok=True)
    curves = write_simulation_files(os.path.join(outdir, "sim"))
    with open(os.path.join(outdir, "ratecorr.txt"), "w") as out:
        rate_case(out, curves, rng, "plain_u16", 0.001, 12, 6000.0, 1.0, 2, [-0.150, -0.1234], np.uint16)
        rate_case(out, curves, rng, "retrigger_i8", 0.0005, 10, 7300.0, 0.9, 3, [-0.21, -0.09], np.int8)
        rate_case(out, curves, rng, "plain_u32", 0.002, 12, 5100.0, 1.1, 0, [-0.175, -0.1], np.uint32)
    with open(os.path.join(outdir, "efficiency.txt"), "w") as out:
        efficiency(out, attenuation_table(cpp), rng)
    qe(outdir, rng)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
