// Fuzz target: the callbacks of the HDF5 filters 32008 (bitshuffle) and 32004
// (LZ4), called as libhdf5 calls them. Byte 0: bit 0 the direction (0
// decode, 1 encode), bit 1 the filter (0 bitshuffle, 1 LZ4); byte 1 the
// number of client values (mod 9); then that many 32-bit little-endian
// client values, then the chunk. A callback fails by returning 0 and never
// throws.

#include <H5PLextern.h>
#include <hdf5.h>

#include <vector>

#include "fuzz_support.h"

extern "C" const H5Z_class2_t H5Z_LZ4[1];

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const H5Z_class2_t* filter =
        (data[0] & 2) ? &H5Z_LZ4[0] : static_cast<const H5Z_class2_t*>(H5PLget_plugin_info());
    const unsigned flags = (data[0] & 1) ? 0u : unsigned(H5Z_FLAG_REVERSE);
    const std::size_t count = data[1] % 9;
    if (size < 2 + 4 * count) return 0;
    std::vector<unsigned> cd(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* v = data + 2 + 4 * i;
        cd[i] = v[0] | unsigned(v[1]) << 8 | unsigned(v[2]) << 16 | unsigned(v[3]) << 24;
    }
    const std::uint8_t* chunk = data + 2 + 4 * count;
    const std::size_t chunkSize = size - 2 - 4 * count;
    std::size_t bufSize = chunkSize ? chunkSize : 1;
    void* buf = H5allocate_memory(bufSize, false);
    if (chunkSize) std::memcpy(buf, chunk, chunkSize);
    filter->filter(flags, count, cd.data(), chunkSize, &bufSize, &buf);
    H5free_memory(buf);
    return 0;
}
