#include <halvren/YH5File.h>

#include <utility>

#include "h5private_p.h"

namespace halvren::hdf5 {

class YH5File::YH5FilePrivate : public Delegator<H5::H5File> {};

YH5File::YH5File() : _d(nullptr) {}

YH5File::YH5File(const std::string& path, const std::string& mode) : _d(new YH5FilePrivate) {
    try {
        open(path, mode);
    } catch (...) {
        delete _d;
        throw;
    }
}

YH5File::YH5File(const YH5File& other) : _d(nullptr) {
    H5ApiLock lock;
    if (!other.isOpen()) return;
    _d = new YH5FilePrivate;
    try {
        _d->hold(std::make_unique<H5::H5File>(held(other._d)));
    } catch (const H5::Exception& e) {
        delete _d;
        throwConverted("Failed to create file object", e);
    }
}

YH5File::YH5File(YH5File&& other) noexcept : _d(std::exchange(other._d, nullptr)) {}

YH5File::~YH5File() {
    if (!isOpen()) {
        delete _d;
        return;
    }
    H5ApiLock lock;
    delete _d;
}

YH5File& YH5File::operator=(YH5File other) {
    swap(other);
    return *this;
}

void YH5File::swap(YH5File& other) noexcept { std::swap(_d, other._d); }

bool YH5File::isOpen() const noexcept { return _d && _d->isOpen(); }

void YH5File::close() {
    H5ApiLock lock;
    if (!isOpen()) return;
    if (_d->closeOnce(&H5Fclose) < 0)
        throw YRuntimeException("Failed to close file object\nH5Fclose failed\n");
}

void YH5File::open(const std::string& path, const std::string& mode) {
    H5ApiLock lock;
    unsigned flags;
    if (mode == "w")
        flags = H5F_ACC_TRUNC;
    else if (mode == "r")
        flags = H5F_ACC_RDONLY;
    else if (mode == "a")
        flags = H5F_ACC_RDWR;
    else
        throw YRuntimeException("Unknown open mode: " + mode);
    // Checks the library against the release this library was built with.
    H5check_version(H5_VERS_MAJOR, H5_VERS_MINOR, H5_VERS_RELEASE);
    std::unique_ptr<H5::H5File> file =
        converting("Failed to open " + path, [&] { return std::make_unique<H5::H5File>(path, flags); });
    if (!_d) _d = new YH5FilePrivate;
    _d->hold(std::move(file));
}

std::set<std::string> YH5File::groups() const {
    H5ApiLock lock;
    return yH5List(held(_d).getId(), 0);
}

YH5Group YH5File::group(const std::string& path) { return static_cast<const YH5File&>(*this).group(path); }

YH5Group YH5File::group(const std::string& path) const {
    H5ApiLock lock;
    const H5::Group g = converting("Failed to create group object", [&] { return held(_d).openGroup(path); });
    return YH5Group(&g);
}

YH5Group YH5File::addGroup(const std::string& path, bool recursive) {
    H5ApiLock lock;
    H5::H5File& file = held(_d);
    if (!recursive) {
        const H5::Group g =
            converting("Failed to create group object", [&] { return file.createGroup(path); });
        return YH5Group(&g);
    }
    YH5DontPrint quiet;
    std::size_t start = path.find_first_not_of('/');
    if (start == std::string::npos) start = path.size();
    const std::size_t slash = path.find('/', start);
    const std::string head =
        path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    const std::string rest = slash == std::string::npos ? std::string() : path.substr(slash);
    YH5Group g;
    try {
        g = group(head);
    } catch (const YRuntimeException&) {
        g = addGroup(head, false);
    }
    return rest.empty() ? g : g.addGroup(rest, true);
}

YH5Data YH5File::dataset(const std::string& path) { return static_cast<const YH5File&>(*this).dataset(path); }

YH5Data YH5File::dataset(const std::string& path) const {
    H5ApiLock lock;
    H5::Group& location = held(_d);
    return YH5Data::openDataset(&location, path);
}

YH5Data YH5File::addDataset(const std::string& path, const DataType& kind, unsigned bytes,
                            const std::vector<int>& dims, image::YCompression::FILTER filter) {
    H5ApiLock lock;
    H5::Group& location = held(_d);
    return YH5Data::createDataset(&location, path, kind, bytes, dims, filter);
}

void YH5File::createLink(const std::string& target, const std::string& link) {
    H5ApiLock lock;
    H5::H5File& file = held(_d);
    converting("YHdf5: Cannot create link", [&] { file.link(H5L_TYPE_SOFT, target, link); });
}

void YH5File::createExternalLink(const std::string& file, const std::string& object,
                                 const std::string& link) {
    H5ApiLock lock;
    const hid_t id = held(_d).getId();
    if (H5Lcreate_external(file.c_str(), object.c_str(), id, link.c_str(), H5P_DEFAULT, H5P_DEFAULT) < 0)
        throw YRuntimeException("YHdf5: Cannot create link");
}

}  // namespace halvren::hdf5
