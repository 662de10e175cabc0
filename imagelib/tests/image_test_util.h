#pragma once
// Small helpers of the imagelib tests: images from pixel lists, pixels back,
// the message of an expected exception, a scratch directory, elapsed time.

#include <unistd.h>

#include <chrono>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include <yimage/YImage.h>

namespace testutil {

// An image of width x height with the given pixels of element type T.
template <class T>
halvren::imglib::YImage imageOf(const std::vector<T>& px, unsigned width, unsigned height) {
    using S = halvren::datatypes::YStorage<T>;
    std::vector<S> stored(px.begin(), px.end());
    halvren::image::YHeapImage store(static_cast<const T*>(nullptr), width, height);
    if (!stored.empty()) std::memcpy(store.data(), stored.data(), stored.size() * sizeof(S));
    return halvren::imglib::YImage(std::move(store));
}
template <class T>
halvren::imglib::YImage row(const std::vector<T>& px) {
    return imageOf(px, static_cast<unsigned>(px.size()), 1);
}

template <class T>
std::vector<T> pixelsOf(const halvren::imglib::YImage& img) {
    using S = halvren::datatypes::YStorage<T>;
    std::vector<S> stored(img.size());
    if (!stored.empty()) std::memcpy(stored.data(), img.cdata(), stored.size() * sizeof(S));
    return std::vector<T>(stored.begin(), stored.end());
}

template <class E>
std::string messageOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const E& e) {
        return e.what();
    }
    return "<no exception>";
}

// The message of what fn throws, or "<no exception>".
template <class Fn>
std::string errorOf(Fn&& fn) {
    try {
        fn();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "<no exception>";
}

// A scratch directory under the system's temporary one, removed with the object.
struct TempDir {
    std::filesystem::path path;
    explicit TempDir(const std::string& prefix = "yimage_test_") {
        path = std::filesystem::temp_directory_path() /
               (prefix + std::to_string(::getpid()) + "_" +
                std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
        std::filesystem::create_directories(path);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
};

inline double secondsSince(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace testutil
