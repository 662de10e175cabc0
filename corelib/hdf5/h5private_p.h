#pragma once
// Internal to the HDF5 handles: the holder of a library object, type mapping,
// whole-object transfers, the conversion of library exceptions, and the lock
// around every call into HDF5. hid_t and the H5 classes never leave the
// wrapper units.

#include <H5Cpp.h>
#include <hdf5.h>

#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include <halvren/YBasicImage.h>
#include <halvren/YDataTypes.h>
#include <halvren/YException.h>
#include <halvren/YH5Tools.h>
#include <halvren/YShmImage.h>

namespace halvren::hdf5 {

// Held by every public entry of the handles around its calls into HDF5: one
// process-wide recursive mutex, whatever the build of the C library says.
// Inside the thread's outermost entry libhdf5 prints nothing: its error
// stack's text goes into our exceptions.
// The C++ and high-level interfaces are not thread-safe in any build, and a
// thread-safe C library still lets two threads interleave the steps of one
// of our operations. Filter callbacks run inside a call that holds it and
// never take it themselves.
class HALVREN_EXPORT H5ApiLock {
public:
    H5ApiLock();
    ~H5ApiLock();
    H5ApiLock(const H5ApiLock&) = delete;
    H5ApiLock& operator=(const H5ApiLock&) = delete;
};

// The library object of a handle's private part d, which may be null (a
// default-constructed or moved-from handle): throws when nothing is open.
template <class D>
auto& held(D* d) {
    if (!d) throw YOutOfRangeException("Delegator not open");
    return d->safeGet();
}

// Holds one library object, or nothing.
template <class T>
class Delegator {
public:
    bool isOpen() const noexcept { return static_cast<bool>(_object); }
    T& safeGet() const {
        if (!_object) throw YOutOfRangeException("Delegator not open");
        return *_object;
    }
    void hold(std::unique_ptr<T> object) noexcept { _object = std::move(object); }
    void reset() noexcept { _object.reset(); }
    // Closes the held id exactly once with closeFn and holds nothing after,
    // whatever the outcome; returns closeFn's result. A failed close may have
    // released the object in the library already, and the library object
    // would close its id once more in its destructor: so this handle's
    // reference is taken over first and the library object dropped.
    herr_t closeOnce(herr_t (*closeFn)(hid_t)) noexcept {
        if (!_object) return 0;
        const hid_t id = _object->getId();
        const bool taken = H5Iinc_ref(id) >= 0;
        _object.reset();
        return taken ? closeFn(id) : herr_t(-1);
    }

private:
    std::unique_ptr<T> _object;
};

// What the thread's error stack holds now: the description of each frame,
// from the call of ours down to where libhdf5 found the fault, joined by
// ": " ("unable to open dataset: ...: object 'x' doesn't exist"); empty
// when it holds none. The thread's outermost entry empties the stack when
// it ends.
HALVREN_EXPORT std::string errorStackText();
// The same as a line of a message: with a line feed, or empty.
inline std::string stackLine() {
    const std::string text = errorStackText();
    return text.empty() ? text : text + "\n";
}
// The same at the end of a message of one line: " (...)", or empty.
inline std::string stackNote() {
    const std::string text = errorStackText();
    return text.empty() ? text : " (" + text + ")";
}

// The rule for library exceptions: fixed text, line feed, the library's
// detail message, line feed, and what the error stack says with a line feed
// (errorStackText(); nothing when it is empty).
[[noreturn]] HALVREN_EXPORT void throwConverted(const std::string& text, const H5::Exception& e);

// Runs f; a library exception becomes YRuntimeException with text.
template <class F>
auto converting(const std::string& text, F&& f) -> decltype(f()) {
    try {
        return f();
    } catch (const H5::Exception& e) {
        throwConverted(text, e);
    }
}

// Native type of each element type (no form for bool and char).
template <class T>
H5::DataType h5Type();
template <>
HALVREN_EXPORT H5::DataType h5Type<signed char>();
template <>
HALVREN_EXPORT H5::DataType h5Type<short>();
template <>
HALVREN_EXPORT H5::DataType h5Type<int>();
template <>
HALVREN_EXPORT H5::DataType h5Type<long long>();
template <>
HALVREN_EXPORT H5::DataType h5Type<unsigned char>();
template <>
HALVREN_EXPORT H5::DataType h5Type<unsigned short>();
template <>
HALVREN_EXPORT H5::DataType h5Type<unsigned int>();
template <>
HALVREN_EXPORT H5::DataType h5Type<unsigned long long>();
template <>
HALVREN_EXPORT H5::DataType h5Type<float>();
template <>
HALVREN_EXPORT H5::DataType h5Type<double>();

// Native type of a kind and size; fixed-length string of that size.
HALVREN_EXPORT H5::DataType h5Type(DataType kind, unsigned bytes);
HALVREN_EXPORT DataType getH5DataType(const H5::DataType& type);
HALVREN_EXPORT datatypes::Type getHalvrenDataType(const H5::DataType& type);
HALVREN_EXPORT unsigned getDataTypeSize(const H5::DataType& type);
HALVREN_EXPORT bool isVariableString(const H5::DataType& type);
// The memory type in which a stored type is read unchanged but in native byte
// order. Variable-length strings are refused here (they are read as text).
HALVREN_EXPORT H5::DataType nativeMemType(const H5::DataType& stored);

// Extents, slowest first; an extent of 2^32 or more is refused.
HALVREN_EXPORT std::vector<unsigned> getDimensions(const H5::DataSpace& space);
// Number of elements; 1 for a scalar space; 2^32 or more is refused.
HALVREN_EXPORT unsigned getNElements(const H5::DataSpace& space);

// Whether a read of the data set may leave the elements of storage never
// written as they were in the caller's buffer: HDF5 skips them when the fill
// time is never or no fill value is defined.
HALVREN_EXPORT bool mayLeaveElementsUnset(const H5::DataSet& obj);

// Whole-object transfers in a given memory type. A data set read sets every
// element of the buffer: storage never written reads as its fill value, or
// as zero bytes where the data set has none.
HALVREN_EXPORT void readFromDataset(const H5::DataSet& obj, void* buffer, const H5::DataType& memType);
HALVREN_EXPORT void readFromDataset(const H5::Attribute& obj, void* buffer, const H5::DataType& memType);
HALVREN_EXPORT void writeToDataset(H5::DataSet& obj, const void* buffer, const H5::DataType& memType);
HALVREN_EXPORT void writeToDataset(H5::Attribute& obj, const void* buffer, const H5::DataType& memType);
// In the stored type (native byte order).
HALVREN_EXPORT void readFromDataset(const H5::DataSet& obj, void* buffer);
HALVREN_EXPORT void readFromDataset(const H5::Attribute& obj, void* buffer);

// n strings, n the number of elements; first is the first of n consecutive strings.
HALVREN_EXPORT void writeToDataset(H5::DataSet& obj, const std::string& first);
HALVREN_EXPORT void writeToDataset(H5::Attribute& obj, const std::string& first);
HALVREN_EXPORT void readFromDataset(const H5::DataSet& obj, std::string& first);
HALVREN_EXPORT void readFromDataset(const H5::Attribute& obj, std::string& first);

// Replaces the image with the whole object: pixel type from the stored type,
// shape = extents reversed, pixels in native byte order.
HALVREN_EXPORT void imageFromDataset(const H5::DataSet& obj, image::YHeapImage& img);
HALVREN_EXPORT void imageFromDataset(const H5::Attribute& obj, image::YHeapImage& img);
HALVREN_EXPORT void imageFromDataset(const H5::DataSet& obj, image::YShmImage& img);
HALVREN_EXPORT void imageFromDataset(const H5::Attribute& obj, image::YShmImage& img);
// The same, refusing with YOutOfRangeException before allocating a value that
// would take more than maxBytes.
HALVREN_EXPORT void imageFromDataset(const H5::DataSet& obj, image::YHeapImage& img, std::uint64_t maxBytes);
HALVREN_EXPORT void imageFromDataset(const H5::Attribute& obj, image::YHeapImage& img,
                                     std::uint64_t maxBytes);

// Once per process: the LZ4 and bitshuffle filters (see YH5Data.cpp).
int registerFilter();

// Whether libhdf5 has the file st tells open in this process already
// (through the id of the file or of any object in it), to write when
// forWriting: it then hands out that open again, and such a writer's lock
// refuses no reader here. Called under H5ApiLock.
bool openInThisProcess(const struct stat& st, bool forWriting);

}  // namespace halvren::hdf5
