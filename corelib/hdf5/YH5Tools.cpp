// Type mapping, whole-object transfers, strings, images, listings and the
// error-printing guard shared by the HDF5 handles.

#include <cstring>
#include <limits>
#include <mutex>
#include <type_traits>
#include <utility>

#include <halvren/YCheckedSize.h>
#include "h5private_p.h"

static_assert(sizeof(hid_t) == sizeof(std::int64_t), "HDF5 identifiers are 64-bit from release 1.10 on");

namespace halvren::hdf5 {

// ---- library lock --------------------------------------------------------------

namespace {
// Never destroyed: handles that outlive static destruction still lock it.
std::recursive_mutex& libraryMutex() {
    static auto* m = new std::recursive_mutex;
    return *m;
}

// The entries of this thread into the handles, and the error printing its
// first entry found (the default error stack is the thread's own in a
// thread-safe libhdf5). Kept apart from the recursive mutex's own count so
// that the printing goes back exactly when the thread's outermost entry ends.
thread_local unsigned entries = 0;
thread_local H5E_auto2_t callerPrinting = nullptr;
thread_local void* callerPrintingData = nullptr;
thread_local bool silenced = false;

herr_t collectErrorText(unsigned, const H5E_error2_t* error, void* data) {
    auto* text = static_cast<std::string*>(data);
    if (!error->desc || !*error->desc) return 0;
    const std::string line = error->desc;
    // A frame that repeats the one above it adds nothing.
    if (text->size() >= line.size() && text->compare(text->size() - line.size(), line.size(), line) == 0)
        return 0;
    if (!text->empty()) *text += ": ";
    *text += line;
    return 0;
}
}  // namespace

// libhdf5 prints its error stack to standard error when a call fails, unless
// the thread's printing is off. Every call of ours runs inside an entry of
// the handles, so the printing is switched off here for the whole of this
// thread's outermost entry and given back as it was after it: the caller's
// own calls into HDF5 (h5py's, a program's) print as they did. What the stack
// says goes into our exception instead (errorStackText()).
H5ApiLock::H5ApiLock() {
    libraryMutex().lock();
    if (entries++ > 0) return;
    // A printer set through the old interface (H5Eset_auto1) cannot be read
    // back here: the printing is then left as it is.
    silenced = H5Eget_auto2(H5E_DEFAULT, &callerPrinting, &callerPrintingData) >= 0 &&
               H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr) >= 0;
}

H5ApiLock::~H5ApiLock() {
    if (--entries == 0) {
        // What the stack says is in our exception by now: it is emptied, so
        // that a thread that ends after a failure leaves none of it behind
        // (libhdf5 does not free what a thread's stack holds when it ends).
        H5Eclear2(H5E_DEFAULT);
        if (silenced) H5Eset_auto2(H5E_DEFAULT, callerPrinting, callerPrintingData);
        silenced = false;
    }
    libraryMutex().unlock();
}

std::string errorStackText() {
    std::string text;
    H5Ewalk2(H5E_DEFAULT, H5E_WALK_DOWNWARD, collectErrorText, &text);
    return text;
}

void throwConverted(const std::string& text, const H5::Exception& e) {
    throw YRuntimeException(text + "\n" + e.getDetailMsg() + "\n" + stackLine());
}

// ---- types ---------------------------------------------------------------------

template <>
H5::DataType h5Type<signed char>() {
    return H5::PredType::NATIVE_INT8;
}
template <>
H5::DataType h5Type<short>() {
    return H5::PredType::NATIVE_INT16;
}
template <>
H5::DataType h5Type<int>() {
    return H5::PredType::NATIVE_INT32;
}
template <>
H5::DataType h5Type<long long>() {
    return H5::PredType::NATIVE_INT64;
}
template <>
H5::DataType h5Type<unsigned char>() {
    return H5::PredType::NATIVE_UINT8;
}
template <>
H5::DataType h5Type<unsigned short>() {
    return H5::PredType::NATIVE_UINT16;
}
template <>
H5::DataType h5Type<unsigned int>() {
    return H5::PredType::NATIVE_UINT32;
}
template <>
H5::DataType h5Type<unsigned long long>() {
    return H5::PredType::NATIVE_UINT64;
}
template <>
H5::DataType h5Type<float>() {
    return H5::PredType::NATIVE_FLOAT;
}
template <>
H5::DataType h5Type<double>() {
    return H5::PredType::NATIVE_DOUBLE;
}

H5::DataType h5Type(DataType kind, unsigned bytes) {
    switch (kind) {
        case INT:
            switch (bytes) {
                case 1:
                    return H5::PredType::NATIVE_INT8;
                case 2:
                    return H5::PredType::NATIVE_INT16;
                case 4:
                    return H5::PredType::NATIVE_INT32;
                case 8:
                    return H5::PredType::NATIVE_INT64;
            }
            break;
        case UINT:
            switch (bytes) {
                case 1:
                    return H5::PredType::NATIVE_UINT8;
                case 2:
                    return H5::PredType::NATIVE_UINT16;
                case 4:
                    return H5::PredType::NATIVE_UINT32;
                case 8:
                    return H5::PredType::NATIVE_UINT64;
            }
            break;
        case FLOAT:
            if (bytes == 4) return H5::PredType::NATIVE_FLOAT;
            if (bytes == 8) return H5::PredType::NATIVE_DOUBLE;
            break;
        case STRING:
            if (bytes == 0) break;
            return converting("No appropriate h5 type",
                              [&] { return H5::DataType(H5::StrType(H5::PredType::C_S1, bytes)); });
        default:
            throw YRuntimeException("Unknown hdf5 data kind " + std::to_string(int(kind)));
    }
    throw YRuntimeException("No appropriate h5 type");
}

bool isVariableString(const H5::DataType& type) {
    return H5Tget_class(type.getId()) == H5T_STRING && H5Tis_variable_str(type.getId()) > 0;
}

DataType getH5DataType(const H5::DataType& type) {
    switch (H5Tget_class(type.getId())) {
        case H5T_INTEGER:
            switch (H5Tget_sign(type.getId())) {
                case H5T_SGN_2:
                    return INT;
                case H5T_SGN_NONE:
                    return UINT;
                default:
                    throw YRuntimeException("Bad hdf5 data type");
            }
        case H5T_FLOAT:
            return FLOAT;
        // Variable-length strings, which h5py writes by default, are read as text.
        case H5T_STRING:
            return STRING;
        default:
            throw YRuntimeException("Bad hdf5 data type");
    }
}

datatypes::Type getHalvrenDataType(const H5::DataType& type) {
    switch (getH5DataType(type)) {
        case INT:
            return datatypes::INT;
        case UINT:
            return datatypes::UINT;
        case FLOAT:
            return datatypes::FLOAT;
        default:
            return datatypes::CHAR;
    }
}

unsigned getDataTypeSize(const H5::DataType& type) {
    const std::size_t size = H5Tget_size(type.getId());
    if (size == 0) throw YRuntimeException("Bad hdf5 data type");
    return static_cast<unsigned>(size);
}

H5::DataType nativeMemType(const H5::DataType& stored) {
    const DataType kind = getH5DataType(stored);
    if (kind == STRING) {
        if (isVariableString(stored)) throw YRuntimeException("Variable length strings are not supported");
        return stored;
    }
    const unsigned size = getDataTypeSize(stored);
    const bool nativeSize =
        kind == FLOAT ? (size == 4 || size == 8) : (size == 1 || size == 2 || size == 4 || size == 8);
    if (nativeSize) return h5Type(kind, size);
    // Sizes without a native type are taken as stored when their byte order is ours.
    if (H5Tget_order(stored.getId()) == H5T_ORDER_LE) return stored;
    throw YRuntimeException("No appropriate h5 type");
}

// ---- extents ---------------------------------------------------------------------

std::vector<unsigned> getDimensions(const H5::DataSpace& space) {
    const int rank = space.getSimpleExtentNdims();
    std::vector<hsize_t> dims(rank > 0 ? rank : 0);
    if (rank > 0) space.getSimpleExtentDims(dims.data());
    std::vector<unsigned> out(dims.size());
    for (std::size_t i = 0; i < dims.size(); ++i) {
        if (dims[i] >= (hsize_t(1) << 32))
            throw YOutOfRangeException("HDF5 extent of " + std::to_string(dims[i]) + " exceeds 2^32 - 1");
        out[i] = static_cast<unsigned>(dims[i]);
    }
    return out;
}

unsigned getNElements(const H5::DataSpace& space) {
    const std::vector<unsigned> dims = getDimensions(space);
    const auto n = checkedProduct(dims.begin(), dims.end());
    if (!n || *n >= (std::uint64_t(1) << 32))
        throw YOutOfRangeException("HDF5 object of 2^32 or more elements");
    return static_cast<unsigned>(*n);
}

// ---- whole transfers ---------------------------------------------------------------

bool mayLeaveElementsUnset(const H5::DataSet& obj) {
    const hid_t dcpl = H5Dget_create_plist(obj.getId());
    if (dcpl < 0) return true;
    // Taken as the integers libhdf5 stores: it hands back the fill time a
    // file holds unchecked, which may be none of the enumerators (254, say).
    // Only the times that fill are trusted to; any other leaves elements
    // unset.
    std::underlying_type_t<H5D_fill_time_t> time = H5D_FILL_TIME_NEVER;
    std::underlying_type_t<H5D_fill_value_t> defined = H5D_FILL_VALUE_UNDEFINED;
    const bool known = H5Pget_fill_time(dcpl, reinterpret_cast<H5D_fill_time_t*>(&time)) >= 0 &&
                       H5Pfill_value_defined(dcpl, reinterpret_cast<H5D_fill_value_t*>(&defined)) >= 0;
    H5Pclose(dcpl);
    const bool filling = time == H5D_FILL_TIME_ALLOC || time == H5D_FILL_TIME_IFSET;
    const bool valued = defined == H5D_FILL_VALUE_DEFAULT || defined == H5D_FILL_VALUE_USER_DEFINED;
    return !known || !filling || !valued;
}

void readFromDataset(const H5::DataSet& obj, void* buffer, const H5::DataType& memType) {
    converting("Failed to read from h5 dataset", [&] {
        if (mayLeaveElementsUnset(obj)) {
            const auto bytes = checkedMul(std::uint64_t(obj.getSpace().getSimpleExtentNpoints()),
                                          std::uint64_t(memType.getSize()));
            if (!bytes) throw YOutOfRangeException("HDF5 data set too large to read");
            if (*bytes) std::memset(buffer, 0, *bytes);
        }
        obj.read(buffer, memType);
    });
}
void readFromDataset(const H5::Attribute& obj, void* buffer, const H5::DataType& memType) {
    converting("Failed to read from h5 attribute", [&] { obj.read(memType, buffer); });
}
void writeToDataset(H5::DataSet& obj, const void* buffer, const H5::DataType& memType) {
    converting("Failed to write to h5 dataset", [&] { obj.write(buffer, memType); });
}
void writeToDataset(H5::Attribute& obj, const void* buffer, const H5::DataType& memType) {
    converting("Failed to write to h5 attribute", [&] { obj.write(memType, buffer); });
}

namespace {
const char* readText(const H5::DataSet&) { return "Failed to read from h5 dataset"; }
const char* readText(const H5::Attribute&) { return "Failed to read from h5 attribute"; }

template <class Obj>
void readStored(const Obj& obj, void* buffer) {
    const H5::DataType stored = converting(readText(obj), [&] { return obj.getDataType(); });
    readFromDataset(obj, buffer, nativeMemType(stored));
}

// Frees what the library allocated for variable-length strings.
struct VlenBuffer {
    VlenBuffer(const H5::DataType& type, const H5::DataSpace& space, std::size_t n)
        : type(type), space(space), ptrs(n, nullptr) {}
    ~VlenBuffer() { H5Dvlen_reclaim(type.getId(), space.getId(), H5P_DEFAULT, ptrs.data()); }
    H5::DataType type;
    H5::DataSpace space;
    std::vector<char*> ptrs;
};

// The strings of an object of variable-length strings.
template <class Obj>
std::vector<std::string> readVariableStrings(const Obj& obj, const H5::DataType& stored) {
    const char* text = readText(obj);
    const H5::DataSpace space = converting(text, [&] { return obj.getSpace(); });
    const unsigned n = getNElements(space);
    H5::StrType memType = converting(text, [&] {
        H5::StrType t(H5::PredType::C_S1, H5T_VARIABLE);
        t.setCset(H5Tget_cset(stored.getId()));
        return t;
    });
    VlenBuffer buffer(memType, space, n);
    readFromDataset(obj, buffer.ptrs.data(), memType);
    std::vector<std::string> out(n);
    for (unsigned i = 0; i < n; ++i)
        if (buffer.ptrs[i]) out[i] = buffer.ptrs[i];
    return out;
}

template <class Obj>
H5::StrType stringTypeOf(const Obj& obj) {
    try {
        // getStrType() itself does not look at the class.
        if (obj.getTypeClass() != H5T_STRING) throw YRuntimeException("No String type");
        return obj.getStrType();
    } catch (const H5::Exception&) {
        throw YRuntimeException("No String type");
    }
}

template <class Obj>
void writeStrings(Obj& obj, const std::string& first) {
    const H5::StrType type = stringTypeOf(obj);
    const std::uint64_t length = converting("No String type", [&] { return type.getSize(); });
    const unsigned n =
        getNElements(converting("Failed to write to h5 dataset", [&] { return obj.getSpace(); }));
    const auto bytes = checkedMul(length, n);
    if (length == 0 || !bytes || *bytes >= (std::uint64_t(1) << 32))
        throw YOutOfRangeException("String buffer of " + std::to_string(n) + " x " + std::to_string(length) +
                                   " bytes exceeds 4 GiB");
    std::vector<char> buffer(*bytes, 0);
    const std::string* strings = &first;
    for (unsigned i = 0; i < n; ++i)
        std::memcpy(&buffer[std::size_t(i) * length], strings[i].data(),
                    std::min<std::uint64_t>(strings[i].size(), length));
    // Written fixed-length; the memory type is the stored string type itself,
    // so that neither padding nor character set is converted.
    H5::DataType memType =
        isVariableString(type) ? h5Type(STRING, static_cast<unsigned>(length)) : H5::DataType(type);
    writeToDataset(obj, buffer.data(), memType);
}

template <class Obj>
void readStrings(const Obj& obj, std::string& first) {
    const H5::StrType type = stringTypeOf(obj);
    std::string* strings = &first;
    if (isVariableString(type)) {
        std::vector<std::string> text = readVariableStrings(obj, type);
        for (std::size_t i = 0; i < text.size(); ++i) strings[i] = std::move(text[i]);
        return;
    }
    const std::uint64_t length = converting("No String type", [&] { return type.getSize(); });
    const unsigned n = getNElements(converting(readText(obj), [&] { return obj.getSpace(); }));
    const auto bytes = checkedMul(length, n);
    if (!bytes || *bytes >= (std::uint64_t(1) << 32))
        throw YOutOfRangeException("String buffer of " + std::to_string(n) + " x " + std::to_string(length) +
                                   " bytes exceeds 4 GiB");
    std::vector<char> buffer(*bytes, 0);
    readFromDataset(obj, buffer.data(), type);
    for (unsigned i = 0; i < n; ++i) {
        const char* s = &buffer[std::size_t(i) * length];
        strings[i].assign(s, strnlen(s, length));
    }
}

// Refuses, before anything is allocated, a value of n elements of size bytes
// each that would take more than maxBytes.
void checkValueBytes(std::uint64_t n, std::uint64_t size, std::uint64_t maxBytes) {
    std::uint64_t bytes = 0;
    if (__builtin_mul_overflow(n, size, &bytes) || bytes > maxBytes)
        throw YOutOfRangeException("HDF5 value of " + std::to_string(n) + " elements of " +
                                   std::to_string(size) + " bytes exceeds the limit of " +
                                   std::to_string(maxBytes) + " bytes");
}

template <class Obj, class Image>
void readImage(const Obj& obj, Image& img, std::uint64_t maxBytes) {
    const char* text = readText(obj);
    const H5::DataType stored = converting(text, [&] { return obj.getDataType(); });
    const H5::DataSpace space = converting(text, [&] { return obj.getSpace(); });
    std::vector<unsigned> shape = getDimensions(space);
    std::reverse(shape.begin(), shape.end());

    if (isVariableString(stored)) {
        // The read holds a pointer and a string per element before the text
        // itself is known.
        checkValueBytes(getNElements(space), sizeof(char*) + sizeof(std::string), maxBytes);
        // Text elements of the longest string's length plus one.
        const std::vector<std::string> text = readVariableStrings(obj, stored);
        std::uint64_t width = 1;
        for (const std::string& s : text) width = std::max<std::uint64_t>(width, s.size() + 1);
        if (width * 8 >= (std::uint64_t(1) << 32))
            throw YOutOfRangeException("String of " + std::to_string(width) +
                                       " bytes exceeds the image limit");
        checkValueBytes(text.size(), width, maxBytes);
        Image result(img.allocator(), datatypes::CHAR, static_cast<std::uint32_t>(width * 8));
        result.resize(shape);
        if (char* p = result.data()) {
            std::memset(p, 0, result.usedBytes());
            for (std::size_t i = 0; i < text.size(); ++i)
                std::memcpy(p + i * width, text[i].data(), text[i].size());
        }
        img = std::move(result);
        return;
    }

    const std::uint64_t bits = std::uint64_t(getDataTypeSize(stored)) * 8;
    if (bits >= (std::uint64_t(1) << 32)) throw YOutOfRangeException("HDF5 element too large");
    const H5::DataType memType = nativeMemType(stored);
    checkValueBytes(getNElements(space), bits / 8, maxBytes);
    // Every element is read (see readFromDataset): the buffer need not be set.
    // The constructor refuses 2^32 bits of pixel data before allocating.
    Image result(shape, image::unfilled, img.allocator(), getHalvrenDataType(stored),
                 static_cast<std::uint32_t>(bits));
    if (!result.empty()) readFromDataset(obj, result.data(), memType);
    img = std::move(result);
}
}  // namespace

void readFromDataset(const H5::DataSet& obj, void* buffer) { readStored(obj, buffer); }
void readFromDataset(const H5::Attribute& obj, void* buffer) { readStored(obj, buffer); }
void writeToDataset(H5::DataSet& obj, const std::string& first) { writeStrings(obj, first); }
void writeToDataset(H5::Attribute& obj, const std::string& first) { writeStrings(obj, first); }
void readFromDataset(const H5::DataSet& obj, std::string& first) { readStrings(obj, first); }
void readFromDataset(const H5::Attribute& obj, std::string& first) { readStrings(obj, first); }
namespace {
constexpr std::uint64_t noLimit = std::numeric_limits<std::uint64_t>::max();
}
void imageFromDataset(const H5::DataSet& obj, image::YHeapImage& img) { readImage(obj, img, noLimit); }
void imageFromDataset(const H5::Attribute& obj, image::YHeapImage& img) { readImage(obj, img, noLimit); }
void imageFromDataset(const H5::DataSet& obj, image::YShmImage& img) { readImage(obj, img, noLimit); }
void imageFromDataset(const H5::Attribute& obj, image::YShmImage& img) { readImage(obj, img, noLimit); }
void imageFromDataset(const H5::DataSet& obj, image::YHeapImage& img, std::uint64_t maxBytes) {
    readImage(obj, img, maxBytes);
}
void imageFromDataset(const H5::Attribute& obj, image::YHeapImage& img, std::uint64_t maxBytes) {
    readImage(obj, img, maxBytes);
}

// ---- listing -------------------------------------------------------------------------

namespace {
// Names come from the link table alone: the objects they lead to are not
// opened while the links are walked.
herr_t collectLinkName(hid_t, const char* name, const H5L_info_t*, void* data) {
    if (name[0] != '.') static_cast<std::vector<std::string>*>(data)->emplace_back(name);
    return 0;
}

herr_t collectAttributeName(hid_t, const char* name, const H5A_info_t*, void* data) {
    static_cast<std::set<std::string>*>(data)->insert(name);
    return 0;
}
}  // namespace

std::set<std::string> yH5List(std::int64_t location, int kind) {
    H5ApiLock lock;
    if (kind != 0 && kind != 1 && kind != -1 && kind != 2)
        throw YRuntimeException("YH5List: invalid type parameter");
    hsize_t index = 0;
    if (kind == 2) {
        std::set<std::string> names;
        if (H5Aiterate2(location, H5_INDEX_NAME, H5_ITER_NATIVE, &index, collectAttributeName, &names) < 0)
            throw YRuntimeException("YHdf5: Cannot list the attributes of an object" + stackNote());
        return names;
    }
    std::vector<std::string> links;
    if (H5Literate(location, H5_INDEX_NAME, H5_ITER_NATIVE, &index, collectLinkName, &links) < 0)
        throw YRuntimeException("YHdf5: Cannot list the links of a group" + stackNote());
    if (kind == -1) return std::set<std::string>(links.begin(), links.end());
    // Only the object's type is asked for. Links that do not resolve (a
    // missing external file) are skipped quietly.
    std::set<std::string> names;
    const H5O_type_t wanted = kind == 0 ? H5O_TYPE_GROUP : H5O_TYPE_DATASET;
    for (const std::string& name : links) {
        H5O_info_t info;
        if (H5Oget_info_by_name2(location, name.c_str(), &info, H5O_INFO_BASIC, H5P_DEFAULT) < 0) continue;
        if (info.type == wanted) names.insert(name);
    }
    return names;
}

// ---- guard -------------------------------------------------------------------------

struct YH5DontPrint::Saved {
    H5E_auto2_t function = nullptr;
    void* clientData = nullptr;
    bool held = false;
};

// Inside an entry of the handles the thread's printing is off already; what
// comes back when its outermost entry ends is the printing kept for the
// caller, and that is what the guard keeps off for its lifetime.
YH5DontPrint::YH5DontPrint() : _saved(new Saved) {
    H5ApiLock lock;
    if (!silenced) return;
    _saved->function = std::exchange(callerPrinting, nullptr);
    _saved->clientData = std::exchange(callerPrintingData, nullptr);
    _saved->held = true;
}

YH5DontPrint::~YH5DontPrint() {
    H5ApiLock lock;
    if (_saved->held && silenced) {
        callerPrinting = _saved->function;
        callerPrintingData = _saved->clientData;
    }
    delete _saved;
}

}  // namespace halvren::hdf5
