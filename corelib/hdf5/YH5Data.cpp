/*
 * Reads and writes HDF5 data sets whole, by slice or by chunk, with a shortcut that decodes LZ4
 * and bitshuffle/LZ4 chunks outside the HDF5 filter pipeline. Chunk and slice reads meet in
 * readBlock, which tries readWholeChunk first and falls back to a hyperslab read; chunk writes
 * first grow the data set through extendForChunk. The filters are registered when a handle is
 * made, before compressed data can be touched. Each handle owns its library object and a scratch
 * block for stored chunks, and the public methods hold H5ApiLock while they use either.
 */
#include <halvren/YH5Data.h>

#include <hdf5_hl.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <utility>

#include <halvren/H5Zlz4.h>
#include <halvren/YBasicImageData.h>
#include <halvren/YCheckedSize.h>
#include "H5Zfilters_p.h"
#include "h5private_p.h"

namespace halvren::hdf5 {

using image::YCompression;

// ---- filter registration -------------------------------------------------------------

int registerFilter() {
    // The lock is taken before the once flags in each call, so two threads cannot wait for each
    // other by taking them in opposite order.
    H5ApiLock lock;
    static std::once_flag lz4Once, bitshuffleOnce;
    static int lz4Result = 0, bitshuffleResult = 0;
    // The result is kept in a static, so later calls return the first outcome and a failed
    // registration is not tried again.
    std::call_once(lz4Once, [] { lz4Result = h5RegisterLZ4Comression(); });
    if (lz4Result < 0) return lz4Result;
    std::call_once(bitshuffleOnce, [] { bitshuffleResult = registerBitshuffleFilter(); });
    // H5Zregister reports success as any non-negative value; it is narrowed to 0 here, while a
    // negative result passes through.
    return bitshuffleResult <= 0 ? bitshuffleResult : 0;
}

// ---- private part --------------------------------------------------------------------

namespace {

// Room for the stored bytes of one chunk (below 4 GiB), kept by a handle
// between reads so that reading frame after frame does not map fresh pages
// for each chunk. It is an unfilled block of the chunk's size rounded up to
// whole 2 MiB, so never smaller than the blocks the pool of released blocks
// takes (2 MiB and more): once released (the handle closed) the pool hands it
// to the next handle whose chunks round up to the same size, its pages
// mapped, however many data sets a series reads one after the other; a new
// one of 4 MiB or more is aligned for huge pages.
struct ChunkScratch {
    static constexpr std::uint64_t step = std::uint64_t(2) << 20;
    char* reserve(std::uint64_t bytes) {
        // The block only grows: a smaller chunk reuses it as it is, and its old contents are not
        // cleared.
        if (bytes > block.size()) {
            // For 5,000,000 bytes this gives three steps, 6,291,456 bytes. Close to 4 GiB the
            // rounding would reach 2^32, which a 32-bit size cannot hold, so it is capped at 2^32
            // - 1; that is still enough because callers pass less than 4 GiB.
            const std::uint64_t rounded = std::min<std::uint64_t>((bytes + step - 1) / step * step,
                                                                  std::numeric_limits<std::uint32_t>::max());
            // The old block is let go before the new one is requested, so the two do not exist
            // side by side. Nothing is carried over, as each read fills the block anew.
            block = image::YImageData();
            block = image::YImageData(static_cast<std::uint32_t>(rounded), image::unfilled);
        }
        return block.data();
    }
    image::YImageData block;
};

}  // namespace

class YH5Data::YH5DataPrivate : public Delegator<H5::DataSet> {
public:
    // Belongs to one handle and is not shared by copies, which start with an empty one. Reads
    // overwrite it, so it may be used only while H5ApiLock is held.
    mutable ChunkScratch scratch;
};

namespace {

const char* const kRead = "Failed to read from h5 dataset";

// HDF5 takes offsets and extents as arrays of hsize_t, so 32-bit vectors have to be converted
// element by element before their data pointer is passed.
std::vector<hsize_t> widened(const std::vector<unsigned>& v) {
    return std::vector<hsize_t>(v.begin(), v.end());
}

// Closes an HDF5 identifier of the C interface.
struct PropertyList {
    explicit PropertyList(hid_t id) : id(id) {}
    // A negative identifier marks a failed call and is not closed, so the result of a call can be
    // wrapped before it is checked.
    ~PropertyList() {
        if (id >= 0) H5Pclose(id);
    }
    hid_t id;
};

// HDF5 reads as many entries as the data set has dimensions from a bare pointer, so a shorter
// vector would be read past its end. This must run before the offset is used.
void checkRank(const char* operation, std::size_t given, std::size_t rank) {
    if (given != rank)
        throw YOutOfRangeException(std::string(operation) + ": offset with " + std::to_string(given) +
                                   " entries for a data set of rank " + std::to_string(rank));
}

std::vector<unsigned> chunkExtents(const H5::DataSet& ds) {
    const H5::DSetCreatPropList props = converting(kRead, [&] { return ds.getCreatePlist(); });
    // The layout is checked first because chunk extents exist only in a chunked layout; other
    // layouts get an error that says so.
    if (converting(kRead, [&] { return props.getLayout(); }) != H5D_CHUNKED)
        throw YImageCorruptedException("H5 Data is not chunked");
    const int rank = converting(kRead, [&] { return ds.getSpace().getSimpleExtentNdims(); });
    std::vector<hsize_t> dims(rank > 0 ? rank : 0);
    converting(kRead, [&] { props.getChunk(rank, dims.data()); });
    std::vector<unsigned> out(dims.size());
    for (std::size_t i = 0; i < dims.size(); ++i) out[i] = static_cast<unsigned>(dims[i]);
    return out;
}

// The most bytes a chunk of n decoded bytes can take in the LZ4 (32004) or
// bitshuffle/LZ4 (32008) chunk format: the 12-byte header, then per block a
// 4-byte length and at most LZ4's worst case for the block (m + m/255 + 16),
// the blocks no smaller than minBlock bytes.
std::uint64_t storedChunkBound(std::uint64_t n, std::uint64_t minBlock) {
    // The block count is rounded up, and the m/255 terms, each rounded down, add up to at most
    // n/255. For n = 8192 and minBlock = 16 there are 512 blocks, and the bound is 12 + 8192 + 32
    // + 10240 = 18476 bytes.
    const std::uint64_t blocks = (n + minBlock - 1) / minBlock;
    return YCompression::headerSize + n + n / 255 + blocks * (4 + 16);
}

// Asks for the length first and then fetches the name with one more byte for the terminator, which
// is cut off again. Failures give a placeholder, since the callers are already composing an error
// message.
std::string fileNameOf(hid_t object) {
    const ssize_t length = H5Fget_name(object, nullptr, 0);
    if (length <= 0) return "<unnamed HDF5 file>";
    std::string name(std::size_t(length) + 1, '\0');
    if (H5Fget_name(object, name.data(), name.size()) < 0) return "<unnamed HDF5 file>";
    name.resize(std::size_t(length));
    return name;
}

std::string coordinates(const std::vector<hsize_t>& start) {
    std::string text = "(";
    for (std::size_t i = 0; i < start.size(); ++i) text += (i ? ", " : "") + std::to_string(start[i]);
    return text + ")";
}

// Refuses a stored chunk size, as the chunk index announces it, that the file
// cannot hold or that no chunk of chunkBytes decoded bytes can take, before
// anything of that size is allocated.
void checkStoredChunk(hid_t id, const std::vector<hsize_t>& start, std::uint64_t storedBytes,
                      std::uint64_t chunkBytes, std::uint64_t minBlock) {
    // Throws whenever it is called, so the code after each use runs only for a size that passed
    // that test.
    const auto refuse = [&](const std::string& why) {
        throw YImageCorruptedException("HDF5 chunk at " + coordinates(start) + " of " + fileNameOf(id) +
                                       " announces " + std::to_string(storedBytes) + " stored bytes, " + why);
    };
    const std::uint64_t bound = storedChunkBound(chunkBytes, minBlock);
    if (storedBytes > bound)
        refuse("more than the " + std::to_string(bound) + " bytes a chunk of " + std::to_string(chunkBytes) +
               " bytes can take");
    // H5Iget_file_id hands out a new reference to the file, which has to be closed on each path
    // once the size is known. Without a file or its size, only the bound above is applied.
    const hid_t file = H5Iget_file_id(id);
    if (file < 0) return;
    hsize_t fileSize = 0;
    const bool sized = H5Fget_filesize(file, &fileSize) >= 0;
    H5Fclose(file);
    if (!sized) return;
    // Where the chunk ends in the file; its size alone where the library
    // does not tell its address.
    std::uint64_t end = storedBytes;
#if H5_VERSION_GE(1, 10, 5)
    unsigned mask = 0;
    haddr_t address = HADDR_UNDEF;
    hsize_t size = 0;
    if (H5Dget_chunk_info_by_coord(id, start.data(), &mask, &address, &size) >= 0 && address != HADDR_UNDEF) {
        // If address plus length overflows, the end is set to the largest value; a wrapped sum
        // could look like a small offset within the file.
        if (__builtin_add_overflow(std::uint64_t(address), storedBytes, &end)) end = ~std::uint64_t(0);
    }
#endif
    // For example, a chunk at address 4096 with 1000 stored bytes ends at 5096 and is refused in a
    // file of 5000 bytes.
    if (end > fileSize) refuse("beyond the end of the file at " + std::to_string(fileSize) + " bytes");
}

// A chunk-aligned block of exactly one chunk, read straight from the file and
// decoded by our codec when the pipeline is one of our filters and the memory
// type needs no conversion. Returns false where the general read must run.
bool readWholeChunk(const H5::DataSet& ds, void* buffer, const std::vector<unsigned>& offset,
                    const std::vector<unsigned>& count, const H5::DataType& memType, ChunkScratch& scratch) {
    // Each return of false comes before decoding starts, so the caller's buffer is still untouched
    // when the general read takes over. Damaged chunks throw instead.
    const hid_t id = ds.getId();
    const PropertyList dcpl(H5Dget_create_plist(id));
    // With more than one filter the stored bytes would not be the output of our codec alone, and
    // with none there is nothing to decode.
    if (dcpl.id < 0 || H5Pget_layout(dcpl.id) != H5D_CHUNKED || H5Pget_nfilters(dcpl.id) != 1) return false;
    const std::size_t rank = offset.size();
    std::vector<hsize_t> chunk(rank), extent(rank);
    if (H5Pget_chunk(dcpl.id, static_cast<int>(rank), chunk.data()) != static_cast<int>(rank)) return false;
    const H5::DataSpace space = ds.getSpace();
    if (space.getSimpleExtentNdims() != static_cast<int>(rank)) return false;
    space.getSimpleExtentDims(extent.data());
    for (std::size_t i = 0; i < rank; ++i) {
        // The decoder produces a full chunk, so the block must start on a chunk boundary, have the
        // chunk's shape and lie inside the extent. With chunk 512 and extent 1000, offset 512
        // would end at 1024 and is left to the general read. The sum is taken as hsize_t so that
        // it cannot wrap at 32 bits.
        if (count[i] != chunk[i] || offset[i] % chunk[i] != 0 || offset[i] + hsize_t(count[i]) > extent[i])
            return false;
    }
    const H5::DataType stored = ds.getDataType();
    // Decoded bytes go straight into the caller's buffer, so the memory type has to equal the
    // stored one, byte order included. H5Tequal returns 0 for different and a negative value for
    // failure; both lead to the general read.
    if (H5Tequal(stored.getId(), memType.getId()) <= 0) return false;
    const auto product = checkedProduct(chunk.begin(), chunk.end(), H5Tget_size(stored.getId()));
    if (!product) return false;
    const std::uint64_t chunkBytes = *product;
    // The codec takes 32-bit sizes, so a chunk of 4 GiB or more cannot take this path.
    if (chunkBytes == 0 || chunkBytes >= (std::uint64_t(1) << 32)) return false;

    unsigned filterFlags = 0, config = 0;
    // On entry cdCount is the room in cd, on return the number of client values the filter has.
    // The array starts as zeros, so values that are absent read as 0.
    size_t cdCount = 8;
    unsigned cd[8] = {};
    const H5Z_filter_t filter = H5Pget_filter2(dcpl.id, 0, &filterFlags, &cdCount, cd, 0, nullptr, &config);
    const bool lz4 = filter == kLz4FilterId;
    // Chunks that are only shuffled carry no header and go through the general read, as do client
    // lists too short to name the compression. The element size in cd[2] must not be 0 because the
    // decoder is given it below.
    const bool bitshuffle =
        filter == kBitshuffleFilterId && cdCount >= 5 && cd[4] == kBitshuffleLz4 && cd[2] > 0;
    if (!lz4 && !bitshuffle) return false;

    const std::vector<hsize_t> start = widened(offset);
    hsize_t storedBytes = 0;
    // A size of 0 means that the chunk was never written; the general read then supplies the fill
    // value.
    if (H5Dget_chunk_storage_size(id, start.data(), &storedBytes) < 0 || storedBytes == 0) return false;
    // The smallest possible block gives the largest bound. An LZ4 block may be a single byte,
    // while bitshuffle blocks hold a multiple of 8 elements, so 2-byte elements give at least 16
    // bytes.
    checkStoredChunk(id, start, storedBytes, chunkBytes, lz4 ? 1 : 8 * std::uint64_t(cd[2]));
    // The bound can itself exceed 4 GiB for large chunks, so the 32-bit limit of the scratch block
    // and the decoder is tested separately.
    if (storedBytes >= (std::uint64_t(1) << 32)) return false;
    char* raw = scratch.reserve(storedBytes);
    std::uint32_t mask = 0;
    // A set bit in the mask means that a filter was skipped when this chunk was written, so its
    // bytes are not in the compressed format and HDF5 has to interpret them.
    if (H5Dread_chunk(id, H5P_DEFAULT, start.data(), &mask, raw) < 0 || mask != 0) return false;

    std::uint32_t got = static_cast<std::uint32_t>(chunkBytes);
    const auto size = static_cast<std::uint32_t>(storedBytes);
    if (lz4)
        YCompression::lz4Decode(raw, size, buffer, got);
    else
        YCompression::bshufUncompressLz4(raw, size, buffer, got, cd[2]);
    // A chunk that decodes to fewer bytes would leave the end of the buffer unset, so a mismatch
    // is an error and not a short read.
    if (got != chunkBytes)
        throw YImageCorruptedException("HDF5 chunk decodes to " + std::to_string(got) +
                                       " bytes where the chunk holds " + std::to_string(chunkBytes));
    return true;
}

void readBlock(const H5::DataSet& ds, void* buffer, const std::vector<unsigned>& offset,
               const std::vector<unsigned>& count, const H5::DataType& memType, const char* text,
               ChunkScratch& scratch) {
    // Only the direct attempt runs with HDF5's error printing silenced; the guard ends with this
    // block, before the general read. An H5::Exception is swallowed because the general read will
    // either succeed or report the problem itself.
    try {
        // A chunk that HDF5 cannot hand over directly is read the general way.
        YH5DontPrint quiet;
        if (readWholeChunk(ds, buffer, offset, count, memType, scratch)) return;
    } catch (const H5::Exception&) {
    } catch (const YException&) {
        // Errors of our own, such as a refused chunk size, leave unchanged. This handler has to
        // stand before the one for std::exception, which would wrap them in another type.
        throw;
    } catch (const std::bad_alloc&) {
        throw YRuntimeException(std::string(text) + "\n" + fileNameOf(ds.getId()) +
                                ": out of memory for a chunk\n");
    } catch (const std::exception& e) {
        throw YRuntimeException(std::string(text) + "\n" + fileNameOf(ds.getId()) + ": " + e.what() + "\n");
    }
    converting(text, [&] {
        H5::DataSpace fileSpace = ds.getSpace();
        const std::vector<hsize_t> start = widened(offset), extent = widened(count);
        fileSpace.selectHyperslab(H5S_SELECT_SET, extent.data(), start.data());
        // The memory space has just the shape of the block, so the elements land densely packed in
        // the buffer, the last dimension running fastest.
        const H5::DataSpace memSpace(static_cast<int>(extent.size()), extent.data());
        // The block is set whole: storage never written reads as zero bytes
        // where the data set has no fill value.
        if (mayLeaveElementsUnset(ds)) {
            // The size is computed with an overflow check because it decides how much of the
            // caller's memory is cleared. An empty block skips memset, which does not accept a
            // null pointer even for zero bytes.
            const auto bytes = checkedProduct(count.begin(), count.end(), memType.getSize());
            if (!bytes) throw YOutOfRangeException(std::string(text) + ": block too large");
            if (*bytes) std::memset(buffer, 0, *bytes);
        }
        ds.read(buffer, memType, memSpace, fileSpace);
    });
}

// Grows the data set to hold the chunk-sized block at offset.
std::vector<unsigned> extendForChunk(H5::DataSet& ds, const std::vector<unsigned>& offset,
                                     const char* operation, const char* text) {
    // Returns the chunk extents so that writeBlock need not query them again. The rank is checked
    // before the loop below indexes offset.
    const std::vector<unsigned> chunk = chunkExtents(ds);
    checkRank(operation, offset.size(), chunk.size());
    converting(text, [&] {
        std::vector<hsize_t> extent(chunk.size());
        ds.getSpace().getSimpleExtentDims(extent.data());
        for (std::size_t i = 0; i < chunk.size(); ++i)
            extent[i] = std::max<hsize_t>(extent[i], hsize_t(offset[i]) + chunk[i]);
        // Extents only grow, since each is the larger of the present one and the end of the block.
        // With chunk {1, 512, 512}, extent {3, 512, 512} and offset {7, 0, 0} the result is {8,
        // 512, 512}; the frames in between stay unwritten. HDF5 refuses to go beyond the maximum
        // extents given at creation.
        ds.extend(extent.data());
    });
    return chunk;
}

void writeBlock(H5::DataSet& ds, const void* buffer, const std::vector<unsigned>& offset,
                const H5::DataType& memType) {
    const char* text = "Failed to write chunk to h5 dataset";
    const std::vector<unsigned> chunk = extendForChunk(ds, offset, "writeChunk", text);
    converting(text, [&] {
        // The file space is fetched after the extension; one taken earlier would still have the
        // old extent, and the selection could lie outside it.
        H5::DataSpace fileSpace = ds.getSpace();
        const std::vector<hsize_t> start = widened(offset), extent = widened(chunk);
        fileSpace.selectHyperslab(H5S_SELECT_SET, extent.data(), start.data());
        const H5::DataSpace memSpace(static_cast<int>(extent.size()), extent.data());
        ds.write(buffer, memType, memSpace, fileSpace);
    });
}

// Gives the memory type for untyped buffers: the element type of the file in native byte order.
H5::DataType storedNative(const H5::DataSet& ds) {
    return nativeMemType(converting(kRead, [&] { return ds.getDataType(); }));
}

}  // namespace

// ---- handle ------------------------------------------------------------------------

YH5Data::YH5Data() : _d(nullptr) {
    H5ApiLock lock;
    // Even an empty handle registers the filters, so merely creating one makes them known to the
    // HDF5 library in this process.
    registerFilter();
}

YH5Data::YH5Data(void* dataSet) : _d(new YH5DataPrivate) {
    H5ApiLock lock;
    registerFilter();
    try {
        // Copying the library object gives this handle its own reference, so the caller may close
        // or destroy the object it passed in.
        _d->hold(std::make_unique<H5::DataSet>(*static_cast<const H5::DataSet*>(dataSet)));
    } catch (const H5::Exception& e) {
        delete _d;
        throwConverted("Failed to create h5 data object", e);
    }
}

YH5Data::YH5Data(const YH5Data& other) : _d(nullptr) {
    H5ApiLock lock;
    registerFilter();
    if (!other.isOpen()) return;
    _d = new YH5DataPrivate;
    try {
        // The copy refers to the same data set in the file but gets a scratch block of its own.
        _d->hold(std::make_unique<H5::DataSet>(held(other._d)));
    } catch (const H5::Exception& e) {
        delete _d;
        throwConverted("Failed to create h5 data object", e);
    }
}

YH5Data::YH5Data(YH5Data&& other) noexcept : _d(std::exchange(other._d, nullptr)) {}

// As long as a data set is open, its release calls into HDF5 and needs the lock. A closed or
// moved-from handle is destroyed without it.
YH5Data::~YH5Data() {
    if (!isOpen()) {
        delete _d;
        return;
    }
    H5ApiLock lock;
    delete _d;
}

YH5Data& YH5Data::operator=(YH5Data other) {
    swap(other);
    return *this;
}

void YH5Data::swap(YH5Data& other) noexcept { std::swap(_d, other._d); }

bool YH5Data::isOpen() const noexcept { return _d && _d->isOpen(); }

void YH5Data::close() {
    H5ApiLock lock;
    if (!isOpen()) return;
    // The scratch block is given back first, so it is released even when closing the data set
    // fails.
    _d->scratch = ChunkScratch();
    if (_d->closeOnce(&H5Dclose) < 0)
        throw YRuntimeException("Failed to close h5 dataset\nH5Dclose failed\n" + stackLine());
}

YH5Data YH5Data::createDataset(void* location, const std::string& name, const DataType& kind, unsigned bytes,
                               const std::vector<int>& dims, YCompression::FILTER filter) {
    H5ApiLock lock;
    auto* loc = static_cast<H5::Group*>(location);
    const H5::DataType type = h5Type(kind, bytes);
    H5::DataSet ds = converting("Failed to create dataset object", [&] {
        H5::DSetCreatPropList props;
        // A scalar has no dimensions to chunk, so the filter argument has no effect here.
        if (dims.empty()) return loc->createDataSet(name, type, H5::DataSpace(H5S_SCALAR), props);
        const int rank = static_cast<int>(dims.size());
        std::vector<hsize_t> current(dims.size()), maximum(dims.size());
        bool extensible = false;
        for (std::size_t i = 0; i < dims.size(); ++i) {
            extensible |= dims[i] < 0;
            current[i] = dims[i] < 0 ? 1 : hsize_t(dims[i]);
            maximum[i] = dims[i] < 0 ? H5S_UNLIMITED : hsize_t(dims[i]);
        }
        // HDF5 requires chunking for extents that can grow. The chunk is the initial extent, so
        // {-1, 512, 512} gives chunks of {1, 512, 512}, one frame each.
        if (extensible) props.setChunk(rank, current.data());
        if (filter == YCompression::LZ4) {
            registerFilter();
            // No client values are passed, so the filter falls back to its default block size.
            props.setFilter(kLz4FilterId, H5Z_FLAG_MANDATORY, 0, nullptr);
        } else if (filter == YCompression::BS2LZ4 || filter == YCompression::BS4LZ4) {
            registerFilter();
            // The element size follows from the chosen filter, 2 or 4 bytes, and not from the data
            // type. As the list is complete, bitshuffleSetLocal keeps it, and the fifth value lets
            // readWholeChunk recognise the chunks as LZ4.
            const unsigned cd[5] = {0, 2, filter == YCompression::BS2LZ4 ? 2u : 4u, 0, kBitshuffleLz4};
            props.setFilter(kBitshuffleFilterId, H5Z_FLAG_MANDATORY, 5, cd);
        }
        return loc->createDataSet(name, type, H5::DataSpace(rank, current.data(), maximum.data()), props);
    });
    return YH5Data(&ds);
}

YH5Data YH5Data::openDataset(void* location, const std::string& name) {
    H5ApiLock lock;
    registerFilter();
    auto* loc = static_cast<H5::Group*>(location);
    H5::DataSet ds = converting("Failed to open dataset object", [&] { return loc->openDataSet(name); });
    return YH5Data(&ds);
}

// One set of typed accessors per element type; first stands for the start of the caller's array.
// For readChunk and writeChunk that array must cover a whole chunk, and offset counts elements,
// not chunks. The direct decoding path applies only where T matches the stored type.
#define HALVREN_H5_DATA_IO(T)                                                                     \
    void YH5Data::read(T& first) const {                                                          \
        H5ApiLock lock;                                                                           \
        readFromDataset(held(_d), &first, h5Type<T>());                                           \
    }                                                                                             \
    void YH5Data::write(const T& first) {                                                         \
        H5ApiLock lock;                                                                           \
        writeToDataset(held(_d), &first, h5Type<T>());                                            \
    }                                                                                             \
    void YH5Data::readChunk(T& first, const std::vector<unsigned>& offset) const {                \
        H5ApiLock lock;                                                                           \
        const H5::DataSet& ds = held(_d);                                                         \
        const std::vector<unsigned> chunk = chunkExtents(ds);                                     \
        checkRank("readChunk", offset.size(), chunk.size());                                      \
        readBlock(ds, &first, offset, chunk, h5Type<T>(), "Failed to read chunk from h5 dataset", \
                  _d->scratch);                                                                   \
    }                                                                                             \
    void YH5Data::writeChunk(const T& first, const std::vector<unsigned>& offset) {               \
        H5ApiLock lock;                                                                           \
        writeBlock(held(_d), &first, offset, h5Type<T>());                                        \
    }
HALVREN_H5_DATA_IO(signed char)
HALVREN_H5_DATA_IO(short)
HALVREN_H5_DATA_IO(int)
HALVREN_H5_DATA_IO(long long)
HALVREN_H5_DATA_IO(unsigned char)
HALVREN_H5_DATA_IO(unsigned short)
HALVREN_H5_DATA_IO(unsigned int)
HALVREN_H5_DATA_IO(unsigned long long)
HALVREN_H5_DATA_IO(float)
HALVREN_H5_DATA_IO(double)
#undef HALVREN_H5_DATA_IO

void YH5Data::read(std::string& first) const {
    H5ApiLock lock;
    readFromDataset(held(_d), first);
}

void YH5Data::write(const std::string& first) {
    H5ApiLock lock;
    writeToDataset(held(_d), first);
}

void YH5Data::read(void* buffer) const {
    H5ApiLock lock;
    readFromDataset(held(_d), buffer);
}

void YH5Data::write(const void* buffer) {
    H5ApiLock lock;
    H5::DataSet& ds = held(_d);
    writeToDataset(ds, buffer, storedNative(ds));
}

void YH5Data::write(const void* buffer, DataType kind, unsigned bytes) {
    H5ApiLock lock;
    H5::DataSet& ds = held(_d);
    writeToDataset(ds, buffer, h5Type(kind, bytes));
}

void YH5Data::read(image::YHeapImage& image) const {
    H5ApiLock lock;
    imageFromDataset(held(_d), image);
}

void YH5Data::read(image::YShmImage& image) const {
    H5ApiLock lock;
    imageFromDataset(held(_d), image);
}

void YH5Data::read(image::YHeapImage& image, std::uint64_t maxBytes) const {
    H5ApiLock lock;
    imageFromDataset(held(_d), image, maxBytes);
}

bool YH5Data::isAllocated() const {
    H5ApiLock lock;
    const hid_t id = held(_d).getId();
    YH5DontPrint quiet;
    H5D_space_status_t status;
    if (H5Dget_space_status(id, &status) < 0)
        throw YRuntimeException("Failed to get the storage status of a data set" + stackNote());
    // A data set of which only some chunks have storage also counts as allocated.
    return status != H5D_SPACE_STATUS_NOT_ALLOCATED;
}

void YH5Data::readSlice(void* buffer, const std::vector<unsigned>& offset,
                        const std::vector<unsigned>& count) const {
    H5ApiLock lock;
    const H5::DataSet& ds = held(_d);
    const H5::DataType memType = storedNative(ds);
    const int rank = converting(kRead, [&] { return ds.getSpace().getSimpleExtentNdims(); });
    // Both vectors are checked because HDF5 and readWholeChunk index them up to the rank.
    if (offset.size() != std::size_t(rank) || count.size() != std::size_t(rank))
        throw YOutOfRangeException("readSlice: offset with " + std::to_string(offset.size()) +
                                   " and count with " + std::to_string(count.size()) +
                                   " entries for a data set of rank " + std::to_string(rank));
    // A scalar has no dimensions to select a block from, so it is read whole.
    if (rank == 0) {
        readFromDataset(ds, buffer, memType);
        return;
    }
    // A slice that happens to be exactly one aligned chunk takes the direct path; other slices go
    // through HDF5's selection.
    readBlock(ds, buffer, offset, count, memType, "Failed to read slice from h5 dataset", _d->scratch);
}

void YH5Data::readChunk(void* buffer, const std::vector<unsigned>& offset) const {
    H5ApiLock lock;
    const H5::DataSet& ds = held(_d);
    const std::vector<unsigned> chunk = chunkExtents(ds);
    checkRank("readChunk", offset.size(), chunk.size());
    readBlock(ds, buffer, offset, chunk, storedNative(ds), "Failed to read chunk from h5 dataset",
              _d->scratch);
}

void YH5Data::writeChunk(const void* buffer, const std::vector<unsigned>& offset) {
    H5ApiLock lock;
    H5::DataSet& ds = held(_d);
    writeBlock(ds, buffer, offset, storedNative(ds));
}

void YH5Data::writeChunk(const void* buffer, DataType kind, unsigned bytes,
                         const std::vector<unsigned>& offset) {
    H5ApiLock lock;
    H5::DataSet& ds = held(_d);
    writeBlock(ds, buffer, offset, h5Type(kind, bytes));
}

void YH5Data::writePrecompressedChunk(const void* bytes, unsigned length,
                                      const std::vector<unsigned>& offset) {
    H5ApiLock lock;
    H5::DataSet& ds = held(_d);
    extendForChunk(ds, offset, "writePrecompressedChunk", "Writing precompressed chunk failed");
    const std::vector<hsize_t> start = widened(offset);
    // The bytes bypass the filter pipeline, and the mask 0 records that all filters were applied.
    // They must therefore already be in the format the data set's filters produce, and offset must
    // lie on a chunk boundary.
    if (H5DOwrite_chunk(ds.getId(), H5P_DEFAULT, 0, start.data(), length, bytes) < 0)
        throw YRuntimeException("Writing precompressed chunk failed" + stackNote());
}

std::vector<unsigned> YH5Data::dim() const {
    H5ApiLock lock;
    const H5::DataSet& ds = held(_d);
    return getDimensions(converting(kRead, [&] { return ds.getSpace(); }));
}

unsigned YH5Data::numberOfElements() const {
    H5ApiLock lock;
    const H5::DataSet& ds = held(_d);
    return getNElements(converting(kRead, [&] { return ds.getSpace(); }));
}

unsigned YH5Data::dataSize() const {
    H5ApiLock lock;
    const H5::DataSet& ds = held(_d);
    return getDataTypeSize(converting(kRead, [&] { return ds.getDataType(); }));
}

DataType YH5Data::dataType() const {
    H5ApiLock lock;
    const H5::DataSet& ds = held(_d);
    return getH5DataType(converting(kRead, [&] { return ds.getDataType(); }));
}

int YH5Data::fileDescriptor() const {
    H5ApiLock lock;
    YH5DontPrint quiet;
    const hid_t file = H5Iget_file_id(held(_d).getId());
    if (file < 0) return -1;
    unsigned intent = 0;
    // With write access HDF5 may still hold data that has not reached the file, so reading through
    // the descriptor could return stale bytes; such files give -1.
    if (H5Fget_intent(file, &intent) < 0 || (intent & H5F_ACC_RDWR)) {
        H5Fclose(file);
        return -1;
    }
    const hid_t access = H5Fget_access_plist(file);
    void* handle = nullptr;
    // Only the sec2 driver is accepted, as its handle points to a plain POSIX file descriptor;
    // other drivers may return something else.
    const bool sec2 =
        access >= 0 && H5Pget_driver(access) == H5FD_SEC2 && H5Fget_vfd_handle(file, access, &handle) >= 0;
    if (access >= 0) H5Pclose(access);
    H5Fclose(file);
    // The handle points into the open file, which the data set keeps open although the reference
    // taken above is closed. The descriptor still belongs to HDF5: the caller must not close it or
    // use it after the file is closed.
    return sec2 && handle ? *static_cast<const int*>(handle) : -1;
}

std::vector<unsigned> YH5Data::chunkSize() const {
    H5ApiLock lock;
    return chunkExtents(held(_d));
}

YH5Attribute YH5Data::addAttribute(const std::string& name, const DataType& kind, unsigned bytes,
                                   const std::vector<int>& dims) {
    H5ApiLock lock;
    // Binding to H5::H5Object before taking the address matters: the callee casts the void pointer
    // back to H5::H5Object, and only a pointer made from that same type is sure to come back
    // right.
    H5::H5Object& owner = held(_d);
    return YH5Attribute::createDataset(&owner, name, kind, bytes, dims);
}

YH5Attribute YH5Data::attribute(const std::string& name) {
    // The cast selects the const overload; without it this method would call itself.
    return static_cast<const YH5Data&>(*this).attribute(name);
}

YH5Attribute YH5Data::attribute(const std::string& name) const {
    H5ApiLock lock;
    H5::H5Object& owner = held(_d);
    return YH5Attribute::openDataset(&owner, name);
}

void YH5Data::removeAttribute(const std::string& name) {
    H5ApiLock lock;
    H5::DataSet& ds = held(_d);
    converting("Failed to remove attribute " + name, [&] { ds.removeAttr(name); });
}

std::set<std::string> YH5Data::attributes() const {
    H5ApiLock lock;
    return yH5List(held(_d).getId(), 2);
}

}  // namespace halvren::hdf5
