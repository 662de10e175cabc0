/*
 * Each call goes to one of two back ends: the reader process when _reader is set, otherwise the
 * series in _local. Opening a path chooses between them, and the new series replaces the old only
 * once it has opened. After reads and updates _noteRun asks the back end in use whether the series
 * has become another run and moves the counter.
 */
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
    std::swap(_localRun, other._localRun);
    // The counts stay: each goes with the frames its owner has read.
}

void LoaderSeries::_noteRun() {
    const bool another = _reader ? _reader->takeNewRun() : _localRun.changed(_local);
    if (another) ++_run;
}

bool LoaderSeries::readsInReader(const std::string& path) {
    // Any condition that fails sends the path to the series of this process.
    return path.find('\0') == std::string::npos && halvren::imglib::isHdf5FileName(path) &&
           ReaderHost::active();
}

int LoaderSeries::open(const std::string& path, const std::atomic<bool>* cancel) {
    if (!readsInReader(path)) {
        // Opened before the reader is dropped, so an exception here leaves a reader series in use.
        const int index = _local.open(path);
        _reader.reset();
        _localRun.forget();
        // Called right after forget() with its answer unused: opening a path does not raise the
        // count.
        _localRun.changed(_local);
        return index;
    }
    // Built aside and moved in after the open succeeded; a failure destroys only the new reader.
    auto reader = std::make_unique<ReaderProcess>();
    const int index = reader->open(path, cancel);
    _reader = std::move(reader);
    _local.open(0);  // nothing of the series before is kept
    _localRun.forget();
    return index;
}

void LoaderSeries::open(int capacity) {
    _local.open(capacity);
    _reader.reset();
    _localRun.forget();
}

YImage LoaderSeries::at(unsigned index, const std::atomic<bool>* cancel) {
    if (_reader) {
        YImage image = _reader->at(index, cancel);
        _noteRun();
        return image;
    }
    // A number past the end re-reads the series first.
    const int first = _local.empty() ? -1 : _local.first();
    const int last = _local.empty() ? -1 : _local.last();
    YImage image = _local.at(index);
    // Unchanged bounds mean no re-read is assumed, which spares the run check on ordinary reads.
    if (first != _local.first() || last != _local.last()) _noteRun();
    return image;
}

std::string LoaderSeries::pathToImage(unsigned index) const {
    return _reader ? _reader->imagePath() : _local.pathToImage(index);
}

void LoaderSeries::pushBack(const YImage& image) {
    // A reader's series comes from a file and takes no frames from here.
    if (_reader) throw halvren::YRuntimeException("Cannot push back image to hdf5 container");
    _local.pushBack(image);
}

void LoaderSeries::update(const std::atomic<bool>* cancel) {
    if (_reader)
        _reader->update(cancel);
    else
        _local.update();
    _noteRun();
}

int LoaderSeries::first() const { return _reader ? _reader->first() : _local.first(); }
int LoaderSeries::last() const { return _reader ? _reader->last() : _local.last(); }
bool LoaderSeries::empty() const { return _reader ? _reader->empty() : _local.empty(); }

}  // namespace ostrel
