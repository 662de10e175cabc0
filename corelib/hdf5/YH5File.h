#pragma once
// Value handle on an HDF5 file. Copies are independent handles on the same
// file; the file closes when its last handle goes.

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include <halvren/YCompression.h>
#include <halvren/YExport.h>
#include <halvren/YH5Data.h>
#include <halvren/YH5Group.h>
#include <halvren/YH5Tools.h>

namespace halvren::hdf5 {

class HALVREN_EXPORT YH5File {
public:
    YH5File();
    // Opens path with mode "r" (read only), "a" (read and write) or "w" (new or emptied).
    // A file that cannot be opened throws YRuntimeException "Failed to open
    // <path>", with ": " and the system's reason when the path is the cause
    // (No such file or directory, Permission denied, Is a directory), then
    // HDF5's message on a line of its own. A path to read ("r", "a") that
    // names no regular file throws YNoFileAccessException "Not a regular
    // file (<kind>): <path>" before libhdf5 opens it.
    // A file opened to read ("r") is opened without the shared lock libhdf5
    // would hold on it while it is open (HDF5 file locking), which would
    // refuse a writer opening it meanwhile; a file a writer holds locked
    // (lockedByWriter) is refused as libhdf5 refuses it, with
    // lockedMessage(path). One this process has open already is opened as
    // libhdf5 opened it.
    YH5File(const std::string& path, const std::string& mode);
    YH5File(const YH5File& other);
    // Takes other's object; other is left closed. Allocates and locks nothing.
    YH5File(YH5File&& other) noexcept;
    ~YH5File();
    YH5File& operator=(YH5File other);
    void swap(YH5File& other) noexcept;

    bool isOpen() const noexcept;
    void close();
    // Writes what HDF5 holds of the file to it, so that the file as it stands
    // is complete there (H5Fflush); throws YRuntimeException when that fails.
    void flush();
    // Reserves room for bytes more past the file's end, so that writes up to
    // that much more cannot fail for want of room on the disk; throws
    // YRuntimeException with the system's reason when the file system has not
    // that room. Does nothing for a file HDF5 reaches without a descriptor or
    // on a file system without reservations. What is left unused is given
    // back when the file's last handle closes it.
    void reserve(std::uint64_t bytes);
    void open(const std::string& path, const std::string& mode);
    // Opens path as open(path, "r") does, without looking for a writer's
    // lock first: for a reader that tells a writer at work by what the file
    // does while it is read (YH5Reread), and so looks up the machine's
    // table of locks only when a read fails or meets a change.
    void openToRead(const std::string& path);

    // Whether a writer has the file open: with HDF5 file locking on (its
    // default) libhdf5 holds an exclusive lock (flock) on a file it writes
    // for as long as the file is open. Told from the kernel's table of locks
    // (and, where locks are kept by a server, NFS, by asking it), without
    // taking a lock, so that the writer is never refused for it; a lock of
    // part of the file is no writer's (see YWriterLocks, one look each
    // call). False when file locking is off in this process
    // (HDF5_USE_FILE_LOCKING=FALSE or 0), for a file this process has open
    // to write (libhdf5 shares that open with its readers here) and when the
    // path names no regular file.
    static bool lockedByWriter(const std::string& path);
    // "Failed to open <path>: a process that writes it holds it locked (HDF5
    // file locking; with HDF5_USE_FILE_LOCKING=FALSE in both it is read
    // while written)"
    static std::string lockedMessage(const std::string& path);

    // Names of the groups under the root group.
    std::set<std::string> groups() const;
    YH5Group group(const std::string& path);
    YH5Group group(const std::string& path) const;
    // Creates a group; with recursive true, opens or creates every level.
    YH5Group addGroup(const std::string& path, bool recursive = false);
    YH5Data dataset(const std::string& path);
    YH5Data dataset(const std::string& path) const;
    YH5Data addDataset(const std::string& path, const DataType& kind, unsigned bytes,
                       const std::vector<int>& dims,
                       image::YCompression::FILTER filter = image::YCompression::NONE);
    // A soft link named link to the path target.
    void createLink(const std::string& target, const std::string& link);
    // A link named link to the object path object in the file file.
    void createExternalLink(const std::string& file, const std::string& object, const std::string& link);

    class YH5FilePrivate;

private:
    void open(const std::string& path, const std::string& mode, bool lookForWriter);
    YH5FilePrivate* _d;
};

}  // namespace halvren::hdf5
