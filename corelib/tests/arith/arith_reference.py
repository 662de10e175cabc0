#!/usr/bin/python3
"""Reference table for image arithmetic over the 144 pixel-type pairs.

Usage: arith_reference.py OUTPUT

The model is written from the arithmetic rules, independently of the C++ code:
integers as Python integers (exact, reduced modulo 2^bits where the rules
say so), floating operations in numpy float64 rounded once to float32 or
float64. For every ordered pair of element types it writes the left values,
the right values and, for each operation, the result pixel type and the
result of every (left, right) combination, left index fastest:

  P <left code> <left bits> <right code> <right bits> <nl> <nr>
  L <hex bytes of the nl left values>
  R <hex bytes of the nr right values>
  O <op 0..3 = + - * /> <result code> <result bits> <hex bytes of nl x nr results>
"""
import sys

import numpy as np

BOOL, CHAR, UINT, INT, FLOAT = 1, 2, 3, 4, 5
GUARD = 1e-16  # the double nearest to 1e-16

f32 = np.float32


def f32_below(x):
    return float(np.nextafter(f32(x), f32(0)))


# name, code, bits, numpy storage type, values
TYPES = [
    ("bool", BOOL, 8, np.uint8, [0, 1]),
    ("char", CHAR, 8, np.int8, [-128, -127, -7, -6, -1, 0, 1, 2, 3, 100, 127]),
    ("int8", INT, 8, np.int8, [-128, -10, -7, -1, 0, 1, 2, 3, 100, 127]),
    ("int16", INT, 16, np.int16, [-32768, -300, -7, -6, -1, 0, 1, 3, 300, 32767]),
    ("int32", INT, 32, np.int32,
     [-2**31, -2**31 + 1, -70000, -7, -1, 0, 1, 2, 3, 65536, 2**24 + 1, 2**31 - 1]),
    ("int64", INT, 64, np.int64,
     [-2**63, -2**63 + 1, -2**53 - 1, -10, -1, 0, 1, 3, 2**32 + 5, 2**53 + 1, 2**62, 2**63 - 1]),
    ("uint8", UINT, 8, np.uint8, [0, 1, 2, 3, 5, 100, 127, 128, 200, 255]),
    ("uint16", UINT, 16, np.uint16, [0, 1, 3, 7, 255, 600, 1000, 32768, 40000, 65535]),
    ("uint32", UINT, 32, np.uint32,
     [0, 1, 3, 100, 1000, 70000, 2**24 + 1, 2**31, 2**31 + 1, 4000000000, 2**32 - 2, 2**32 - 1]),
    ("uint64", UINT, 64, np.uint64,
     [0, 1, 2, 3, 300, 2**32 + 5, 2**53 + 1, 2**63, 2**63 + 1, 2**64 - 2, 2**64 - 1]),
    ("float32", FLOAT, 32, np.float32,
     [0.0, -0.0, 1.0, -1.0, 0.5, 2.5, -7.5, 0.1, 3.0e38, 1e-16, f32_below(1e-16), 1e-45,
      float("inf"), float("-inf"), float("nan")]),
    ("float64", FLOAT, 64, np.float64,
     [0.0, -0.0, 1.0, -1.5, 3.0, 0.1, 1e-16, float(np.nextafter(1e-16, 1.0)), -1e-17, -1e-15, 5e-324,
      1e308, 2.0**63, float("inf"), float("-inf"), float("nan")]),
]


def is_float(t):
    return t[1] == FLOAT


def is_signed(t):
    return t[1] in (CHAR, INT)


def wrap(v, bits, signed):
    v %= 1 << bits
    if signed and v >= 1 << (bits - 1):
        v -= 1 << bits
    return v


def winner(lt, rt):
    """The higher-ranking pixel type; the right one on a tie."""
    return lt if (lt[1], lt[2]) > (rt[1], rt[2]) else rt


def quotient_type(lt, rt):
    names = (lt[0], rt[0])
    if "uint64" in names:
        return 64, False
    if "int64" in names:
        return 64, True
    if "uint32" in names:
        return 32, False
    return 32, True


def trunc_div(x, y):
    q = abs(x) // abs(y)
    return q if (x < 0) == (y < 0) else -q


def integer_result(op, a, b, lt, rt, w):
    if op == 3:
        if b == 0:
            return 0
        bits, signed = quotient_type(lt, rt)
        v = trunc_div(wrap(a, bits, signed), wrap(b, bits, signed))
        v = wrap(v, bits, signed)  # the most negative value / -1 stays
    else:
        v = (a + b, a - b, a * b)[op]
    if w[0] == "bool":
        return 1 if v != 0 else 0
    return wrap(v, w[2], is_signed(w))


def float_result(op, a, b, w):
    x, y = np.float64(a), np.float64(b)
    with np.errstate(all="ignore"):
        if op == 3:
            v = x / y if abs(y) > GUARD else np.float64(0.0)
        else:
            v = (x + y, x - y, x * y)[op]
        return w[3](v)


def hexbytes(values, t):
    return np.array(values, dtype=t[3]).tobytes().hex()


def main():
    out = open(sys.argv[1], "w")
    for lt in TYPES:
        for rt in TYPES:
            w = winner(lt, rt)
            lv, rv = lt[4], rt[4]
            out.write(f"P {lt[1]} {lt[2]} {rt[1]} {rt[2]} {len(lv)} {len(rv)}\n")
            out.write(f"L {hexbytes(lv, lt)}\n")
            out.write(f"R {hexbytes(rv, rt)}\n")
            for op in range(4):
                res = []
                for b in rv:
                    for a in lv:
                        if is_float(lt) or is_float(rt):
                            # Pixel values as stored: a float32 operand enters
                            # with its float32 value.
                            a_ = float(lt[3](a)) if is_float(lt) else a
                            b_ = float(rt[3](b)) if is_float(rt) else b
                            res.append(float_result(op, a_, b_, w))
                        else:
                            res.append(integer_result(op, a, b, lt, rt, w))
                data = np.array(res, dtype=w[3]).tobytes().hex()
                out.write(f"O {op} {w[1]} {w[2]} {data}\n")
    out.close()


if __name__ == "__main__":
    main()
