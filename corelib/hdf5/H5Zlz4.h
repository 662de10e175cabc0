#pragma once
// The HDF5 LZ4 filter (id 32004), whose chunks are the LZ4 form of the
// compressed chunk format. Plain C names, so that a program that loads the
// library finds them.

#include <halvren/YExport.h>

extern "C" {
// Registers the filter class H5Z_LZ4 with the HDF5 library; the library's result.
HALVREN_EXPORT int h5RegisterLZ4Comression();
// 32004.
HALVREN_EXPORT int h5LZ4FilterId();
}
