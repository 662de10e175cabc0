#include "reader/SeriesRun.h"

#include <yimage/YHdf5Iterator.h>
#include <yimage/YImageStack.h>

namespace ostrel {

namespace {

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool writtenSince(const struct stat& now, const struct stat& then) {
    return now.st_size != then.st_size || now.st_mtim.tv_sec != then.st_mtim.tv_sec ||
           now.st_mtim.tv_nsec != then.st_mtim.tv_nsec;
}

}  // namespace

SeriesRun::File SeriesRun::look(const std::string& path) {
    File file;
    file.path = path;
    file.present = !path.empty() && ::stat(path.c_str(), &file.st) == 0;
    return file;
}

bool SeriesRun::changed(const halvren::imglib::YImageSeries& series) {
    // A stack holds what it was given, whatever leaves it at its front.
    if (dynamic_cast<const halvren::imglib::YImageStack*>(&series.iterator())) {
        _seen = false;
        return false;
    }
    const bool empty = series.empty();
    const int first = empty ? -1 : series.first();
    const int last = empty ? -1 : series.last();
    File firstFile, lastFile;
    const auto* hdf5 = dynamic_cast<const halvren::imglib::YHdf5Iterator*>(&series.iterator());
    if (hdf5 && !empty) {
        // Frames kept in the master itself are left out: a master is
        // renamed over or written in place as its series grows.
        const auto dataFile = [&](int number) {
            const std::string path = hdf5->dataFile(static_cast<std::uint64_t>(number));
            return path == hdf5->fileName() ? std::string() : path;
        };
        firstFile = look(dataFile(first));
        lastFile = look(dataFile(last));
    }

    bool another = false;
    if (_seen) {
        another = first != _first || last < _last;
        // The files as seen before, by their names now.
        const auto replaced = [](const File& then, bool complete) {
            if (!then.present) return false;
            const File now = look(then.path);
            if (!now.present) return false;  // gone: the table says what is left
            return !sameFile(now.st, then.st) || (complete && writtenSince(now.st, then.st));
        };
        const bool firstComplete = _firstFile.present && _firstFile.path != _lastFile.path;
        another = another || replaced(_firstFile, firstComplete) ||
                  (_lastFile.path != _firstFile.path && replaced(_lastFile, false));
    }
    _seen = true;
    _first = first;
    _last = last;
    _firstFile = std::move(firstFile);
    _lastFile = std::move(lastFile);
    return another;
}

}  // namespace ostrel
