#include <halvren/YTempDirectory.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <halvren/YException.h>

namespace halvren {

namespace {

std::string withoutTrailingSlashes(std::string dir) {
    while (!dir.empty() && dir.back() == '/') dir.pop_back();
    return dir;
}

std::string modeText(mode_t mode) {
    return std::to_string((mode >> 6) & 7) + std::to_string((mode >> 3) & 7) + std::to_string(mode & 7);
}

// Why dir is not this user's private directory, or an empty text.
std::string refusal(const std::string& dir) {
    struct stat st;
    if (::lstat(dir.c_str(), &st) != 0)
        return "Cannot use the lock directory " + dir + ": " + std::strerror(errno);
    std::string fault;
    if (S_ISLNK(st.st_mode))
        fault = "is a symbolic link";
    else if (!S_ISDIR(st.st_mode))
        fault = "is not a directory";
    else if (st.st_uid != ::geteuid())
        fault = "belongs to user " + std::to_string(st.st_uid) + ", not to the current user " +
                std::to_string(::geteuid());
    else if (st.st_mode & 077)
        fault = "is open to group or others (mode " + modeText(st.st_mode) + ")";
    return fault.empty() ? fault : "Refusing the lock directory " + dir + ": it " + fault;
}

// Makes dir (0700) when missing; why it cannot serve, or an empty text.
std::string madePrivate(const std::string& dir) {
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return "Cannot make the lock directory " + dir + ": " + std::strerror(errno);
    return refusal(dir);
}

// The user's cache directory: $XDG_CACHE_HOME when absolute, else ".cache"
// in $HOME or, without it, in the home of the user's account.
std::string cacheDirectory() {
    const char* cache = std::getenv("XDG_CACHE_HOME");
    if (cache && cache[0] == '/') return withoutTrailingSlashes(cache);
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') return withoutTrailingSlashes(home) + "/.cache";
    std::vector<char> buffer(16384);
    struct passwd entry;
    struct passwd* found = nullptr;
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_dir && found->pw_dir[0] == '/')
        return withoutTrailingSlashes(found->pw_dir) + "/.cache";
    return {};
}

// The lock directory under the user's cache directory, which no other user
// can make: "halvren-<host>", as a home shared by several machines must not
// share the locks of one machine's objects. Empty when there is no cache
// directory.
std::string homeLockDirectory() {
    const std::string cache = cacheDirectory();
    if (cache.empty()) return {};
    char host[HOST_NAME_MAX + 1] = {};
    if (::gethostname(host, sizeof host - 1) != 0 || !host[0] || std::strchr(host, '/'))
        std::strcpy(host, "localhost");
    return cache + "/halvren-" + host;
}

// Makes the cache directory when missing (0700, as the user's own would be)
// and refuses one that another user could change.
std::string cacheRefusal(const std::string& cache) {
    if (::mkdir(cache.c_str(), 0700) != 0 && errno != EEXIST)
        return "Cannot make the cache directory " + cache + ": " + std::strerror(errno);
    struct stat st;
    if (::stat(cache.c_str(), &st) != 0)
        return "Cannot use the cache directory " + cache + ": " + std::strerror(errno);
    if (!S_ISDIR(st.st_mode)) return "Refusing the cache directory " + cache + ": it is not a directory";
    if (st.st_uid != ::geteuid())
        return "Refusing the cache directory " + cache + ": it belongs to user " + std::to_string(st.st_uid) +
               ", not to the current user " + std::to_string(::geteuid());
    if (st.st_mode & 022)
        return "Refusing the cache directory " + cache + ": it is writable by group or others (mode " +
               modeText(st.st_mode) + ")";
    return {};
}

}  // namespace

std::string tempDirectory() {
    const char* env = std::getenv("TMPDIR");
    return withoutTrailingSlashes(env && *env ? env : "/tmp");
}

std::string lockDirectory() {
    std::vector<std::string> refusals;
    // A runtime directory that is not this user's private one (inherited
    // through sudo, say) is passed over.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime) {
        std::string dir = withoutTrailingSlashes(runtime);
        if (dir.empty()) dir = "/";
        std::string why = refusal(dir);
        if (why.empty()) return dir;
        refusals.push_back(std::move(why));
    }
    // The directory in the shared temporary directory has a name any user can
    // take first; then the one under the home serves instead. Once that one
    // exists, every later process of the user goes there too, so that the
    // processes of a user still meet when the name in the temporary
    // directory is freed again.
    const std::string home = homeLockDirectory();
    struct stat st;
    const bool homeExists = !home.empty() && ::lstat(home.c_str(), &st) == 0;
    if (homeExists) {
        std::string why = refusal(home);
        if (why.empty()) return home;
        refusals.push_back(std::move(why));
    }
    const std::string temp = tempDirectory() + "/halvren-" + std::to_string(::geteuid());
    std::string why = madePrivate(temp);
    if (why.empty()) return temp;
    refusals.push_back(std::move(why));
    if (home.empty()) {
        refusals.push_back("No home or cache directory for user " + std::to_string(::geteuid()));
    } else if (!homeExists) {
        why = cacheRefusal(home.substr(0, home.rfind('/')));
        if (why.empty()) why = madePrivate(home);
        if (why.empty()) return home;
        refusals.push_back(std::move(why));
    }
    std::string text = "No private directory for the lock files of shared resources";
    for (const std::string& r : refusals) text += "; " + r;
    throw YRuntimeException(text);
}

}  // namespace halvren
