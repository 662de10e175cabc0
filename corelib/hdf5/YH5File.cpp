#include <halvren/YH5File.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include <halvren/YH5Reread.h>
#include <halvren/YRegularFile.h>

#include "h5private_p.h"

namespace halvren::hdf5 {

class YH5File::YH5FilePrivate : public Delegator<H5::H5File> {
public:
    // Whether this handle opened the file to write. A handle that opened
    // it to read may be given this process's open to write (libhdf5 shares
    // it): its close must leave the file as the writer has it.
    bool writing = false;
};

namespace {

// The descriptor of a file HDF5 reaches through its default (sec2) driver, or -1.
int descriptorOf(hid_t id) {
    const hid_t access = H5Fget_access_plist(id);
    if (access < 0) return -1;
    void* handle = nullptr;
    const bool sec2 = H5Pget_driver(access) == H5FD_SEC2 && H5Fget_vfd_handle(id, access, &handle) >= 0;
    H5Pclose(access);
    return sec2 && handle ? *static_cast<const int*>(handle) : -1;
}

// Made ready before the close of a file's last id. When that close fails,
// HDF5 has freed the file yet keeps its id, and touches it again when it
// closes what is left (at exit at the latest): a crash. And after one failed
// flush its cache cannot flush again. So the close of a writable file must not
// fail for want of room: the room up to the file's end of allocation, where
// every write of the close falls, is reserved first; when it cannot be had,
// the descriptor is pointed at an empty file in memory, the close completes
// there, and the file stays as its last successful writes left it. Returns
// why the file could not be finished, or an empty text.
std::string prepareLastClose(hid_t id) {
    unsigned intent = 0;
    if (H5Fget_intent(id, &intent) < 0 || !(intent & H5F_ACC_RDWR)) return {};
    // Another handle or an open object of the file keeps it open.
    if (H5Iget_ref(id) != 1 || H5Fget_obj_count(id, H5F_OBJ_ALL) != 1) return {};
    hsize_t size = 0;
    const int fd = descriptorOf(id);
    if (fd < 0 || H5Fget_filesize(id, &size) < 0 || size > hsize_t(INT64_MAX)) return {};
    if (::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, off_t(size)) == 0) return {};
    const int error = errno;
    // Without reservations (EOPNOTSUPP, ...) the close is tried as it is.
    if (error != ENOSPC && error != EDQUOT && error != EFBIG) return {};
    const int scratch = ::memfd_create("halvren-unfinished-hdf5", MFD_CLOEXEC);
    if (scratch >= 0) {
        if (::dup3(scratch, fd, O_CLOEXEC) < 0) std::cerr << "YH5File: " << std::strerror(errno) << '\n';
        ::close(scratch);
    }
    return std::strerror(error);
}

// The access of a file opened to read: libhdf5's default but for its file
// locking, which is off. Made once, on the first open under H5ApiLock.
const H5::FileAccPropList& unlockedAccess() {
    static const H5::FileAccPropList* const access = [] {
        auto* made =
            new H5::FileAccPropList;  // kept to the end: libhdf5 may be gone before static destructors
        if (H5Pset_file_locking(made->getId(), false, true) < 0)
            throw YRuntimeException("Failed to make the access of files to read\n" + stackLine());
        return made;
    }();
    return *access;
}

// Why the path cannot be opened with the flags, as an errno value (EISDIR
// for a directory); 0 when the path is not the cause. A file to create may be
// missing: then its directory must let one be made.
int pathError(const std::string& path, unsigned flags) {
    const int fd =
        ::open(path.c_str(), (flags == H5F_ACC_RDONLY ? O_RDONLY : O_RDWR) | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
        struct stat st;
        const int error = ::fstat(fd, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : 0;
        ::close(fd);
        return error;
    }
    if (errno != ENOENT || flags != H5F_ACC_TRUNC) return errno;
    const std::size_t slash = path.rfind('/');
    const std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    return ::access(directory.c_str(), W_OK | X_OK) == 0 ? 0 : errno;
}

}  // namespace

// Whether libhdf5 has the file open in this process already (through the
// id of the file or of any object in it), to write when forWriting: it then
// hands out that open again, and such a writer's lock refuses no reader here.
bool openInThisProcess(const struct stat& st, bool forWriting) {
    const unsigned kinds = H5F_OBJ_ALL;
    const ssize_t count = H5Fget_obj_count(H5F_OBJ_ALL, kinds);
    if (count <= 0) return false;
    std::vector<hid_t> ids(static_cast<std::size_t>(count));
    const ssize_t listed = H5Fget_obj_ids(H5F_OBJ_ALL, kinds, ids.size(), ids.data());
    for (ssize_t i = 0; i < listed; ++i) {
        const H5I_type_t type = H5Iget_type(ids[i]);
        if (type != H5I_FILE && type != H5I_GROUP && type != H5I_DATASET && type != H5I_ATTR) continue;
        const hid_t file = type == H5I_FILE ? ids[i] : H5Iget_file_id(ids[i]);
        if (file < 0) continue;
        struct stat open;
        unsigned intent = 0;
        const int fd = descriptorOf(file);
        const bool same = fd >= 0 && ::fstat(fd, &open) == 0 && open.st_dev == st.st_dev &&
                          open.st_ino == st.st_ino &&
                          (!forWriting || (H5Fget_intent(file, &intent) >= 0 && (intent & H5F_ACC_RDWR)));
        if (file != ids[i]) H5Fclose(file);
        if (same) return true;
    }
    return false;
}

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
    _d->writing = other._d->writing;
    try {
        _d->hold(std::make_unique<H5::H5File>(held(other._d)));
    } catch (const H5::Exception& e) {
        delete _d;
        throwConverted("Failed to create file object", e);
    }
}

YH5File::YH5File(YH5File&& other) noexcept : _d(std::exchange(other._d, nullptr)) {}

YH5File::~YH5File() {
    if (isOpen()) {
        try {
            close();
        } catch (const std::exception& e) {
            std::cerr << "YH5File: " << e.what();
        }
    }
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
    const hid_t id = _d->safeGet().getId();
    // The room reserve() took past the end is given back once the file is
    // closed: a file's size is cut to itself, which frees it.
    unsigned intent = 0;
    const bool lastWritable =
        _d->writing && H5Fget_intent(id, &intent) >= 0 && (intent & H5F_ACC_RDWR) && H5Iget_ref(id) == 1;
    const int descriptor = lastWritable ? descriptorOf(id) : -1;
    const int kept = descriptor >= 0 ? ::fcntl(descriptor, F_DUPFD_CLOEXEC, 0) : -1;
    const std::string unfinished = _d->writing ? prepareLastClose(id) : std::string();
    const bool closed = _d->closeOnce(&H5Fclose) >= 0;
    if (kept >= 0) {
        struct stat st;
        if (closed && unfinished.empty() && ::fstat(kept, &st) == 0 && S_ISREG(st.st_mode))
            (void)::ftruncate(kept, st.st_size);
        ::close(kept);
    }
    if (!closed) throw YRuntimeException("Failed to close file object\nH5Fclose failed\n" + stackLine());
    if (!unfinished.empty())
        throw YRuntimeException("Failed to close file object\nthe file could not be finished: " + unfinished +
                                "\n");
}

void YH5File::flush() {
    H5ApiLock lock;
    if (H5Fflush(held(_d).getId(), H5F_SCOPE_LOCAL) < 0)
        throw YRuntimeException("Failed to flush file object\nH5Fflush failed\n" + stackLine());
}

void YH5File::reserve(std::uint64_t bytes) {
    H5ApiLock lock;
    const hid_t id = held(_d).getId();
    hsize_t size = 0;
    const int fd = descriptorOf(id);
    if (fd < 0 || H5Fget_filesize(id, &size) < 0 || size > hsize_t(INT64_MAX) ||
        bytes > std::uint64_t(INT64_MAX) - size)
        return;
    if (::fallocate(fd, FALLOC_FL_KEEP_SIZE, off_t(size), off_t(bytes)) == 0) return;
    const int error = errno;
    if (error == EOPNOTSUPP || error == ENOSYS) return;
    throw YRuntimeException("No room for " + std::to_string(bytes) +
                            " bytes more in the file: " + std::strerror(error));
}

void YH5File::open(const std::string& path, const std::string& mode) { open(path, mode, true); }

void YH5File::openToRead(const std::string& path) { open(path, "r", false); }

void YH5File::open(const std::string& path, const std::string& mode, bool lookForWriter) {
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
    // libhdf5 opens the file itself and would wait on a FIFO or a device:
    // the path is checked with an open that never waits. What is swapped in
    // between this check and libhdf5's own open is not seen.
    // A reader takes no lock (see the header): a file a writer holds is
    // refused here, as libhdf5 would refuse it.
    struct stat st {};
    bool seen = false;
    if (flags != H5F_ACC_TRUNC) {
        YOpenFailure failure;
        const int fd = tryOpenRegularFile(path, failure);
        if (fd < 0 && (failure.error == 0 || path.find('\0') != std::string::npos))
            throw YNoFileAccessException(failure.message(path));
        seen = fd >= 0 && ::fstat(fd, &st) == 0;
        if (fd >= 0) ::close(fd);
        if (seen && flags == H5F_ACC_RDONLY && lookForWriter && YWriterLocks().holds(path))
            throw YRuntimeException(lockedMessage(path));
    }
    // Checks the library against the release this library was built with.
    H5check_version(H5_VERS_MAJOR, H5_VERS_MINOR, H5_VERS_RELEASE);
    // libhdf5 refuses an open whose locking differs from that of the file's
    // open in this process; such a file is opened as it is open.
    std::unique_ptr<H5::H5File> file;
    try {
        try {
            file = std::make_unique<H5::H5File>(
                path, flags, H5::FileCreatPropList::DEFAULT,
                flags == H5F_ACC_RDONLY ? unlockedAccess() : H5::FileAccPropList::DEFAULT);
        } catch (const H5::Exception&) {
            if (flags != H5F_ACC_RDONLY || !seen) throw;
            // The open's own error stays on the stack for the message.
            const hid_t failed = H5Eget_current_stack();
            const bool here = openInThisProcess(st, false);
            if (failed >= 0) H5Eset_current_stack(failed);  // which closes it
            if (!here) throw;
            H5Eclear2(H5E_DEFAULT);
            file = std::make_unique<H5::H5File>(path, flags);
        }
    } catch (const H5::Exception& e) {
        // HDF5 tells the system's reason only on its error stack.
        const int error = pathError(path, flags);
        throwConverted("Failed to open " + path + (error ? std::string(": ") + std::strerror(error) : ""), e);
    }
    if (!_d) _d = new YH5FilePrivate;
    _d->hold(std::move(file));
    _d->writing = flags != H5F_ACC_RDONLY;
}

bool YH5File::lockedByWriter(const std::string& path) { return YWriterLocks().holds(path); }

std::string YH5File::lockedMessage(const std::string& path) {
    return "Failed to open " + path +
           ": a process that writes it holds it locked (HDF5 file locking; "
           "with HDF5_USE_FILE_LOCKING=FALSE in both it is read while written)";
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
        throw YRuntimeException("YHdf5: Cannot create link" + stackNote());
}

}  // namespace halvren::hdf5
