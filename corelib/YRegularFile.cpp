/*
 * Turns a path into a read descriptor, accepting regular files only. tryOpenRegularFile opens
 * first and then inspects the descriptor, so the file checked is the file returned;
 * openRegularFile wraps it and throws. A failure sets either error or kind, and
 * YOpenFailure::message picks its wording from that.
 */
#include <halvren/YRegularFile.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <halvren/YException.h>

namespace halvren {

const char* fileKindOf(unsigned mode) noexcept {
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "a file of another kind";
}

std::string YOpenFailure::message(const std::string& path) const {
    if (error != 0) return "Error accessing " + path + ": " + std::strerror(error);
    if (kind[0] == '\0') return "Error accessing " + path;
    return std::string("Not a regular file (") + kind + "): " + path;
}

int tryOpenRegularFile(const std::string& path, YOpenFailure& failure) noexcept {
    failure = YOpenFailure();
    // c_str() ends at the first NUL, so "a\0b" would otherwise open "a".
    if (path.find('\0') != std::string::npos) {
        failure.error = EINVAL;
        return -1;
    }
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        failure.error = errno;
        return -1;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        // Saved before close, which may itself change errno.
        failure.error = errno;
        ::close(fd);
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        failure.kind = fileKindOf(st.st_mode);
        ::close(fd);
        return -1;
    }
    // Only O_NONBLOCK is dropped from the status flags; close-on-exec is a descriptor flag and
    // stays set.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        failure.error = errno;
        ::close(fd);
        return -1;
    }
    return fd;
}

int openRegularFile(const std::string& path) {
    YOpenFailure failure;
    const int fd = tryOpenRegularFile(path, failure);
    if (fd < 0) throw YNoFileAccessException(failure.message(path));
    return fd;
}

}  // namespace halvren
