#pragma once
// Two users without accounts, for tests that run as root and start processes
// as those users: a shared temporary directory (sticky, open to all) and a
// home for each, removed with everything in them when the object goes.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace shmtest {

class TwoUsers {
public:
    static constexpr uid_t owner = 4000, other = 4001;

    // Makes the directories; false, with nothing made, unless running as root.
    bool make() {
        if (::geteuid() != 0) return false;
        char tmpl[] = "/tmp/hvt_two_users_XXXXXX";
        if (!::mkdtemp(tmpl)) return false;
        base = tmpl;
        tmp = base + "/tmp";
        bool made = ::chmod(base.c_str(), 0755) == 0 && ::mkdir(tmp.c_str(), 0700) == 0 &&
                    ::chmod(tmp.c_str(), 01777) == 0;
        for (uid_t uid : {owner, other})
            made = made && ::mkdir(homeOf(uid).c_str(), 0700) == 0 &&
                   ::chown(homeOf(uid).c_str(), uid, uid) == 0;
        return made;
    }
    ~TwoUsers() {
        std::error_code ignored;
        if (!base.empty()) std::filesystem::remove_all(base, ignored);
    }

    std::string homeOf(uid_t uid) const { return base + "/home" + std::to_string(uid); }
    // The words that run a program as the user, with its home and the shared
    // temporary directory and no runtime or cache directory of the caller.
    std::vector<std::string> runAs(uid_t uid) const {
        const std::string id = std::to_string(uid);
        return {"/usr/bin/setpriv", "--reuid=" + id,
                "--regid=" + id,    "--clear-groups",
                "/usr/bin/env",     "-u",
                "XDG_RUNTIME_DIR",  "-u",
                "XDG_CACHE_HOME",   "HOME=" + homeOf(uid),
                "TMPDIR=" + tmp};
    }

    std::string base, tmp;
};

}  // namespace shmtest
