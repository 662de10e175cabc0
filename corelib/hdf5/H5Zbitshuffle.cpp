// The HDF5 bitshuffle filter (id 32008) over our codec, and the plug-in entry
// points through which another program's HDF5 library can load libHalvren
// as this filter. Client values: format version (two values), element size,
// block size in elements (0 for the default) and the compression after the
// shuffle (0 none, 2 LZ4). With LZ4 a chunk is the bitshuffle form of the
// compressed chunk format (a 64-bit big-endian size, the block size in bytes,
// the blocks).

#include <H5PLextern.h>

#include <algorithm>
#include <cstring>

#include <halvren/YCheckedSize.h>
#include <halvren/YCompression.h>
#include "H5Zfilters_p.h"

namespace halvren::hdf5 {

namespace {

using image::YCompression;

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

constexpr std::uint64_t kChunkLimit = std::uint64_t(1) << 32;

size_t shuffleOnly(bool reverse, std::size_t e, std::size_t blockSize, size_t nbytes, size_t* bufSize,
                   void** buf) {
    if (nbytes % e) return 0;
    H5Buffer out(nbytes);
    if (!out.p) return 0;
    codec::bitshuffleBlocked(*buf, out.p, nbytes / e, e, blockSize, reverse);
    H5free_memory(*buf);
    *buf = out.release();
    *bufSize = nbytes;
    return nbytes;
}

size_t bitshuffleFilter(unsigned flags, size_t cdCount, const unsigned cd[], size_t nbytes, size_t* bufSize,
                        void** buf) {
    try {
        if (cdCount < 3 || cd[2] == 0) return 0;
        const std::size_t e = cd[2];
        std::size_t blockSize = cdCount > 3 && cd[3] ? cd[3] : codec::bitshuffleBlockSize(e);
        const unsigned compression = cdCount > 4 ? cd[4] : 0;
        const bool reverse = (flags & H5Z_FLAG_REVERSE) != 0;
        if (blockSize % 8 || std::uint64_t(blockSize) * e > 0x7E000000u) return 0;
        if (compression == 0) return shuffleOnly(reverse, e, blockSize, nbytes, bufSize, buf);
        if (compression != kBitshuffleLz4) return 0;

        if (reverse) {
            if (nbytes < YCompression::headerSize) return 0;
            const auto* in = static_cast<const unsigned char*>(*buf);
            if (codec::readBE32(in) != 0) return 0;
            const std::uint64_t size = codec::readBE32(in + 4);
            const std::uint32_t blockBytes = codec::readBE32(in + 8);
            // LZ4 expands at most 255-fold: a larger size is a damaged header,
            // refused before anything is allocated.
            const auto expanded = checkedMul(nbytes, 256);  // none: beyond any chunk
            if (size % e || (expanded && size > *expanded)) return 0;
            if (size > 0) {
                // 0 stands for the default block; the decoder's scratch space
                // is that of the largest block within size.
                blockSize = codec::bitshuffleHeaderBlockSize(blockBytes, e);
                if (blockSize == 0) return 0;
            }
            H5Buffer out(size);
            if (!out.p) return 0;
            const codec::StreamResult r = codec::bitshuffleLz4Decompress(in + YCompression::headerSize,
                                                                         nbytes - YCompression::headerSize,
                                                                         size / e, e, blockSize, out.p);
            if (r.status != codec::StreamStatus::Ok) return 0;
            H5free_memory(*buf);
            *buf = out.release();
            *bufSize = size;
            return size;
        }

        if (nbytes % e || nbytes >= kChunkLimit) return 0;
        const std::uint64_t capacity =
            codec::bitshuffleLz4Bound(nbytes / e, e, blockSize) + YCompression::headerSize;
        H5Buffer out(capacity);
        if (!out.p) return 0;
        auto* o = static_cast<unsigned char*>(out.p);
        codec::writeBE32(o, 0);
        codec::writeBE32(o + 4, static_cast<std::uint32_t>(nbytes));
        codec::writeBE32(o + 8, static_cast<std::uint32_t>(blockSize * e));
        const codec::StreamResult r =
            codec::bitshuffleLz4Compress(*buf, nbytes / e, e, blockSize, o + YCompression::headerSize,
                                         capacity - YCompression::headerSize);
        if (r.status != codec::StreamStatus::Ok) return 0;
        H5free_memory(*buf);
        *buf = out.release();
        *bufSize = capacity;
        return YCompression::headerSize + r.bytes;
    } catch (...) {
        return 0;
    }
}

htri_t bitshuffleCanApply(hid_t, hid_t type, hid_t) {
    if (H5Tget_class(type) == H5T_VLEN || (H5Tget_class(type) == H5T_STRING && H5Tis_variable_str(type) > 0))
        return 0;
    return 1;
}

// Completes the client values when a data set is created. A full list (as our
// own data sets pass it) is kept; a shorter one, as other programs pass it
// (block size, compression), moves up behind the version and the element size
// of the data type.
herr_t bitshuffleSetLocal(hid_t dcpl, hid_t type, hid_t) {
    unsigned flags = 0;
    size_t count = 8;
    unsigned given[8] = {};
    if (H5Pget_filter_by_id2(dcpl, kBitshuffleFilterId, &flags, &count, given, 0, nullptr, nullptr) < 0)
        return -1;
    unsigned values[8] = {};
    size_t n;
    if (count >= 3) {
        n = std::min<size_t>(count, 8);
        std::memcpy(values, given, n * sizeof(unsigned));
    } else {
        values[0] = 0;
        values[1] = 2;
        const size_t size = H5Tget_size(type);
        if (size == 0) return -1;
        values[2] = static_cast<unsigned>(size);
        for (size_t i = 0; i < count; ++i) values[3 + i] = given[i];
        n = 3 + count;
    }
    if (values[2] == 0) return -1;
    if (n > 3 && values[3] % 8) return -1;
    if (n > 4 && values[4] != 0 && values[4] != kBitshuffleLz4) return -1;
    return H5Pmodify_filter(dcpl, kBitshuffleFilterId, flags, n, values);
}

const H5Z_class2_t kBitshuffleClass = {
    H5Z_CLASS_T_VERS,   kBitshuffleFilterId, 1, 1, "bitshuffle with LZ4", bitshuffleCanApply,
    bitshuffleSetLocal, bitshuffleFilter,
};

}  // namespace

// Called by registerFilter with the library lock held.
int registerBitshuffleFilter() { return H5Zregister(&kBitshuffleClass); }

}  // namespace halvren::hdf5

extern "C" H5PL_type_t H5PLget_plugin_type(void) { return H5PL_TYPE_FILTER; }
extern "C" const void* H5PLget_plugin_info(void) { return &halvren::hdf5::kBitshuffleClass; }
