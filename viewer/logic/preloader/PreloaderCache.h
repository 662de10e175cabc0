#pragma once
// The preloader's read-ahead buffer: images by (path, index), with the count
// of the pixel bytes they hold.

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <tuple>

#include <yimage/YImage.h>

namespace ostrel {

// A request's key: the path text exactly as the request carried it, and the
// image's index in the series that the path opens. Ordered as a tuple.
using PreloaderKey = std::tuple<std::string, std::uint32_t>;

class PreloaderCache {
public:
    PreloaderCache() = default;
    ~PreloaderCache() = default;
    PreloaderCache(const PreloaderCache&) = delete;
    PreloaderCache& operator=(const PreloaderCache&) = delete;

    // Stores the image under the key and counts its pixel bytes. Called by
    // the filling thread, for absent keys only.
    void add(const PreloaderKey& key, const halvren::imglib::YImage& image);
    // Whether the key is held. Unlocked: only the filling thread calls it,
    // and only that thread changes the map.
    bool count(const PreloaderKey& key) const;
    // A copy of the image under the key (its pixels shared); an absent key
    // throws YOutOfRangeException "Cache fault".
    halvren::imglib::YImage operator[](const PreloaderKey& key) const;
    // Keeps only the entries of the key's path with a larger index.
    void eraseIfLessEqual(const PreloaderKey& key);
    // The pixel bytes held (size() x dataSize() of every image).
    std::uint64_t fill() const;

private:
    static std::uint64_t _bytesOf(const halvren::imglib::YImage& image);

    std::map<PreloaderKey, halvren::imglib::YImage> _images;
    mutable std::mutex _mutex;
    // 64 bits: the limit of the filling thread may be passed by one image,
    // and one image alone may hold more than 4 GiB.
    std::atomic<std::uint64_t> _fill{0};
};

}  // namespace ostrel
