/*
 * Wraps one library attribute object behind an owned pointer and moves values between it and
 * caller memory. Creating and opening go through the owner's H5::H5Object and end in the
 * constructor that copies the library object, so a handle has its own reference. The pointer is
 * null in a default-constructed or moved-from handle, while close() keeps the private object and
 * empties it. Work that reaches HDF5 runs under H5ApiLock, and since the factories call a
 * constructor that takes the lock again, the lock has to stay re-entrant.
 */
#include <halvren/YH5Attribute.h>

#include <utility>

#include "h5private_p.h"

namespace halvren::hdf5 {

class YH5Attribute::YH5AttributePrivate : public Delegator<H5::Attribute> {
public:
    void close() {
        if (!isOpen()) return;
        // The library object is closed explicitly before it is dropped, so that a failure reaches
        // the caller as an error; a destructor could not report it.
        converting("Failed to close h5 attribute", [&] { safeGet().close(); });
        reset();
    }
    // Closes, then holds a library copy of attribute (its own reference).
    void fromRaw(const H5::Attribute& attribute) {
        // The old object goes first, so if the copy below fails the handle is left closed and does
        // not keep its former attribute.
        close();
        hold(converting("Failed to create h5 data object",
                        [&] { return std::make_unique<H5::Attribute>(attribute); }));
    }
};

namespace {
// Turns the dims convention into current and maximum extents: a negative entry starts at 1 and may
// grow without limit. For example {-1, 512} gives current {1, 512} and maximum {H5S_UNLIMITED,
// 512}.
H5::DataSpace creationSpace(const std::vector<int>& dims) {
    if (dims.empty()) return H5::DataSpace(H5S_SCALAR);
    std::vector<hsize_t> current(dims.size()), maximum(dims.size());
    for (std::size_t i = 0; i < dims.size(); ++i) {
        current[i] = dims[i] < 0 ? 1 : hsize_t(dims[i]);
        maximum[i] = dims[i] < 0 ? H5S_UNLIMITED : hsize_t(dims[i]);
    }
    return H5::DataSpace(static_cast<int>(dims.size()), current.data(), maximum.data());
}
}  // namespace

YH5Attribute::YH5Attribute() : _d(nullptr) {}

YH5Attribute::YH5Attribute(void* attribute) : _d(new YH5AttributePrivate) {
    H5ApiLock lock;
    try {
        _d->fromRaw(*static_cast<const H5::Attribute*>(attribute));
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so the private part
        // is freed here.
        delete _d;
        throw;
    }
}

YH5Attribute::YH5Attribute(const YH5Attribute& other) : _d(nullptr) {
    H5ApiLock lock;
    // Copying a closed handle gives a closed handle with a null pointer, not an error.
    if (!other.isOpen()) return;
    _d = new YH5AttributePrivate;
    try {
        _d->fromRaw(held(other._d));
    } catch (...) {
        delete _d;
        throw;
    }
}

YH5Attribute::YH5Attribute(YH5Attribute&& other) noexcept : _d(std::exchange(other._d, nullptr)) {}

// A closed handle has no HDF5 object to release, so it is destroyed without the lock. For an open
// one the delete drops the library reference and must happen while the lock is held.
YH5Attribute::~YH5Attribute() {
    if (!isOpen()) {
        delete _d;
        return;
    }
    H5ApiLock lock;
    delete _d;
}

// The argument is already a copy or a moved handle, so a failing copy leaves this one untouched.
// The previous attribute leaves with the parameter and is released by its destructor.
YH5Attribute& YH5Attribute::operator=(YH5Attribute other) {
    swap(other);
    return *this;
}

void YH5Attribute::swap(YH5Attribute& other) noexcept { std::swap(_d, other._d); }

bool YH5Attribute::isOpen() const noexcept { return _d && _d->isOpen(); }

void YH5Attribute::close() {
    if (!isOpen()) return;
    H5ApiLock lock;
    _d->close();
}

YH5Attribute YH5Attribute::createDataset(void* owner, const std::string& name, const DataType& kind,
                                         unsigned bytes, const std::vector<int>& dims) {
    H5ApiLock lock;
    auto* object = static_cast<H5::H5Object*>(owner);
    const H5::DataType type = h5Type(kind, bytes);
    H5::Attribute attribute = converting("Failed to create attribute object", [&] {
        return object->createAttribute(name, type, creationSpace(dims));
    });
    // The new handle copies the library object. The local one is destroyed afterwards but before
    // the lock, which was declared first, so its release is still covered.
    return YH5Attribute(&attribute);
}

YH5Attribute YH5Attribute::openDataset(void* owner, const std::string& name) {
    H5ApiLock lock;
    auto* object = static_cast<H5::H5Object*>(owner);
    H5::Attribute attribute =
        converting("Failed to open attribute object", [&] { return object->openAttribute(name); });
    return YH5Attribute(&attribute);
}

// Only an address is passed on, without a count, so for an attribute of several elements first
// must be followed by room for the others. T describes the caller's memory, not the type in the
// file.
#define HALVREN_H5_ATTRIBUTE_IO(T)                      \
    void YH5Attribute::read(T& first) const {           \
        H5ApiLock lock;                                 \
        readFromDataset(held(_d), &first, h5Type<T>()); \
    }                                                   \
    void YH5Attribute::write(const T& first) {          \
        H5ApiLock lock;                                 \
        writeToDataset(held(_d), &first, h5Type<T>());  \
    }
HALVREN_H5_ATTRIBUTE_IO(signed char)
HALVREN_H5_ATTRIBUTE_IO(short)
HALVREN_H5_ATTRIBUTE_IO(int)
HALVREN_H5_ATTRIBUTE_IO(long long)
HALVREN_H5_ATTRIBUTE_IO(unsigned char)
HALVREN_H5_ATTRIBUTE_IO(unsigned short)
HALVREN_H5_ATTRIBUTE_IO(unsigned int)
HALVREN_H5_ATTRIBUTE_IO(unsigned long long)
HALVREN_H5_ATTRIBUTE_IO(float)
HALVREN_H5_ATTRIBUTE_IO(double)
#undef HALVREN_H5_ATTRIBUTE_IO

void YH5Attribute::read(std::string& first) const {
    H5ApiLock lock;
    readFromDataset(held(_d), first);
}

void YH5Attribute::write(const std::string& first) {
    H5ApiLock lock;
    writeToDataset(held(_d), first);
}

void YH5Attribute::read(void* buffer) const {
    H5ApiLock lock;
    readFromDataset(held(_d), buffer);
}

// The buffer is taken to hold elements of the stored type in native byte order, so that type has
// to be asked from the attribute before writing.
void YH5Attribute::write(const void* buffer) {
    H5ApiLock lock;
    H5::Attribute& attribute = held(_d);
    const H5::DataType stored =
        converting("Failed to write to h5 attribute", [&] { return attribute.getDataType(); });
    writeToDataset(attribute, buffer, nativeMemType(stored));
}

// Here kind and bytes describe the elements in the buffer, which may differ from the type the
// attribute stores.
void YH5Attribute::write(const void* buffer, DataType kind, unsigned bytes) {
    H5ApiLock lock;
    H5::Attribute& attribute = held(_d);
    writeToDataset(attribute, buffer, h5Type(kind, bytes));
}

void YH5Attribute::read(image::YHeapImage& image) const {
    H5ApiLock lock;
    imageFromDataset(held(_d), image);
}

void YH5Attribute::read(image::YShmImage& image) const {
    H5ApiLock lock;
    imageFromDataset(held(_d), image);
}

void YH5Attribute::read(image::YHeapImage& image, std::uint64_t maxBytes) const {
    H5ApiLock lock;
    imageFromDataset(held(_d), image, maxBytes);
}

std::vector<unsigned> YH5Attribute::dim() const {
    H5ApiLock lock;
    const H5::Attribute& attribute = held(_d);
    return getDimensions(
        converting("Failed to read from h5 attribute", [&] { return attribute.getSpace(); }));
}

unsigned YH5Attribute::numberOfElements() const {
    H5ApiLock lock;
    const H5::Attribute& attribute = held(_d);
    return getNElements(converting("Failed to read from h5 attribute", [&] { return attribute.getSpace(); }));
}

DataType YH5Attribute::dataType() const {
    H5ApiLock lock;
    const H5::Attribute& attribute = held(_d);
    return getH5DataType(
        converting("Failed to read from h5 attribute", [&] { return attribute.getDataType(); }));
}

unsigned YH5Attribute::dataSize() const {
    H5ApiLock lock;
    const H5::Attribute& attribute = held(_d);
    return getDataTypeSize(
        converting("Failed to read from h5 attribute", [&] { return attribute.getDataType(); }));
}

}  // namespace halvren::hdf5
