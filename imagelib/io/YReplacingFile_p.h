#pragma once
// A whole file written beside its target and put in the target's place only
// when it is complete: the writers of image files and the detector downloads
// use it, so that a failure (a full disk, a broken transfer) leaves the old
// file as it was and nothing partial behind.
//
// The temporary file is created exclusively (O_EXCL | O_NOFOLLOW) under a
// fresh random name in the target's directory, "<target>.XXXXXX.tmp", so a
// link planted there is never followed. It is created with mode 0666 less the
// umask, as a plain open would create the target; when it replaces an
// existing regular file it takes that file's permission bits (and, where the
// process may, its owner and group). An existing regular file the process may
// not write (by the kernel's access check for its effective ids) is refused
// and left as it is, as a plain open for writing would refuse it.

#include <string>

namespace halvren::imglib::detail {

class YReplacingFile {
public:
    enum Links {
        // The name itself is replaced: a link there is replaced, not followed
        // (downloads).
        ReplaceName,
        // As a plain open would: a link to a regular file has that file
        // replaced, so the link shows the new content; an existing target that
        // is no regular file (a device, a pipe) is written in place (writers
        // that stream).
        FollowLinks,
        // As FollowLinks, but an existing target that is no regular file is
        // refused at once, never opened (writers that seek, HDF5): error() is
        // ESPIPE and notRegular() says what the target is.
        FollowLinksToFiles
    };

    // Creates the temporary file (or opens the target, see FollowLinks);
    // error() tells whether that failed.
    explicit YReplacingFile(const std::string& target, Links links = ReplaceName);
    // Removes the temporary file unless it replaced the target.
    ~YReplacingFile();
    YReplacingFile(const YReplacingFile&) = delete;
    YReplacingFile& operator=(const YReplacingFile&) = delete;

    // 0 when the file is open, else the errno of the failed creation.
    int error() const noexcept { return _error; }
    // The descriptor to write to; -1 after finish() or a failure.
    int fd() const noexcept { return _fd; }
    // The file being written: the temporary file, or the target when it is
    // written in place.
    const std::string& name() const noexcept { return _name; }
    const std::string& target() const noexcept { return _target; }
    // What a target refused by FollowLinksToFiles is ("a FIFO", "a character
    // device", ...), else null.
    const char* notRegular() const noexcept { return _notRegular; }

    // Flushes the data to the disk (fsync), gives the file its mode and
    // closes it. 0, or the errno of the failed step; the temporary file is
    // then removed.
    int finish() noexcept;
    // Renames the finished file over the target. 0, or the errno of the
    // failed rename; the temporary file is then removed.
    int replace() noexcept;
    // Closes and removes the temporary file; the target stays as it was.
    void discard() noexcept;

private:
    std::string _target, _name;
    int _fd = -1;
    int _error = 0;
    const char* _notRegular = nullptr;
    bool _inPlace = false;
    bool _keepMode = false;
    unsigned _mode = 0;
    unsigned _uid = 0, _gid = 0;
    bool _pending = false;  // a temporary file exists that is ours to remove
};

}  // namespace halvren::imglib::detail
