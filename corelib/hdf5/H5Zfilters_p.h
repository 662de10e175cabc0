#pragma once
// The two HDF5 filter classes of the library (internal declarations).

#include <hdf5.h>

#include <halvren/YExport.h>
#include "YBitshuffle_p.h"

namespace halvren::hdf5 {

constexpr H5Z_filter_t kLz4FilterId = 32004;
constexpr H5Z_filter_t kBitshuffleFilterId = 32008;
// Fifth client value of the bitshuffle filter: LZ4 after the shuffle.
constexpr unsigned kBitshuffleLz4 = 2;

// Registers the bitshuffle class with the library; the library's result.
HALVREN_HIDDEN int registerBitshuffleFilter();

}  // namespace halvren::hdf5

// The LZ4 filter class, exported under its C name.
extern "C" HALVREN_EXPORT const H5Z_class2_t H5Z_LZ4[1];
