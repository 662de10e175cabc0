/*
 * Wraps one H5::Group from the HDF5 C++ library in a value handle and uses it to list, open,
 * create and remove what lies under that group. A null _d and a _d that holds nothing both count
 * as closed. Methods that reach libhdf5 take H5ApiLock first and keep it until they return;
 * addGroup() calls group() and itself with the lock held, so the lock has to be recursive. Handles
 * on subgroups are built from a local H5::Group that the new handle copies, while datasets and
 * attributes are made by YH5Data and YH5Attribute from a pointer to the held group.
 */
#include <halvren/YH5Group.h>

#include <exception>
#include <utility>
#include <vector>

#include "h5private_p.h"

namespace halvren::hdf5 {

class YH5Group::YH5GroupPrivate : public Delegator<H5::Group> {};

YH5Group::YH5Group() : _d(nullptr) {}

YH5Group::YH5Group(const void* group) : _d(new YH5GroupPrivate) {
    H5ApiLock lock;
    try {
        _d->hold(std::make_unique<H5::Group>(*static_cast<const H5::Group*>(group)));
    } catch (const H5::Exception& e) {
        // A constructor that throws never has its destructor run, so _d must be freed here before
        // the converted exception leaves.
        delete _d;
        throwConverted("Failed to create file object", e);
    }
}

// Copying a closed handle gives a closed handle with a null _d and does not throw.
YH5Group::YH5Group(const YH5Group& other) : _d(nullptr) {
    H5ApiLock lock;
    if (!other.isOpen()) return;
    _d = new YH5GroupPrivate;
    try {
        _d->hold(std::make_unique<H5::Group>(held(other._d)));
    } catch (const H5::Exception& e) {
        delete _d;
        throwConverted("Failed to create file object", e);
    }
}

YH5Group::YH5Group(YH5Group&& other) noexcept : _d(std::exchange(other._d, nullptr)) {}

YH5Group::~YH5Group() {
    // Closed and moved-from handles go without the lock, as no library object is left to release.
    // Otherwise the lock must span the delete, because destroying the H5::Group calls into
    // libhdf5.
    if (!isOpen()) {
        delete _d;
        return;
    }
    H5ApiLock lock;
    delete _d;
}

// The parameter is already a finished copy or a moved object, so a copy that throws leaves this
// handle untouched. The group held before goes when the parameter is destroyed.
YH5Group& YH5Group::operator=(YH5Group other) {
    swap(other);
    return *this;
}

void YH5Group::swap(YH5Group& other) noexcept { std::swap(_d, other._d); }

bool YH5Group::isOpen() const noexcept { return _d && _d->isOpen(); }

void YH5Group::close() {
    H5ApiLock lock;
    if (!isOpen()) return;
    // An exception here skips reset(), so the handle still counts as open. After a successful
    // close a second call returns at the check above.
    converting("Failed to close group object", [&] { held(_d).close(); });
    _d->reset();
}

std::set<std::string> YH5Group::groups() const {
    H5ApiLock lock;
    // The number selects what is listed: 0 groups, 1 datasets, 2 attributes, -1 links of whatever
    // kind.
    return yH5List(held(_d).getId(), 0);
}
std::set<std::string> YH5Group::datasets() const {
    H5ApiLock lock;
    return yH5List(held(_d).getId(), 1);
}
std::set<std::string> YH5Group::links() const {
    H5ApiLock lock;
    return yH5List(held(_d).getId(), -1);
}
std::set<std::string> YH5Group::attributes() const {
    H5ApiLock lock;
    return yH5List(held(_d).getId(), 2);
}

std::pair<std::uint64_t, std::uint64_t> YH5Group::objectAddress() const {
    H5ApiLock lock;
    H5O_info_t info;
    // H5O_INFO_BASIC fills in only the basic fields, fileno and addr among them; the rest of info
    // must not be read.
    if (H5Oget_info2(held(_d).getId(), &info, H5O_INFO_BASIC) < 0)
        throw YRuntimeException("Failed to get the address of a group object");
    return {static_cast<std::uint64_t>(info.fileno), static_cast<std::uint64_t>(info.addr)};
}

bool YH5Group::linkIsValid(const std::string& name) const {
    H5ApiLock lock;
    const hid_t id = held(_d).getId();
    // A name that is no link of the group counts as not valid.
    return H5Oexists_by_name(id, name.c_str(), H5P_DEFAULT) > 0;
}

namespace {

using Target = std::optional<std::pair<std::string, std::string>>;

// What the external link name of the group names, its value being size
// bytes: flags, then the file name and the object path, each ended by a
// NUL; below 64 KiB for any link HDF5 writes, refused beyond 1 MiB.
Target externalValue(hid_t group, const char* name, std::size_t size) {
    // A size of 0 has to be refused before value.back() is used, and the upper limit bounds the
    // allocation, since the size comes from the file.
    if (size == 0 || size > (std::size_t(1) << 20)) return std::nullopt;
    std::vector<char> value(size);
    if (H5Lget_val(group, name, value.data(), value.size(), H5P_DEFAULT) < 0) return std::nullopt;
    value.back() = '\0';
    const char* file = nullptr;
    const char* object = nullptr;
    unsigned flags = 0;
    if (H5Lunpack_elink_val(value.data(), value.size(), &flags, &file, &object) < 0 || !file || !object)
        return std::nullopt;
    // file and object point into value, which is gone after the return, so both are copied into
    // strings.
    return std::make_pair(std::string(file), std::string(object));
}

struct Targets {
    std::map<std::string, Target> links;
    std::exception_ptr failed;  // thrown inside the walk, kept out of libhdf5
};

herr_t collectTarget(hid_t group, const char* name, const H5L_info_t* info, void* data) {
    auto& targets = *static_cast<Targets*>(data);
    if (name[0] == '.') return 0;  // as links() lists them
    try {
        // The type is tested first because info->u is a union: for a hard link it holds no value
        // size. Other kinds of link still get an entry, with nullopt.
        targets.links.emplace(name, info->type == H5L_TYPE_EXTERNAL
                                        ? externalValue(group, name, info->u.val_size)
                                        : std::nullopt);
        return 0;
    } catch (...) {
        targets.failed = std::current_exception();
        // A negative result ends the walk. The exception waits in failed, since it must not unwind
        // through the C frames of H5Literate.
        return -1;
    }
}

}  // namespace

std::optional<std::pair<std::string, std::string>> YH5Group::externalLink(const std::string& name) const {
    H5ApiLock lock;
    const hid_t id = held(_d).getId();
    YH5DontPrint quiet;
    H5L_info_t info;
    if (H5Lget_info(id, name.c_str(), &info, H5P_DEFAULT) < 0 || info.type != H5L_TYPE_EXTERNAL)
        return std::nullopt;
    return externalValue(id, name.c_str(), info.u.val_size);
}

std::map<std::string, std::optional<std::pair<std::string, std::string>>> YH5Group::linkTargets() const {
    H5ApiLock lock;
    const hid_t id = held(_d).getId();
    YH5DontPrint quiet;
    Targets targets;
    hsize_t index = 0;
    // Native order is enough, as the map sorts the names itself.
    const herr_t walked = H5Literate(id, H5_INDEX_NAME, H5_ITER_NATIVE, &index, collectTarget, &targets);
    // This comes before the test of walked, which is negative too in this case, so that the caller
    // gets the first exception and not the general message.
    if (targets.failed) std::rethrow_exception(targets.failed);
    if (walked < 0) throw YRuntimeException("YHdf5: Cannot list the links of a group" + stackNote());
    // links is a member of a local, which a plain return would copy.
    return std::move(targets.links);
}

// The cast selects the const overload; without it the method would call itself without end.
YH5Group YH5Group::group(const std::string& name) { return static_cast<const YH5Group&>(*this).group(name); }

YH5Group YH5Group::group(const std::string& name) const {
    H5ApiLock lock;
    const H5::Group g = converting("Failed to open group object", [&] { return held(_d).openGroup(name); });
    return YH5Group(&g);
}

YH5Group YH5Group::addGroup(const std::string& path, bool recursive) {
    H5ApiLock lock;
    H5::Group& self = held(_d);
    if (!recursive) {
        const H5::Group g =
            converting("Failed to create group object", [&] { return self.createGroup(path); });
        return YH5Group(&g);
    }
    // The walk starts at this group and skips empty components. For "a//b", pos goes 0, 2, 3, 5:
    // "a" is opened or created, the empty piece at 2 is passed over, then "b" follows. An empty
    // path returns a handle on this group.
    YH5Group g(*this);
    std::size_t pos = 0;
    while (pos < path.size()) {
        const std::size_t slash = path.find('/', pos);
        const std::size_t end = slash == std::string::npos ? path.size() : slash;
        if (end > pos) {
            const std::string component = path.substr(pos, end - pos);
            try {
                // When group() throws, g has not been assigned and is still the parent, so the
                // component is created in the right place. Levels created before a later failure
                // stay in the file.
                g = g.group(component);
            } catch (const YRuntimeException&) {
                g = g.addGroup(component, false);
            }
        }
        pos = end + 1;
    }
    return g;
}

YH5Data YH5Group::dataset(const std::string& path) {
    return static_cast<const YH5Group&>(*this).dataset(path);
}

YH5Data YH5Group::dataset(const std::string& path) const {
    H5ApiLock lock;
    H5::Group& location = held(_d);
    return YH5Data::openDataset(&location, path);
}

YH5Data YH5Group::addDataset(const std::string& path, const DataType& kind, unsigned bytes,
                             const std::vector<int>& dims, image::YCompression::FILTER filter) {
    H5ApiLock lock;
    H5::Group& location = held(_d);
    return YH5Data::createDataset(&location, path, kind, bytes, dims, filter);
}

YH5Attribute YH5Group::attribute(const std::string& name) {
    return static_cast<const YH5Group&>(*this).attribute(name);
}

YH5Attribute YH5Group::attribute(const std::string& name) const {
    H5ApiLock lock;
    // Binding to the base makes &owner a pointer to H5::H5Object, where dataset() passes one to
    // H5::Group.
    H5::H5Object& owner = held(_d);
    return YH5Attribute::openDataset(&owner, name);
}

YH5Attribute YH5Group::addAttribute(const std::string& name, const DataType& kind, unsigned bytes,
                                    const std::vector<int>& dims) {
    H5ApiLock lock;
    H5::H5Object& owner = held(_d);
    return YH5Attribute::createDataset(&owner, name, kind, bytes, dims);
}

void YH5Group::removeAttribute(const std::string& name) {
    H5ApiLock lock;
    H5::Group& self = held(_d);
    // Removing an attribute that does not exist is an error, not a silent success.
    converting("Failed to remove attribute " + name, [&] { self.removeAttr(name); });
}

}  // namespace halvren::hdf5
