// Every shared-memory test process works in a temporary directory of its own
// (lock files land there and are removed with it) and survives a helper that
// has gone away (no SIGPIPE).
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

namespace {

class ShmEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        ::signal(SIGPIPE, SIG_IGN);
        std::string pattern = (std::filesystem::temp_directory_path() / "halvren-shm-test-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) FAIL() << "mkdtemp failed";
        _dir = pattern;
        ::setenv("TMPDIR", _dir.c_str(), 1);
    }
    void TearDown() override {
        std::error_code ignored;
        if (!_dir.empty()) std::filesystem::remove_all(_dir, ignored);
    }

private:
    std::string _dir;
};

const auto* const registered = ::testing::AddGlobalTestEnvironment(new ShmEnvironment);

}  // namespace
