#include "reader/LoaderSeries.h"

#include <utility>

#include <halvren/YException.h>
#include <yimage/YImageFormats.h>

#include "reader/ReaderHost.h"
#include "reader/ReaderProcess.h"

namespace ostrel {

using halvren::imglib::YImage;

LoaderSeries::LoaderSeries(unsigned capacity) : _local(capacity) {}

LoaderSeries::~LoaderSeries() = default;

void LoaderSeries::swap(LoaderSeries& other) noexcept {
    _local.swap(other._local);
    _reader.swap(other._reader);
}

bool LoaderSeries::readsInReader(const std::string& path) {
    return path.find('\0') == std::string::npos && halvren::imglib::isHdf5FileName(path) &&
           ReaderHost::active();
}

int LoaderSeries::open(const std::string& path, const std::atomic<bool>* cancel) {
    if (!readsInReader(path)) {
        const int index = _local.open(path);
        _reader.reset();
        return index;
    }
    auto reader = std::make_unique<ReaderProcess>();
    const int index = reader->open(path, cancel);
    _reader = std::move(reader);
    _local.open(0);  // nothing of the series before is kept
    return index;
}

void LoaderSeries::open(int capacity) {
    _local.open(capacity);
    _reader.reset();
}

YImage LoaderSeries::at(unsigned index, const std::atomic<bool>* cancel) {
    return _reader ? _reader->at(index, cancel) : _local.at(index);
}

std::string LoaderSeries::pathToImage(unsigned index) const {
    return _reader ? _reader->imagePath() : _local.pathToImage(index);
}

void LoaderSeries::pushBack(const YImage& image) {
    if (_reader) throw halvren::YRuntimeException("Cannot push back image to hdf5 container");
    _local.pushBack(image);
}

void LoaderSeries::update(const std::atomic<bool>* cancel) {
    if (_reader)
        _reader->update(cancel);
    else
        _local.update();
}

int LoaderSeries::first() const { return _reader ? _reader->first() : _local.first(); }
int LoaderSeries::last() const { return _reader ? _reader->last() : _local.last(); }
bool LoaderSeries::empty() const { return _reader ? _reader->empty() : _local.empty(); }

}  // namespace ostrel
