#include <halvren/YTempDirectory.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <halvren/YException.h>

namespace halvren {

namespace {

std::string withoutTrailingSlashes(std::string dir) {
    while (!dir.empty() && dir.back() == '/') dir.pop_back();
    return dir;
}

void checkPrivateDirectory(const std::string& dir) {
    struct stat st;
    if (::lstat(dir.c_str(), &st) != 0)
        throw YRuntimeException("Cannot use the lock directory " + dir + ": " + std::strerror(errno));
    std::string fault;
    if (S_ISLNK(st.st_mode))
        fault = "is a symbolic link";
    else if (!S_ISDIR(st.st_mode))
        fault = "is not a directory";
    else if (st.st_uid != ::geteuid())
        fault = "belongs to user " + std::to_string(st.st_uid) + ", not to the current user " +
                std::to_string(::geteuid());
    else if (st.st_mode & 077)
        fault = "is open to group or others (mode " + std::to_string((st.st_mode >> 6) & 7) +
                std::to_string((st.st_mode >> 3) & 7) + std::to_string(st.st_mode & 7) + ")";
    if (!fault.empty()) throw YRuntimeException("Refusing the lock directory " + dir + ": it " + fault);
}

}  // namespace

std::string tempDirectory() {
    const char* env = std::getenv("TMPDIR");
    return withoutTrailingSlashes(env && *env ? env : "/tmp");
}

std::string lockDirectory() {
    // A runtime directory that is not this user's private one (inherited
    // through sudo, say) is passed over for the one in the temporary directory.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime) {
        const std::string dir = withoutTrailingSlashes(runtime);
        try {
            checkPrivateDirectory(dir.empty() ? "/" : dir);
            return dir;
        } catch (const YRuntimeException&) {
        }
    }
    const std::string dir = tempDirectory() + "/halvren-" + std::to_string(::geteuid());
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        throw YRuntimeException("Cannot make the lock directory " + dir + ": " + std::strerror(errno));
    checkPrivateDirectory(dir);
    return dir;
}

}  // namespace halvren
