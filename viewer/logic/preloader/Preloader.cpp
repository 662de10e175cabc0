#include "preloader/Preloader.h"

#include <exception>
#include <iostream>

#include <halvren/YException.h>

#include "reader/LoaderSeries.h"
#include "reader/ReaderProcess.h"

using halvren::imglib::YImage;

namespace ostrel {

Preloader::Preloader(PreloaderCache& cache) : _cache(cache) {
    _thread = std::thread([this] { _threadMethod(); });
}

Preloader::~Preloader() {
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _stop = true;
        _condition.notify_all();
    }
    _thread.join();
}

void Preloader::run(const PreloaderKey& key) {
    std::lock_guard<std::mutex> lock(_mutex);
    const auto& [path, index] = key;
    if (path == _path && index == _index) return;
    _path = path;
    _index = index;
    _newRequest = true;
    _condition.notify_all();
}

void Preloader::_threadMethod() {
    // Nothing is open at first: a stack that holds no image. An HDF5 file is
    // read in a reader process, given up when the thread is asked to stop.
    LoaderSeries series(0);
    std::string current, previous;
    std::uint32_t start = 0;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(_mutex);
            _condition.wait(lock, [this] { return _stop || _newRequest; });
            if (_stop) return;
            previous = current;
            current = _path;
            start = _index;
            _newRequest.exchange(false);
        }
        if (current != previous) {
            // The series and its readers open only regular files, checked
            // on the opened descriptor: a FIFO or a device is refused, never
            // waited on.
            try {
                if (current.find('\0') != std::string::npos)
                    throw halvren::YNoFileAccessException("the path holds a NUL byte");
                series.open(current, &_stop);
            } catch (const ReadCancelled&) {
                current = previous;
                continue;  // the thread stops
            } catch (const std::exception& e) {
                std::cerr << "Preloader: Error opening " << current << "\n          " << e.what()
                          << std::endl;
                current = previous;
                continue;
            }
        }
        _cache.eraseIfLessEqual(PreloaderKey(current, start));
        // The index wraps at the end of the 32-bit range instead of reading
        // image 0 again: the loop ends there. The read-ahead of the series
        // ends at its first failure, reported once.
        for (std::uint32_t i = start + 1; i != 0; ++i) {
            if (_stop || _newRequest || _cache.fill() > FILL_LIMIT) break;
            const PreloaderKey key(current, i);
            if (_cache.count(key)) continue;
            try {
                YImage image = series.at(i, &_stop);
                // Cached images carry no header tree.
                image.optionalData().neXus().clear();
                _cache.add(key, image);
            } catch (const halvren::YOutOfRangeException&) {
                break;  // no image with that index: the series ends here
            } catch (const ReadCancelled&) {
                break;  // the thread stops
            } catch (const std::exception& e) {
                std::cerr << "Preloader: Error opening " << current << ":" << i << "\n          " << e.what()
                          << std::endl;
                break;
            }
        }
    }
}

}  // namespace ostrel
