/*
 * Holds images in an ordered map together with a running total of their pixel bytes. Changes to
 * the map and the total are made under one mutex, while the total is atomic so that fill can read
 * it without locking.
 */
#include "preloader/PreloaderCache.h"

#include <halvren/YCheckedSize.h>
#include <halvren/YException.h>

using halvren::imglib::YImage;

namespace ostrel {

std::uint64_t PreloaderCache::_bytesOf(const YImage& image) {
    const auto bytes = halvren::checkedMul(image.size(), std::uint64_t(image.dataSize()));
    if (!bytes) throw halvren::YOutOfRangeException("Image too large for the preloader cache");
    return *bytes;
}

void PreloaderCache::add(const PreloaderKey& key, const YImage& image) {
    // Sized before anything changes: an overflowing size throws with map and total untouched.
    const std::uint64_t bytes = _bytesOf(image);
    std::lock_guard<std::mutex> lock(_mutex);
    auto [where, inserted] = _images.try_emplace(key, image);
    if (!inserted) {
        // A key already held is replaced; its bytes leave the count.
        _fill -= _bytesOf(where->second);
        where->second = image;
    }
    _fill += bytes;
}

bool PreloaderCache::count(const PreloaderKey& key) const { return _images.count(key) != 0; }

YImage PreloaderCache::operator[](const PreloaderKey& key) const {
    std::lock_guard<std::mutex> lock(_mutex);
    const auto found = _images.find(key);
    if (found == _images.end()) throw halvren::YOutOfRangeException("Cache fault");
    return found->second;
}

void PreloaderCache::eraseIfLessEqual(const PreloaderKey& key) {
    std::lock_guard<std::mutex> lock(_mutex);
    const auto& [path, index] = key;
    for (auto it = _images.begin(); it != _images.end();) {
        const auto& [entryPath, entryIndex] = it->first;
        // For the key ("a", 5), entries ("a", 5) and ("b", 9) go and ("a", 6) stays.
        if (entryPath != path || entryIndex <= index) {
            _fill -= _bytesOf(it->second);
            // erase returns the next valid iterator, so the loop must not advance again.
            it = _images.erase(it);
        } else {
            ++it;
        }
    }
}

std::uint64_t PreloaderCache::fill() const { return _fill.load(); }

}  // namespace ostrel
