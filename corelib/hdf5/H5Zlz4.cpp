// The HDF5 LZ4 filter (id 32004) over our codec. Its chunks are the LZ4 form
// of the compressed chunk format: a 64-bit big-endian size, the block size,
// then per block a big-endian length and the LZ4 (or raw) block.

#include <halvren/H5Zlz4.h>

#include <cstring>

#include <halvren/YCompression.h>
#include <halvren/YException.h>
#include "H5Zfilters_p.h"
#include "h5private_p.h"

namespace {

using halvren::image::YCompression;

// Frees a buffer of the HDF5 library unless released.
struct H5Buffer {
    explicit H5Buffer(std::size_t n) : p(H5allocate_memory(n ? n : 1, false)) {}
    ~H5Buffer() {
        if (p) H5free_memory(p);
    }
    void* release() {
        void* q = p;
        p = nullptr;
        return q;
    }
    void* p;
};

size_t lz4Filter(unsigned flags, size_t cdCount, const unsigned cd[], size_t nbytes, size_t* bufSize,
                 void** buf) {
    try {
        if (flags & H5Z_FLAG_REVERSE) {
            if (nbytes < YCompression::headerSize || nbytes >= (std::uint64_t(1) << 32)) return 0;
            const auto* in = static_cast<const unsigned char*>(*buf);
            if (halvren::codec::readBE32(in) != 0) return 0;  // chunks of 4 GiB or more do not exist
            std::uint32_t size = halvren::codec::readBE32(in + 4);
            // LZ4 expands at most 255-fold: a larger size is a damaged header,
            // refused before anything is allocated.
            if (std::uint64_t(size) > std::uint64_t(nbytes) * 256) return 0;
            H5Buffer out(size);
            if (!out.p) return 0;
            YCompression::lz4Decode(in, static_cast<std::uint32_t>(nbytes), out.p, size);
            H5free_memory(*buf);
            *buf = out.release();
            *bufSize = size;
            return size;
        }
        if (nbytes >= (std::uint64_t(1) << 31)) return 0;
        const std::uint32_t blockSize = cdCount > 0 && cd[0] > 0 ? cd[0] : YCompression::defaultLz4BlockSize;
        const std::uint64_t blocks = nbytes ? (nbytes + blockSize - 1) / blockSize : 0;
        // Every block fits raw behind its length, so this capacity never runs out.
        const std::uint64_t capacity = YCompression::headerSize + nbytes + 4 * blocks;
        if (capacity >= (std::uint64_t(1) << 32)) return 0;
        H5Buffer out(capacity);
        if (!out.p) return 0;
        std::uint32_t written = static_cast<std::uint32_t>(capacity);
        YCompression::lz4Encode(*buf, static_cast<std::uint32_t>(nbytes), out.p, written, blockSize);
        H5free_memory(*buf);
        *buf = out.release();
        *bufSize = capacity;
        return written;
    } catch (...) {
        // HDF5 reports the failed filter; no exception crosses its C code.
        // It runs inside an HDF5 call (under the library lock when the call
        // came through our handles), calls back into HDF5 only for memory and
        // never takes the lock itself.
        return 0;
    }
}

}  // namespace

extern "C" const H5Z_class2_t H5Z_LZ4[1] = {{
    H5Z_CLASS_T_VERS,
    halvren::hdf5::kLz4FilterId,
    1,
    1,
    "HDF5 lz4 filter",
    nullptr,
    nullptr,
    lz4Filter,
}};

int h5RegisterLZ4Comression() {
    halvren::hdf5::H5ApiLock lock;
    return H5Zregister(H5Z_LZ4);
}

int h5LZ4FilterId() { return halvren::hdf5::kLz4FilterId; }
