#pragma once
// A private directory for one test program's run, removed at the end: the
// lock files of shared-memory channels (through XDG_RUNTIME_DIR, inherited by
// the processes the tests start) and the files the tests write.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

class PrivateRunDirectory : public ::testing::Environment {
public:
    // The directory is /tmp/<name>_XXXXXX, its run/ subfolder the runtime one.
    explicit PrivateRunDirectory(std::string name) : _name(std::move(name)) {}

    inline static std::filesystem::path root;

    void SetUp() override {
        std::string pattern = "/tmp/" + _name + "_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root = pattern;
        std::filesystem::create_directory(root / "run");
        std::filesystem::permissions(root / "run", std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::replace);
        ::setenv("XDG_RUNTIME_DIR", (root / "run").c_str(), 1);
    }

    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }

private:
    std::string _name;
};
