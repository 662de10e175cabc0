#include <yimage/YHdf5Iterator.h>

#include <time.h>

#include <exception>
#include <iostream>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include <halvren/YCheckedSize.h>
#include <halvren/YException.h>
#include <halvren/YH5Data.h>
#include <halvren/YH5File.h>
#include <halvren/YH5Reread.h>
#include <yimage/YPixelMask.h>

#include "YDetector_p.h"
#include "YHdf5Table_p.h"

// The series: its master opened, its table (YHdf5Table.cpp) and its frames
// read, each by the one rule of reads of files a writer may change
// (hdf5::YH5Reread::run): the open (the metadata and the table), update()
// (the table) and every frame read.

namespace halvren::imglib {

namespace {

using hdf5::YFileSnapshot;
using hdf5::YH5Data;
using hdf5::YH5File;
using hdf5::YH5Reread;
using namespace h5series;

}  // namespace

class YHdf5Iterator::YHdf5IteratorPrivate {
public:
    std::string fileName;
    YH5File file;
    std::uint64_t size = 0;
    std::uint64_t first = 1;
    std::uint64_t last = 0;
    YImage::OptionalData metadata;
    std::map<std::uint64_t, Entry> table;
    // The data file after the last frame that its writer holds.
    std::string lockedFile;
    bool blocking = false;
    int timeout = -1;
    // The shared zero mask of the last frame size, for the frames the file
    // gives no mask of their size: held here, so that series of two sizes
    // read in turn do not make each other's mask again.
    YImage zeroMask;
    // What the series knows of each file it read last (the master and the
    // data files of the table, a data file as a frame read found it): a file
    // that is not so any more is in question at its next read.
    Known known;
    // The data set read last, while it is open, and its file as it was just
    // before it was opened. The files are opened without a lock (a writer
    // opening them meanwhile is not refused) and libhdf5 keeps what it read
    // of an open file: a data set is read again while open only when its
    // file is as it was then, else opened afresh; between reads it is kept
    // only as keep() says.
    std::string openPath;
    YH5Data openData;
    bool openComplete = false, openInMaster = false;
    YFileSnapshot openFile;
    // Why the link table of the file could not be read: once it failed, the
    // file is not walked again (a second walk of damaged links can crash
    // inside libhdf5); every later read gives this error.
    std::string damaged;
    // The failure of the try that read damaged links, until the rule says
    // whether it stands.
    std::string damagedLinks;

    // The master file as it was just before it was opened, to tell a master
    // renamed over it or written since.
    YFileSnapshot opened;
    // Whether a table was read from the master whole once: what fails in it
    // later comes of a writer at work, or of a file put in its place.
    bool tableGood = false;
    // Why the open could not read the table, for the first question asked of
    // the series (first(), size() ...); an update reads it afresh.
    std::exception_ptr tableFailure;

    // How many seconds a data file a writer may add to must have stayed as
    // it is before it is kept open without a lock between reads.
    static constexpr long keptAfter = 2;

    // The data set of the entry, opened in its own file (a data file by its
    // name, not through the master) unless it is open and its file as it
    // was then (before, as the try touched it).
    const YH5Data& dataset(const Entry& entry, const YFileSnapshot& before) {
        if (openPath == entry.path && openData.isOpen() && before == openFile &&
            YFileSnapshot::ofOpen(openData.fileDescriptor()).sameFile(before))
            return openData;
        closeData();
        if (entry.file == fileName) {
            ensureOpen();
            openData = file.dataset(entry.object);
        } else {
            YH5File data;
            data.openToRead(entry.file);
            openData = data.dataset(entry.object);  // which keeps its file open
        }
        openPath = entry.path;
        openInMaster = entry.file == fileName;
        openComplete = entry.complete && !openInMaster;
        openFile = before;
        return openData;
    }

    void closeData() {
        openData = YH5Data();
        openPath.clear();
        openComplete = openInMaster = false;
        openFile = {};
    }

    // What is left open between reads: the data set read last when its data
    // file is complete or keep() keeps it, no other file (the master nor a
    // data file a writer may still add to), and none where libhdf5 locks
    // every file it opens.
    void releaseFiles() {
        if ((!openComplete && !keep()) || hdf5::fileLockingForced()) closeData();
        file = YH5File();
    }

    // Keeps the data set read last, of a data file a writer may still add
    // to, open between reads, so that the next read of it need not open it
    // again. Only a file that no writer changed for a while is kept (last
    // written at least keptAfter seconds before it was opened): whatever a
    // writer writes to it later then changes its time of writing (even on a
    // file system that keeps it to the second), which the next read sees.
    bool keep() const {
        if (!openData.isOpen() || openInMaster || !openFile.seen) return false;
        return !openFile.writtenWithin(int(keptAfter));
    }

    // Opens the master file by its name, as it stands in `before`; the
    // caller has let go of every object of the one open before.
    void openByName(YH5File& into, const YFileSnapshot& before) {
        into.openToRead(fileName);
        opened = before;
    }

    void ensureOpen() {
        if (!file.isOpen()) openByName(file, YFileSnapshot::of(fileName));
    }

    // The master file as it is now (`before`), for the table. libhdf5 keeps
    // what it has read of an open file and hands a file it has open already
    // out again with that, so what another process wrote since (links and
    // frames written in place) is seen only once every object of the file
    // is closed and the file opened again. When a master renamed over the
    // one read last cannot be opened (it is still locked by its writer),
    // the series stays on the old table, whose frames are read from their
    // data files.
    void reopen(const YFileSnapshot& before) {
        closeData();
        file = YH5File();
        const bool replaced = before.seen && !before.sameFile(opened);
        openByName(file, before);
        if (replaced) tableGood = false;  // nothing is known of the new one
    }

    // Lets go of what releaseFiles() does not keep when the scope ends.
    struct Releasing {
        YHdf5IteratorPrivate& d;
        ~Releasing() { d.releaseFiles(); }
    };

    void ensureTable() {
        if (tableFailure) std::rethrow_exception(std::exchange(tableFailure, nullptr));
        if (table.empty()) update();
    }

    std::string tableFailed() const { return "Failed to read the image table of " + fileName + ": "; }

    // Opens the master and reads its metadata tree and its table, by the
    // rule, as one operation: one look at the table of locks serves the
    // master and every data file. The open fails when the master or its
    // metadata cannot be read; a table that cannot be read (a data file its
    // writer holds, damaged links) leaves the series without one, and its
    // failure for the first question asked of the series. The table is read
    // from the file as the metadata walk opened it (what a damaged file
    // makes fail then depends on what libhdf5 read of it before).
    void open() {
        const Releasing releasing{*this};
        const std::string metadataFailed = "Failed to read the metadata of " + fileName + ": ";
        YH5Reread reread(metadataFailed);
        bool inTable = false;
        YFileSnapshot before;
        Table fresh;
        try {
            fresh = reread.run(
                [&] {
                    reread.setFailed(metadataFailed);
                    inTable = false;
                    damagedLinks.clear();
                    metadata = YImage::OptionalData();
                    before = reread.touch(fileName);
                    openByName(file, before);
                    readMetadata();
                    reread.setFailed(tableFailed());
                    inTable = true;
                    return readTable(reread);
                },
                [&] {
                    closeData();
                    file = YH5File();
                });
        } catch (const YException& e) {
            // The metadata of a try whose master changed or was held stands
            // no more than its table.
            if (!inTable || reread.heldInQuestion(fileName) || YFileSnapshot::of(fileName) != before) throw;
            failedTable(reread, e);
            tableFailure = std::current_exception();
            return;
        }
        takeTable(std::move(fresh), reread);
    }

    // Takes what the files of a try that stood were as known, and nothing
    // as known of a file a writer held: it stays in question.
    void remember(const YH5Reread& reread) {
        for (const auto& [path, snapshot] : reread.stood()) known[path] = snapshot;
        forgetHeld(reread);
    }
    void forgetHeld(const YH5Reread& reread) {
        for (const std::string& path : reread.heldFiles()) known[path] = YFileSnapshot();
    }

    // waitForHeld: the caller asks for a frame past the table's end, which
    // may lie in a data file its writer holds for a moment: the rule waits
    // for it through its window before the table ends before that file.
    void update(bool waitForHeld = false) {
        tableFailure = nullptr;
        if (!damaged.empty()) throw YImageCorruptedException(damaged);
        // Every try opens the master again. Failures to open the file pass
        // as they are (a master gone); the series stays as it was when the
        // table fails.
        const Releasing releasing{*this};
        YH5Reread reread(tableFailed());
        if (waitForHeld) reread.waitForLeftOut();
        Table fresh;
        try {
            fresh = reread.run(
                [&] {
                    damagedLinks.clear();
                    reopen(reread.touch(fileName, knownOf(known, fileName)));
                    return readTable(reread);
                },
                [&] {
                    closeData();
                    file = YH5File();
                });
        } catch (const YException& e) {
            failedTable(reread, e);
            throw;
        }
        takeTable(std::move(fresh), reread);
    }

    // After a table that failed: damaged links of a file that stayed as it
    // was, never read whole, are not walked again; a file a writer held
    // stays in question.
    void failedTable(const YH5Reread& reread, const YException& e) {
        if (dynamic_cast<const YImageCorruptedException*>(&e) && !damagedLinks.empty() && !tableGood &&
            damagedLinks == e.what())
            damaged = damagedLinks;
        forgetHeld(reread);
    }

    // The table of a try that stood becomes the series'.
    void takeTable(Table&& fresh, const YH5Reread& reread) {
        keepHeldFrames(fresh);
        tableGood = true;
        known.clear();
        remember(reread);
        closeData();
        first = fresh.first;
        last = fresh.last;
        size = last >= first ? last - first + 1 : 0;
        table = std::move(fresh.entries);
        lockedFile = std::move(fresh.locked);
    }

    // A table that ends before a data file its writer holds now keeps the
    // frames the table before counted in that file, of the same master: a
    // writer appending to its data file holds it for each frame, and the
    // series would seem to shrink for that moment (a watch taking it for a
    // shorter next run). Their reads follow the rule: the frame, or the
    // locked error while the writer still holds the file.
    void keepHeldFrames(Table& fresh) const {
        if (fresh.locked.empty() || !tableGood) return;  // none, or another master
        for (const auto& [low, entry] : table) {
            if (entry.file != fresh.locked || low <= fresh.last || fresh.entries.count(low)) continue;
            fresh.entries.emplace(low, entry);
            fresh.last = std::max(fresh.last, entry.imageNrHigh);
        }
    }

    // The metadata tree of the file as it is open. Whatever a damaged file
    // makes fail on the way, the caller gets one YImageCorruptedException
    // that names the file.
    void readMetadata() {
        const std::string failed = "Failed to read the metadata of " + fileName + ": ";
        try {
            readMetadataTree(file, metadata.neXus());
        } catch (const std::bad_alloc&) {
            throw YImageCorruptedException(failed + "out of memory");
        } catch (const std::exception& e) {
            throw YImageCorruptedException(failed + e.what());
        } catch (...) {
            throw YImageCorruptedException(failed + "unknown error");
        }
    }

    // The table of images of the file as it is open, one try of update().
    Table readTable(YH5Reread& reread) {
        try {
            try {
                return linkedLayout(file, fileName, reread, known);
            } catch (const DamagedLinks& e) {
                // In a file a writer changes the links may be read while it
                // writes them: the rule reads them again; in one that stays
                // as it was they are not walked again.
                const std::string failed = "Failed to read the image table of " + fileName + ": " + e.message;
                damagedLinks = failed;
                throw YImageCorruptedException(failed);
            } catch (const YImageCorruptedException& e) {
                // Met a writer at work: read again, not taken for a file of
                // the older layout.
                if (reread.metChange()) throw;
                std::cout << "Failed to read h5 file: " << e.what() << "\n"
                          << "Using legacy code. " << std::endl;
                return legacyLayout(file, fileName);
            }
        } catch (const LockedDataFile& e) {
            // Read as the master its writer holds: refused with why, never
            // taken for a file of the older layout.
            throw YRuntimeException(YH5File::lockedMessage(e.path));
        } catch (const DataFileInWriting& e) {
            // Neither: read again while its writer makes it anew.
            throw YRuntimeException(e.message);
        } catch (const YImageCorruptedException&) {
            throw;
        } catch (const YException& e) {
            throw YImageCorruptedException(e.what());
        } catch (const std::bad_alloc&) {
            throw YImageCorruptedException("Failed to read the image table of " + fileName +
                                           ": out of memory");
        } catch (const std::exception& e) {
            throw YImageCorruptedException("Failed to read the image table of " + fileName + ": " + e.what());
        } catch (...) {
            throw YImageCorruptedException("Failed to read the image table of " + fileName +
                                           ": unknown error");
        }
    }

    // Reads the frame of that number, which the table counts, by the rule:
    // the old version of its file, the new one, or an error.
    YImage frame(std::uint64_t number) {
        YH5Reread reread("Failed to read image " + std::to_string(number) + " of " + fileName + ": ");
        try {
            YImage image = reread.run([&] { return read(number, reread); },
                                      [&] {
                                          closeData();
                                          file = YH5File();
                                      });
            remember(reread);
            return image;
        } catch (const YException&) {
            forgetHeld(reread);
            throw;
        }
    }

    // One try of a frame read.
    YImage read(std::uint64_t number, YH5Reread& reread) {
        auto it = table.upper_bound(number);
        const std::string outOfRange = "Image nr " + std::to_string(number) + " is out of range";
        if (it == table.begin()) throw YOutOfRangeException(outOfRange);
        const Entry& entry = (--it)->second;
        if (number < entry.imageNrLow || number > entry.imageNrHigh) throw YOutOfRangeException(outOfRange);

        const YFileSnapshot before = reread.touch(entry.file, knownOf(known, entry.file));
        const YH5Data& data = [&]() -> const YH5Data& {
            try {
                return dataset(entry, before);
            } catch (const YException&) {
                reread.failedInQuestion(entry.file);  // read again while its writer makes it anew
                throw;
            }
        }();
        const std::vector<unsigned> dims = data.dim();
        if (dims.size() != 3)
            throw YImageCorruptedException("3-dim hdf5 data expected in dataset: " + entry.path);
        if (dims[0] == 0 || dims[1] == 0 || dims[2] == 0)
            throw YImageCorruptedException("No data found in dataset: " + entry.path);
        const std::uint64_t slice = number - entry.imageNrLow;
        if (slice >= dims[0]) throw YOutOfRangeException(outOfRange);
        datatypes::Type type;
        switch (data.dataType()) {
            case hdf5::INT:
                type = datatypes::INT;
                break;
            case hdf5::UINT:
                type = datatypes::UINT;
                break;
            case hdf5::FLOAT:
                type = datatypes::FLOAT;
                break;
            case hdf5::STRING:
                throw YImageCorruptedException("Cannot read string data in dataset: " + entry.path);
            default:
                throw YImageCorruptedException("Unknown datatype");
        }
        const unsigned height = dims[1], width = dims[2];
        const std::uint64_t bits = *checkedMul(8, data.dataSize());  // below 2^35: it fits
        if (bits == 0 || bits >= (std::uint64_t(1) << 32))
            throw YImageCorruptedException("Elements of " + std::to_string(data.dataSize()) +
                                           " bytes in dataset: " + entry.path);
        // readSlice sets every pixel: the frame may reuse the buffer of one the
        // caller has let go.
        image::YHeapImage pixels(width, height, image::unfilled, std::allocator<char>(), type,
                                 static_cast<std::uint32_t>(bits));
        try {
            data.readSlice(pixels.data(), {static_cast<unsigned>(slice), 0, 0}, {1, height, width});
        } catch (const YImageCorruptedException& e) {
            // A chunk that does not decode: the file it lies in is named.
            throw YImageCorruptedException("Failed to read image " + std::to_string(number) + " of " +
                                           fileName + ": " + entry.file + ": " + e.what());
        }

        YImage::OptionalData frameData(metadata);
        frameData.setImageDescription(fileName + " # " + std::to_string(number) + "/" + std::to_string(size));
        frameData.setNeXusIndex(static_cast<int>(number));
        YImage image(std::move(pixels), std::move(frameData));
        // The file's mask when of the frame's size, else the shared zero mask,
        // which the series keeps for its frame size.
        settlePixelMask(image,
                        [this](const YImage& frame) { return zeroMaskOf(frame.width(), frame.height()); });
        return image;
    }

    // Refuses a number the table does not count: as locked when the frames
    // end before a data file its writer holds, else as out of range.
    void checkRange(std::uint64_t number) const {
        if (number >= first && number <= last) return;
        if (number > last && !lockedFile.empty()) throw YRuntimeException(YH5File::lockedMessage(lockedFile));
        throw YOutOfRangeException("Image number " + std::to_string(number) + " out of range");
    }

    const YImage& zeroMaskOf(int width, int height) {
        if (zeroMask.empty() || zeroMask.width() != width || zeroMask.height() != height)
            zeroMask = detail::zeroMask(width, height);
        return zeroMask;
    }
};

YHdf5Iterator::YHdf5Iterator(const std::string& fileName) : _d(new YHdf5IteratorPrivate) {
    std::unique_ptr<YHdf5IteratorPrivate> guard(_d);
    _d->fileName = fileName;
    _d->open();
    guard.release();
}

YHdf5Iterator::~YHdf5Iterator() { delete _d; }

bool YHdf5Iterator::blocking() const { return _d->blocking; }

void YHdf5Iterator::setBlocking(bool blocking, int timeout) {
    _d->blocking = blocking;
    _d->timeout = timeout;
}

YImage YHdf5Iterator::front() const { return (*this)[first()]; }

void YHdf5Iterator::popFront() {
    if (_d->first <= _d->last) {
        --_d->size;
        ++_d->first;
    }
}

void YHdf5Iterator::pushBack(const YImage&) {
    throw YRuntimeException("Cannot push back image to hdf5 container");
}

std::uint32_t YHdf5Iterator::size() const {
    _d->ensureTable();
    return static_cast<std::uint32_t>(_d->size);
}

std::uint64_t YHdf5Iterator::first() const {
    _d->ensureTable();
    return _d->first;
}

std::uint64_t YHdf5Iterator::last() const {
    _d->ensureTable();
    return _d->last;
}

bool YHdf5Iterator::empty() const {
    _d->ensureTable();
    return _d->size == 0;
}

void YHdf5Iterator::update() { _d->update(); }

// Every failure leaves as a YException naming the file: memory and other
// standard exceptions too, as a damaged file can bring them.
YImage YHdf5Iterator::operator[](std::uint64_t number) const try {
    const YHdf5IteratorPrivate::Releasing releasing{*_d};
    if (_d->size == 0) _d->update();
    if (number < _d->first || number > _d->last) {
        _d->update(number > _d->last);
        _d->checkRange(number);
    }
    return _d->frame(number);
} catch (const YException&) {
    throw;
} catch (const std::bad_alloc&) {
    throw YRuntimeException("Out of memory reading image " + std::to_string(number) + " of " + _d->fileName);
} catch (const std::exception& e) {
    throw YRuntimeException("Failed to read image " + std::to_string(number) + " of " + _d->fileName + ": " +
                            e.what());
}

const std::string& YHdf5Iterator::fileName() const { return _d->fileName; }

nexus::YNeXusTree YHdf5Iterator::neXus() const { return _d->metadata.neXus(); }

std::string YHdf5Iterator::dataFile(std::uint64_t number) const {
    auto it = _d->table.upper_bound(number);
    if (it == _d->table.begin()) return {};
    const Entry& entry = (--it)->second;
    return number >= entry.imageNrLow && number <= entry.imageNrHigh ? entry.file : std::string();
}

}  // namespace halvren::imglib
