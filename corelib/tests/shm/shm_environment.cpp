// Every shared-memory test process works in a temporary directory of its own
// (lock files land there and are removed with it) and survives a helper that
// has gone away (no SIGPIPE). Objects and directories left behind by earlier
// runs that died are removed first.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "shm_support.h"

namespace fs = std::filesystem;

namespace {

// The process id in "<prefix><pid>_..." or "<prefix><pid>-...", or 0.
pid_t ownerOf(const std::string& name, const std::string& prefix) {
    if (name.compare(0, prefix.size(), prefix) != 0) return 0;
    const std::size_t end = name.find_first_not_of("0123456789", prefix.size());
    if (end == prefix.size() || end == std::string::npos || (name[end] != '_' && name[end] != '-')) return 0;
    return pid_t(std::stol(name.substr(prefix.size(), end - prefix.size())));
}

bool gone(pid_t pid) { return pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH; }

void removeLeftovers(const fs::path& tmp) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/dev/shm", ec)) {
        const std::string name = entry.path().filename().string();
        for (const std::string prefix : {"hvt", "__HALVREN__DATA__hvt", "__HALVREN__MSQ__hvt"}) {
            if (gone(ownerOf(name, prefix))) shmtest::removeObject(name);
        }
    }
    for (const auto& entry : fs::directory_iterator(tmp, ec)) {
        const std::string name = entry.path().filename().string();
        if (gone(ownerOf(name, "halvren-shm-test-"))) fs::remove_all(entry.path(), ec);
    }
}

class ShmEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        ::signal(SIGPIPE, SIG_IGN);
        const fs::path tmp = fs::temp_directory_path();
        removeLeftovers(tmp);
        std::string pattern = (tmp / ("halvren-shm-test-" + std::to_string(::getpid()) + "-XXXXXX")).string();
        if (::mkdtemp(pattern.data()) == nullptr) FAIL() << "mkdtemp failed";
        _dir = pattern;
        ::setenv("TMPDIR", _dir.c_str(), 1);
    }
    void TearDown() override {
        std::error_code ignored;
        if (!_dir.empty()) fs::remove_all(_dir, ignored);
    }

private:
    std::string _dir;
};

const auto* const registered = ::testing::AddGlobalTestEnvironment(new ShmEnvironment);

}  // namespace
