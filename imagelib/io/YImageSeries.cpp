/*
 * Gives one interface to a YImageStack, a numbered file series or an HDF5 master file. The series
 * owns a single iterator through a raw pointer, set by the constructors, and the plain accessors
 * forward to it unchecked. Opening a file builds the new iterator completely before _replace
 * installs it, so a failure leaves the current one in use. neXus and pathToImage depend on the
 * iterator's concrete type and throw for a kind that cannot answer.
 */
#include <yimage/YImageSeries.h>

#include <memory>
#include <utility>

#include <halvren/YException.h>
#include <yimage/YFileSeriesIterator.h>
#include <yimage/YHdf5Iterator.h>
#include <yimage/YImageFormats.h>
#include <yimage/YImageStack.h>

namespace halvren::imglib {

namespace {
constexpr int searchWidth = 10;
}  // namespace

YImageSeries::YImageSeries(unsigned listsize) : _iterator(new YImageStack(static_cast<int>(listsize))) {}

YImageSeries::YImageSeries(const std::string& fileName) : _iterator(new YImageStack(0)) {
    try {
        open(fileName);
    } catch (...) {
        // The destructor does not run when a constructor throws, so the stack made above is
        // deleted here.
        delete _iterator;
        throw;
    }
}

YImageSeries::~YImageSeries() { delete _iterator; }

// Takes ownership of iterator. The member is switched before the old one is deleted, so it never
// points at a freed object.
void YImageSeries::_replace(YAbstractImageIterator* iterator) {
    YAbstractImageIterator* old = _iterator;
    _iterator = iterator;
    delete old;
}

void YImageSeries::swap(YImageSeries& other) noexcept { std::swap(_iterator, other._iterator); }

void YImageSeries::open(int listsize) { _replace(new YImageStack(listsize)); }

int YImageSeries::open(const std::string& fileName) {
    if (isHdf5FileName(fileName)) {
        // The table of images is read before the iterator is taken: a file
        // that fails there is never read again (a second walk of damaged
        // links can crash inside libhdf5), and the series stays as it was.
        auto h5 = std::make_unique<YHdf5Iterator>(fileName);
        // Asked while the unique_ptr still owns the iterator: a throw here frees it and leaves the
        // series untouched.
        const auto first = static_cast<int>(h5->first());
        _replace(h5.release());
        return first;
    }
    // An open file series that knows the name is kept, and only the index is returned; a negative
    // index falls through to a new series built from this name.
    if (auto* files = dynamic_cast<YFileSeriesIterator*>(_iterator)) {
        const std::int64_t index = files->imageIndex(fileName);
        if (index >= 0) return static_cast<int>(index);
    }
    auto files = std::make_unique<YFileSeriesIterator>(fileName, searchWidth);
    const auto index = static_cast<int>(files->imageIndex(fileName));
    _replace(files.release());
    return index;
}

bool YImageSeries::blocking() const { return _iterator->blocking(); }
void YImageSeries::setBlocking(bool blocking, int timeout) { _iterator->setBlocking(blocking, timeout); }
YImage YImageSeries::front() const { return _iterator->front(); }
void YImageSeries::popFront() { _iterator->popFront(); }
void YImageSeries::pushBack(const YImage& image) { _iterator->pushBack(image); }
std::uint32_t YImageSeries::size() const { return _iterator->size(); }
bool YImageSeries::empty() const { return _iterator->empty(); }
void YImageSeries::update() { _iterator->update(); }
int YImageSeries::first() const { return static_cast<int>(_iterator->first()); }
int YImageSeries::last() const { return static_cast<int>(_iterator->last()); }
YImage YImageSeries::operator[](unsigned number) const { return (*_iterator)[number]; }
YImage YImageSeries::at(unsigned number) const { return (*_iterator)[number]; }

nexus::YNeXusTree YImageSeries::neXus() const {
    if (const auto* h5 = dynamic_cast<const YHdf5Iterator*>(_iterator)) return h5->neXus();
    throw YRuntimeException("Invalid operation");
}

std::string YImageSeries::pathToImage(unsigned number) const {
    if (const auto* files = dynamic_cast<const YFileSeriesIterator*>(_iterator))
        return files->pathToImage(number);
    // The master's name is the answer for every frame, so number is neither used nor checked here.
    if (const auto* h5 = dynamic_cast<const YHdf5Iterator*>(_iterator)) return h5->fileName();
    throw YRuntimeException("Invalid operation");
}

}  // namespace halvren::imglib
