"""Shared fixtures of the yimage tests. The module is imported from the build
tree (PYTHONPATH=<build>/python); numpy is the reference everywhere. The
tests' own module, yimage_test_peer (what they read of the module's objects
that scripts do not), lies beside it in <build>/python/tests."""
import os
import sys

import numpy as np
import pytest

import yimage

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(yimage.__file__)), "tests"))

# Every numpy dtype a script may hand in: (dtype, pixel type of the image,
# dtype of the image's array).
ARRAY_TYPES = [
    (np.bool_, "bool8", np.bool_),
    (np.int8, "int8", np.int8),
    (np.uint8, "uint8", np.uint8),
    (np.int16, "int32", np.int32),
    (np.uint16, "uint32", np.uint32),
    (np.int32, "int32", np.int32),
    (np.uint32, "uint32", np.uint32),
    (np.int64, "int64", np.int64),
    (np.uint64, "uint64", np.uint64),
    (np.float16, "float32", np.float32),
    (np.float32, "float32", np.float32),
    (np.float64, "float64", np.float64),
]

# The pixel types a script names by text, with their numpy dtype.
PIXEL_TYPES = {
    "int8": np.int8, "int16": np.int16, "int32": np.int32, "int64": np.int64,
    "uint8": np.uint8, "uint16": np.uint16, "uint32": np.uint32, "uint64": np.uint64,
    "float32": np.float32, "float64": np.float64,
}


@pytest.fixture
def rng():
    return np.random.default_rng(20240613)


def random_frame(rng, dtype, shape=(37, 53), low=None, high=None):
    """Random pixels spread over much of the dtype's range (small values for
    floats, so sums stay exact enough)."""
    dtype = np.dtype(dtype)
    if dtype.kind == "b":
        return rng.integers(0, 2, shape).astype(bool)
    if dtype.kind in "iu":
        info = np.iinfo(dtype)
        lo = info.min if low is None else max(low, info.min)
        hi = info.max if high is None else min(high, info.max)
        return rng.integers(lo, hi, shape, dtype=dtype, endpoint=True)
    lo = -1000.0 if low is None else low
    hi = 1000.0 if high is None else high
    return rng.uniform(lo, hi, shape).astype(dtype)


def image_of(array, data_type=None):
    return yimage.YImage(array) if data_type is None else yimage.YImage(array, data_type)
