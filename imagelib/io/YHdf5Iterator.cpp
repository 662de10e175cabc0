#include <yimage/YHdf5Iterator.h>

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <map>
#include <new>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include <halvren/YCheckedSize.h>
#include <halvren/YException.h>
#include <halvren/YH5Attribute.h>
#include <halvren/YH5Data.h>
#include <halvren/YH5File.h>
#include <halvren/YH5Group.h>
#include <halvren/YH5Tools.h>
#include <halvren/YRegularFile.h>
#include <yimage/YPixelMask.h>

#include "YDetector_p.h"

namespace halvren::imglib {

namespace {

using hdf5::YH5Attribute;
using hdf5::YH5Data;
using hdf5::YH5File;
using hdf5::YH5Group;
using Tree = nexus::YNeXusTree;

constexpr std::uint64_t allOnes = std::numeric_limits<std::uint64_t>::max();

// Whether the object carries NX_class = "NXdata", as a string of one element
// (fixed or variable length). Any failure on the way counts as no.
template <class Obj>
bool isNXdata(const Obj& obj) {
    try {
        hdf5::YH5DontPrint quiet;
        if (!obj.attributes().count("NX_class")) return false;
        const YH5Attribute attr = obj.attribute("NX_class");
        if (attr.dataType() != hdf5::STRING || attr.numberOfElements() != 1) return false;
        std::string text;
        attr.read(text);
        return text == "NXdata";
    } catch (const std::exception&) {
        return false;
    }
}

// Metadata values are read whole into the tree, so what a file may make us
// hold is bounded: one value at most 128 MiB (room for the pixel mask or flat
// field of the largest detectors, 72 MiB) and all values of a file together
// 512 MiB. A value beyond either bound is left out with a message, as an
// unreadable one is.
constexpr std::uint64_t maxValueBytes = std::uint64_t(128) << 20;
constexpr std::uint64_t maxMetadataBytes = std::uint64_t(512) << 20;

struct Budget {
    std::uint64_t used = 0;
    std::uint64_t next() const { return std::min(maxValueBytes, maxMetadataBytes - used); }
};

datatypes::Type typeOf(hdf5::DataType kind) {
    switch (kind) {
        case hdf5::INT:
            return datatypes::INT;
        case hdf5::UINT:
            return datatypes::UINT;
        case hdf5::FLOAT:
            return datatypes::FLOAT;
        default:
            return datatypes::CHAR;
    }
}

template <class Obj, class Node>
void readAttributes(const Obj& obj, Node& node, Budget& budget) {
    for (const std::string& name : obj.attributes()) {
        image::YHeapImage value(std::allocator<char>(), datatypes::NONE, 0);
        try {
            obj.attribute(name).read(value, budget.next());
        } catch (const YException&) {
            std::cerr << "Error reading NeXus attribute " << name << std::endl;
            continue;
        }
        budget.used += value.usedBytes();
        node.addAttribute(name, value.type(), value.typeBits())->data() = std::move(value);
    }
}

// The walk of a file's groups, bounded: a group that is its own ancestor (a
// hard link back up the tree) would make it endless, and the depth and the
// number of objects are bounded so that a crafted file is refused in bounded
// time and memory. A master file holds a few hundred objects.
constexpr std::size_t maxGroupDepth = 64;
constexpr std::uint64_t maxMetadataObjects = 100000;

struct Walk {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ancestors;
    std::uint64_t objects = 0;

    void count(std::uint64_t n) {
        objects += n;
        if (objects > maxMetadataObjects)
            throw YRuntimeException("more than " + std::to_string(maxMetadataObjects) + " objects");
    }
};

void readGroup(const YH5Group& group, const std::string& path, Tree& tree, Budget& budget, Walk& walk) {
    const auto address = group.objectAddress();
    if (std::find(walk.ancestors.begin(), walk.ancestors.end(), address) != walk.ancestors.end())
        throw YRuntimeException("the group " + path + " links back to a group that holds it");
    if (walk.ancestors.size() >= maxGroupDepth)
        throw YRuntimeException("the group " + path + " lies more than " + std::to_string(maxGroupDepth) +
                                " groups deep");
    walk.ancestors.push_back(address);
    walk.count(1 + group.attributes().size());
    auto& node = tree.newPath(path, nexus::GROUP).asGroup();
    readAttributes(group, node, budget);
    for (const std::string& name : group.groups()) {
        const YH5Group sub = group.group(name);
        if (isNXdata(sub)) continue;
        readGroup(sub, path + "/" + name, tree, budget, walk);
    }
    for (const std::string& name : group.datasets()) {
        const YH5Data data = group.dataset(name);
        if (isNXdata(data)) continue;
        walk.count(1 + data.attributes().size());
        image::YHeapImage value(std::allocator<char>(), datatypes::NONE, 0);
        try {
            if (data.isAllocated()) {
                data.read(value, budget.next());
            } else {
                // Never written: the file stores no values, only a fill value.
                // The node keeps its type and attributes with an empty value.
                const hdf5::DataType kind = data.dataType();
                value = image::YHeapImage(std::allocator<char>(), typeOf(kind),
                                          kind == hdf5::STRING ? 8 : 8 * data.dataSize());
            }
        } catch (const YException&) {
            std::cerr << "Error reading NeXus data " << name << std::endl;
            continue;
        }
        budget.used += value.usedBytes();
        auto* dataNode = tree.at(path).asGroup().addDataset(name, value.type(), value.typeBits());
        dataNode->data() = std::move(value);
        readAttributes(data, *dataNode, budget);
    }
    walk.ancestors.pop_back();
}

// "image_nr_low" or "image_nr_high" of a data set.
std::uint64_t readImageNr(const YH5Data& data, const std::string& name) {
    try {
        const YH5Attribute attr = data.attribute(name);
        const hdf5::DataType kind = attr.dataType();
        if (attr.numberOfElements() == 1 && kind == hdf5::UINT) {
            unsigned long long v = 0;
            attr.read(v);
            if (v != allOnes) return v;
        } else if (attr.numberOfElements() == 1 && kind == hdf5::INT) {
            long long v = 0;
            attr.read(v);
            if (v >= 0) return static_cast<std::uint64_t>(v);
        }
    } catch (const YException&) {
    }
    throw YRuntimeException("Failed to read " + name);
}

// The frames a data set counts as written: its "image_nr_high", none while
// it has none (a data file its writer has begun and not yet counted).
std::optional<std::uint64_t> writtenHigh(const YH5Data& data) {
    try {
        return readImageNr(data, "image_nr_high");
    } catch (const YException&) {
        return std::nullopt;
    }
}

struct Entry {
    // The data set's path in the master, and where it is read: the file
    // (a data file, or the master itself) and the data set's path there.
    std::string path, file, object;
    std::uint64_t imageNrLow, imageNrHigh;
    // Whether no writer adds to its file any more (a later data file holds
    // frames): it may stay open between reads.
    bool complete = false;
};

struct Table {
    std::uint64_t first = 1, last = 0;
    std::map<std::uint64_t, Entry> entries;
    // The data file after the last frame that its writer holds locked, if
    // one is: the frames from there on are refused as locked.
    std::string locked;
};

// The data files a table was read from (or tried), each as it was just
// before it was opened: one a writer changed meanwhile may have been read
// halfway through a write (an attribute being written anew is missing then,
// a file being extended seems truncated).
using ReadFiles = std::vector<std::pair<std::string, struct stat>>;

// Opens the file by its name read-only, taking no lock; one its writer
// holds locked is refused with why (YH5File::lockedMessage).
void openForReading(YH5File& into, const std::string& path) { into.open(path, "r"); }

bool exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// The file an external link of the master names, found where libhdf5 looks
// for it: an absolute name as it is, else the name (without its directory)
// in each directory of HDF5_EXT_PREFIX, in the master's directory and in
// the working directory, the first that exists (the master's directory when
// none does).
std::string linkedFile(const std::string& master, const std::string& name) {
    if (!name.empty() && name[0] == '/' && exists(name)) return name;
    const std::size_t slash = name.rfind('/');
    const std::string base = name[0] == '/' && slash != std::string::npos ? name.substr(slash + 1) : name;
    std::vector<std::string> tried;
    if (const char* prefixes = std::getenv("HDF5_EXT_PREFIX")) {
        const std::string list = prefixes;
        for (std::size_t at = 0; at <= list.size();) {
            const std::size_t end = std::min(list.find(':', at), list.size());
            if (end > at) tried.push_back(list.substr(at, end - at) + "/" + base);
            at = end + 1;
        }
    }
    const std::size_t masterSlash = master.rfind('/');
    const std::string inMasterDirectory =
        masterSlash == std::string::npos ? base : master.substr(0, masterSlash + 1) + base;
    tried.push_back(inMasterDirectory);
    tried.push_back(base);
    for (const std::string& path : tried)
        if (exists(path)) return path;
    return inMasterDirectory;
}

// The data set a link of /entry/data leads to: an external link's opened in
// its data file by name, as libhdf5 would look for it, since an open through
// the link would take libhdf5's lock on the data file whatever the master's
// open took, and refuse a writer opening it meanwhile. No data set when the
// link leads nowhere (its file or data set missing or unreadable), and then
// `locked` names its data file when that is held locked by its writer.
struct Linked {
    std::optional<YH5Data> set;
    std::string locked;
};

Linked linkedSet(const YH5Group& data, const std::string& link, const std::string& master, ReadFiles& files) {
    const auto target = data.externalLink(link);
    if (!target) {
        if (!data.linkIsValid(link)) return {};
        return {data.dataset(link), {}};
    }
    const std::string path = linkedFile(master, target->first);
    struct stat before {};
    if (::stat(path.c_str(), &before) != 0) before = {};  // none yet: one there later is another
    files.emplace_back(path, before);
    try {
        YH5File file;
        openForReading(file, path);
        return {file.dataset(target->second), {}};  // which keeps its file open
    } catch (const YException&) {
        if (YH5File::lockedByWriter(path)) {
            files.pop_back();  // not read: the table ends before it
            return {std::nullopt, path};
        }
        return {};
    }
}

bool isCandidate(const std::string& name) {
    if (name.size() != 11 || name.compare(0, 5, "data_") != 0) return false;
    for (std::size_t i = 5; i < 11; ++i)
        if (name[i] < '0' || name[i] > '9') return false;
    return true;
}

// The number of a candidate link: data_000012 is 12.
std::uint64_t fileNumber(const std::string& candidate) { return std::stoull(candidate.substr(5)); }

// A group whose link table HDF5 failed to read. Walking it once more (the
// older layout lists /entry/data again) can crash inside the library, so no
// other layout is tried.
struct DamagedLinks {
    std::string message;
};

// The first data file of the series, held locked by its writer: no frame
// can be read before it, and the whole table is refused as locked.
struct LockedDataFile {
    std::string path;
};

// The layout of our writer: external links /entry/data/data_NNNNNN, one data
// set of images per data file.
Table linkedLayout(const YH5File& file, const std::string& master, ReadFiles& files) {
    try {
        hdf5::YH5DontPrint quiet;
        const YH5Group data = file.group("/entry/data");
        if (!isNXdata(data)) throw YImageCorruptedException("NX_class of /entry/data is not NXdata");
        std::set<std::string> links;
        try {
            links = data.links();
        } catch (const YException& e) {
            throw DamagedLinks{std::string("/entry/data: ") + e.what()};
        }
        if (links.empty()) throw YImageCorruptedException("No links in /entry/data");
        std::vector<std::string> candidates;
        for (const std::string& name : links)
            if (isCandidate(name)) candidates.push_back(name);
        const YImageCorruptedException noneValid("No valid datasets /entry/data");
        if (candidates.empty()) throw noneValid;

        // A series still being written counts only the frames its files say
        // are written: a data set's "image_nr_high" (which the writer sets
        // once the frame is in the file) and no more than the data set holds.
        // A data file begun and not yet counted ends the series before it.
        Table table;
        std::size_t firstIndex = candidates.size();
        std::uint64_t count = 0;
        for (std::size_t i = 0; i < candidates.size(); ++i) {
            Linked linked = linkedSet(data, candidates[i], master, files);
            if (!linked.set) {
                if (!linked.locked.empty()) throw LockedDataFile{linked.locked};
                continue;
            }
            const YH5Data set = std::move(*linked.set);
            const std::vector<unsigned> dims = set.dim();
            if (dims.size() != 3)
                throw YImageCorruptedException("Wrong shape of /entry/data/" + candidates[i]);
            const std::uint64_t low = readImageNr(set, "image_nr_low");
            const std::optional<std::uint64_t> high = writtenHigh(set);
            if (!high) return Table();
            if (low > *high) continue;
            table.first = low;
            table.last = std::min<std::uint64_t>(*high, low + dims[0] - 1);
            count = *high - low + 1;
            firstIndex = i;
            break;
        }
        if (firstIndex == candidates.size() || table.first == allOnes) throw noneValid;
        std::size_t lastIndex = firstIndex;
        for (std::size_t j = candidates.size() - 1; j > firstIndex; --j) {
            Linked linked = linkedSet(data, candidates[j], master, files);
            if (!linked.set) {
                // The frames end before a data file its writer holds.
                if (!linked.locked.empty()) table.locked = linked.locked;
                continue;
            }
            const YH5Data set = std::move(*linked.set);
            const std::optional<std::uint64_t> high = writtenHigh(set);
            const std::vector<unsigned> dims = set.dim();
            if (!high || dims.size() != 3) continue;
            // Its first number as the table gives it (the files before it full).
            const auto step =
                checkedMul(fileNumber(candidates[j]) - fileNumber(candidates[firstIndex]), count);
            const auto low = step ? checkedAdd(table.first, *step) : std::nullopt;
            if (!low || *high < *low) continue;
            table.last = std::min<std::uint64_t>(*high, *low + dims[0] - 1);
            lastIndex = j;
            break;
        }
        // Each data file's numbers follow from the number in its link's name
        // (data file k holds the k-th count of frames), so that a link the
        // group does not list (one being written as the links were read)
        // leaves a gap there, and the files after it keep their numbers.
        for (std::size_t i = firstIndex; i <= lastIndex; ++i) {
            const std::string path = "/entry/data/" + candidates[i];
            const auto step =
                checkedMul(fileNumber(candidates[i]) - fileNumber(candidates[firstIndex]), count);
            const auto nr = step ? checkedAdd(table.first, *step) : std::nullopt;
            if (!nr) throw YImageCorruptedException("Image numbers of " + path + " exceed 64 bits");
            const auto end = checkedAdd(*nr, count - 1);
            Entry entry{path,         master, path, *nr, end ? std::min(*end, table.last) : table.last,
                        i < lastIndex};
            if (const auto target = data.externalLink(candidates[i])) {
                entry.file = linkedFile(master, target->first);
                entry.object = target->second;
            } else {
                entry.complete = false;  // in the master, which its writer may still write
            }
            table.entries[*nr] = std::move(entry);
        }
        return table;
    } catch (const YImageCorruptedException&) {
        throw;
    } catch (const YException& e) {
        throw YImageCorruptedException(e.what());
    }
}

// The older layout: data sets of images inside the file, in /entry/data or
// marked NXdata in /entry, numbered without gaps or overlaps.
Table legacyLayout(const YH5File& file, const std::string& master) {
    std::set<std::string> paths;
    for (const std::string groupPath : {"/entry/data", "/entry"}) {
        YH5Group group;
        try {
            hdf5::YH5DontPrint quiet;
            group = file.group(groupPath);
        } catch (const YException&) {
            continue;
        }
        const bool nxdata = isNXdata(group);
        for (const std::string& name : group.datasets()) {
            try {
                hdf5::YH5DontPrint quiet;
                const YH5Data set = group.dataset(name);
                if (!nxdata && !isNXdata(set)) continue;
                readImageNr(set, "image_nr_low");
                readImageNr(set, "image_nr_high");
                if (set.dim().size() != 3) continue;
                paths.insert(groupPath + "/" + name);
            } catch (const YException&) {
            }
        }
    }
    Table table;
    bool firstSet = true;
    std::uint64_t previousHigh = 0;
    for (const std::string& path : paths) {
        const YH5Data set = file.dataset(path);
        std::uint64_t low, high;
        try {
            low = readImageNr(set, "image_nr_low");
        } catch (const YRuntimeException&) {
            throw YImageCorruptedException("YHdf5Iterator: No attribute image_nr_low");
        }
        if (!firstSet) {
            if (low > previousHigh + 1) throw YImageCorruptedException("YHdf5Iterator: Missing images");
            if (low < previousHigh + 1) throw YImageCorruptedException("YHdf5Iterator: Overlapping images");
        }
        try {
            high = readImageNr(set, "image_nr_high");
        } catch (const YRuntimeException&) {
            throw YImageCorruptedException("YHdf5Iterator: No attribute image_nr_high");
        }
        const std::vector<unsigned> dims = set.dim();
        if (dims.size() != 3) throw YImageCorruptedException("Expected 3-dim hdf5 data");
        // A data set being written holds its next frame before it counts it.
        if (high < low || high - low + 1 > dims[0])
            throw YImageCorruptedException(
                "Inconsistent hdf5 data attributes \"image_nr_low\" and \"image_number_high\"");
        table.entries[low] = Entry{path, master, path, low, high};
        if (firstSet || low < table.first) table.first = low;
        if (firstSet || high > table.last) table.last = high;
        firstSet = false;
        previousHigh = high;
    }
    return table;
}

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
    // The data file after the last frame that its writer holds locked.
    std::string lockedFile;
    bool blocking = false;
    int timeout = -1;
    // The shared zero mask of the last frame size, for the frames the file
    // gives no mask of their size: held here, so that series of two sizes
    // read in turn do not make each other's mask again.
    YImage zeroMask;
    // The data set read last, while it is open. The files are opened without
    // a lock (a writer opening them meanwhile is not refused), so a data file
    // a writer may still add to is checked before and after each read of it:
    // it is kept between reads only as keep() says.
    std::string openPath;
    YH5Data openData;
    bool openComplete = false;
    // For a data set of a data file a writer may still add to: its file's
    // descriptor (libhdf5's), name, and that file as it was just before it
    // was opened; -1 for none.
    int openDescriptor = -1;
    std::string openName;
    struct stat openFile {};
    // Whether that data set was kept open since the last read.
    bool kept = false;
    // The file of the frame read last, or being read, and as it was just
    // before it was opened last (when it was seen).
    std::string reading;
    struct stat readingBefore {};
    bool readingSeen = false;
    // The data files the table was read from last.
    ReadFiles tableFiles;
    // Why the link table of the file could not be read: once it failed, the
    // file is not walked again (a second walk of damaged links can crash
    // inside libhdf5); every later read gives this error.
    std::string damaged;

    // The master file as it was when it was opened, to tell a master renamed
    // over it or written since.
    struct stat opened {};
    // Whether a table was read from the file as it is open.
    bool tableRead = false;
    // Whether a table was read from the master whole once: what fails in it
    // later comes of a writer at work, or of a file put in its place.
    bool tableGood = false;
    // How often a read that meets a file being written is tried.
    static constexpr int maxAttempts = 3;

    // The data set of the entry, opened in its own file (a data file by its
    // name, not through the master) unless it is open.
    const YH5Data& dataset(const Entry& entry) {
        if (openPath != entry.path || !openData.isOpen() || (kept && !resume(entry))) {
            closeData();
            struct stat before {};
            const bool seen = ::stat(entry.file.c_str(), &before) == 0;
            readingBefore = before;
            readingSeen = seen;
            if (entry.file == fileName) {
                ensureOpen();
                openData = file.dataset(entry.object);
            } else {
                YH5File data;
                openForReading(data, entry.file);
                openData = data.dataset(entry.object);  // which keeps its file open
            }
            openPath = entry.path;
            openComplete = entry.complete;
            // The file as it was before the open, which found no writer in it
            // (one that locks it).
            struct stat opened;
            const int fd = openData.fileDescriptor();
            if (!openComplete && entry.file != fileName && seen && fd >= 0 && ::fstat(fd, &opened) == 0 &&
                opened.st_dev == before.st_dev && opened.st_ino == before.st_ino) {
                openDescriptor = fd;
                openName = entry.file;
                openFile = before;
            }
        }
        kept = false;
        return openData;
    }

    void closeData() {
        openData = YH5Data();
        openPath.clear();
        openComplete = false;
        openDescriptor = -1;
        openName.clear();
        kept = false;
    }

    // What is left open between reads: the data set read last when its data
    // file is complete or keep() keeps it, no other file (the master nor a
    // data file a writer may still add to).
    void releaseFiles() {
        if (!openComplete && !keep()) closeData();
        file = YH5File();
    }

    // Keeps the data set read last, of a data file a writer may still add
    // to, open between reads, so that the next read of it need not open it
    // again. Only a file that no writer changed for a while is kept (last
    // written at least keptAfter seconds before it was opened): whatever a
    // writer writes to it later then changes its time of writing (even on a
    // file system that keeps it to the second), which resume() sees.
    bool keep() {
        if (openDescriptor < 0 || !openData.isOpen()) return false;
        timespec now{};
        if (::clock_gettime(CLOCK_REALTIME, &now) != 0) return false;
        if (openFile.st_mtim.tv_sec + keptAfter >= now.tv_sec) return false;
        kept = true;
        return true;
    }

    // Whether the data set kept open reads as it would if opened now: no
    // writer holds its file, which is the one by the entry's name, as it was
    // when opened. Otherwise it is opened again, and libhdf5 reads the file
    // afresh (or tells a locked one).
    bool resume(const Entry& entry) {
        if (YH5File::lockedByWriter(entry.file)) return false;
        struct stat now, byName;
        return ::fstat(openDescriptor, &now) == 0 && ::stat(entry.file.c_str(), &byName) == 0 &&
               byName.st_dev == now.st_dev && byName.st_ino == now.st_ino && sameContent(now, openFile);
    }

    // Whether the data file of the frame read last may have been written
    // while it was read: it changed since just before it was opened, or a
    // writer holds it now. Asked with file locking on, where writers lock
    // their files and none was in it when it was opened; with locking off a
    // file is read while written, as it is.
    bool writtenWhileRead() const {
        if (openDescriptor < 0 || !lockingOn()) return false;
        struct stat now;
        return ::fstat(openDescriptor, &now) != 0 || !sameContent(now, openFile) ||
               YH5File::lockedByWriter(openName);
    }

    static bool sameContent(const struct stat& a, const struct stat& b) {
        return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
               a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
               a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
    }

    // Whether libhdf5 locks the files it opens (its default; off with
    // HDF5_USE_FILE_LOCKING=FALSE or 0, which it reads at each open).
    static bool lockingOn() {
        const char* value = std::getenv("HDF5_USE_FILE_LOCKING");
        return !value || (std::string(value) != "FALSE" && std::string(value) != "0");
    }

    // How many seconds a data file a writer may add to must have stayed as
    // it is before it is kept open without a lock between reads.
    static constexpr long keptAfter = 2;

    // Opens the master file by its name; the caller has let go of every
    // object of the one open before. What the name held just before is
    // kept in `before` (for the caller, whether the open succeeds or not)
    // and, once it is open, as the file opened.
    void openByName(YH5File& into, struct stat& before) {
        before = {};
        ::stat(fileName.c_str(), &before);
        openForReading(into, fileName);
        opened = before;
    }
    void openByName(YH5File& into) {
        struct stat before;
        openByName(into, before);
    }

    void ensureOpen() {
        if (!file.isOpen()) openByName(file);
    }

    // The master file as it is now, for the table. libhdf5 keeps what it
    // has read of an open file and hands a file it has open already out
    // again with that, so what another process wrote since (links and
    // frames written in place) is seen only once every object of the file
    // is closed and the file opened again. When a master renamed over the
    // one read last cannot be opened (it is still locked by its writer),
    // the series stays on the old table, whose frames are read from their
    // data files.
    void reopen() {
        closeData();
        file = YH5File();
        struct stat now;
        const bool replaced = ::stat(fileName.c_str(), &now) == 0 &&
                              (now.st_dev != opened.st_dev || now.st_ino != opened.st_ino);
        openByName(file);
        if (replaced) tableGood = false;  // nothing is known of the new one
    }

    // Lets go of what releaseFiles() does not keep when the scope ends.
    struct Releasing {
        YHdf5IteratorPrivate& d;
        ~Releasing() { d.releaseFiles(); }
    };

    void ensureTable() {
        if (table.empty()) update();
    }

    void update() {
        if (!damaged.empty()) throw YImageCorruptedException(damaged);
        // A file a writer changes meanwhile may be met halfway through one of
        // its writes: the table is read again from the file as it is then,
        // a few times. Failures to open the file pass as they are (a master
        // gone, one locked by its writer). The first table is read from the
        // file as the constructor opened it (what a damaged file makes fail
        // then depends on what libhdf5 read of it before).
        const Releasing releasing{*this};
        Table fresh;
        for (int attempt = 1;; ++attempt) {
            try {
                if (tableRead) reopen();
                tableRead = true;
                fresh = readTable();
                tableGood = true;
                // With file locking on, a table read while a writer opened
                // one of its files (the master or a data file changed since
                // just before it was opened, or a writer holds it now) is read
                // again; after the last try it fails, as locked when a writer
                // still holds the file, the series kept as it was.
                const std::string met = lockingOn() ? writerMet() : std::string();
                if (met.empty()) break;
                if (attempt == maxAttempts) throw metWriter(met);
            } catch (const YException&) {
                const std::string met = lockingOn() && damaged.empty() ? writerMet() : std::string();
                if (attempt == maxAttempts && !met.empty()) throw metWriter(met);
                if (!damaged.empty() || attempt == maxAttempts || (!mayBeWriting() && met.empty())) throw;
            }
            pause(attempt);
        }
        closeData();
        first = fresh.first;
        last = fresh.last;
        size = last >= first ? last - first + 1 : 0;
        table = std::move(fresh.entries);
        lockedFile = std::move(fresh.locked);
    }

    // The file of the table that a writer may have written while the table
    // was read from it, or an empty text.
    std::string writerMet() const {
        if (changedSinceOpened() || YH5File::lockedByWriter(fileName)) return fileName;
        for (const auto& [path, then] : tableFiles)
            if (changed(path, then) || YH5File::lockedByWriter(path)) return path;
        return {};
    }

    // Why the table could not be read: a writer holds that file, or was at
    // work in it through every try.
    YRuntimeException metWriter(const std::string& path) const {
        return YRuntimeException(YH5File::lockedByWriter(path)
                                     ? YH5File::lockedMessage(path)
                                     : "Failed to read the image table of " + fileName + ": " + path +
                                           writtenWhileReadText());
    }

    static std::string writtenWhileReadText() {
        return " was written while it was read, " + std::to_string(maxAttempts) + " times";
    }

    // The metadata tree of the file as it is open. Whatever a damaged file
    // makes fail on the way, the caller gets one YImageCorruptedException
    // that names the file.
    void readMetadata() {
        const std::string failed = "Failed to read the metadata of " + fileName + ": ";
        try {
            Tree& tree = metadata.neXus();
            Budget budget;
            Walk walk;
            for (const std::string& name : file.groups()) {
                const YH5Group group = file.group("/" + name);
                if (isNXdata(group)) continue;
                readGroup(group, "/" + name, tree, budget, walk);
            }
        } catch (const std::bad_alloc&) {
            throw YImageCorruptedException(failed + "out of memory");
        } catch (const std::exception& e) {
            throw YImageCorruptedException(failed + e.what());
        } catch (...) {
            throw YImageCorruptedException(failed + "unknown error");
        }
    }

    // The table of images of the file as it is open.
    Table readTable() {
        try {
            try {
                tableFiles.clear();
                return linkedLayout(file, fileName, tableFiles);
            } catch (const DamagedLinks& e) {
                // In a file a writer changes the links may be read while it
                // writes them: this read fails, the next reads them again.
                const std::string failed = "Failed to read the image table of " + fileName + ": " + e.message;
                if (!mayBeWriting()) damaged = failed;
                throw YImageCorruptedException(failed);
            } catch (const YImageCorruptedException& e) {
                // Met a writer at work: read again (update()), not taken for
                // a file of the older layout.
                if (lockingOn() && !writerMet().empty()) throw;
                std::cout << "Failed to read h5 file: " << e.what() << "\n"
                          << "Using legacy code. " << std::endl;
                return legacyLayout(file, fileName);
            }
        } catch (const LockedDataFile& e) {
            // Read as the master its writer holds: refused with why, never
            // taken for a file of the older layout.
            throw YRuntimeException(YH5File::lockedMessage(e.path));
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

    // Reads the frame of that number, which the table counts.
    YImage read(std::uint64_t number) {
        auto it = table.upper_bound(number);
        const std::string outOfRange = "Image nr " + std::to_string(number) + " is out of range";
        if (it == table.begin()) throw YOutOfRangeException(outOfRange);
        const Entry& entry = (--it)->second;
        if (number < entry.imageNrLow || number > entry.imageNrHigh) throw YOutOfRangeException(outOfRange);
        reading = entry.file;

        const YH5Data& data = dataset(entry);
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
        data.readSlice(pixels.data(), {static_cast<unsigned>(slice), 0, 0}, {1, height, width});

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

    // Whether the master file is another one or was written since it was
    // opened (by its size and times).
    // Whether what failed may be a writer's work in progress: the table was
    // read whole before, or the file changed meanwhile. A file that stays as
    // it was fails as it did, and its failure is kept.
    bool mayBeWriting() const { return tableGood || changedSinceOpened(); }

    // A moment for a writer to finish what it writes, before another try.
    static void pause(int attempt) { std::this_thread::sleep_for(std::chrono::milliseconds(attempt)); }

    bool changedSinceOpened() const { return changedSince(opened); }

    // Whether the master file is another one or was written since it was
    // as `then` says (by its size and times).
    bool changedSince(const struct stat& then) const { return changed(fileName, then); }

    // Whether the file by that name is another one or was written since it
    // was as `then` says (by its size and times).
    static bool changed(const std::string& path, const struct stat& then) {
        struct stat now;
        if (::stat(path.c_str(), &now) != 0) return false;  // gone: nothing to read again
        return now.st_dev != then.st_dev || now.st_ino != then.st_ino || now.st_size != then.st_size ||
               now.st_mtim.tv_sec != then.st_mtim.tv_sec || now.st_mtim.tv_nsec != then.st_mtim.tv_nsec ||
               now.st_ctim.tv_sec != then.st_ctim.tv_sec || now.st_ctim.tv_nsec != then.st_ctim.tv_nsec;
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
    // A master its writer changes meanwhile may be met halfway through a
    // write: it is opened and read again, a few times.
    for (int attempt = 1;; ++attempt) {
        struct stat before;
        try {
            _d->openByName(_d->file, before);
            _d->readMetadata();
            // Read again when a writer may have opened it meanwhile, as the
            // table is (update()).
            if (attempt == YHdf5IteratorPrivate::maxAttempts || !YHdf5IteratorPrivate::lockingOn() ||
                (!_d->changedSince(before) && !YH5File::lockedByWriter(fileName)))
                break;
            _d->file.close();
            _d->metadata = YImage::OptionalData();
        } catch (const YException&) {
            if (attempt == YHdf5IteratorPrivate::maxAttempts || !_d->changedSince(before)) throw;
            _d->file.close();
            _d->metadata = YImage::OptionalData();
        }
        YHdf5IteratorPrivate::pause(attempt);
    }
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
        _d->update();
        _d->checkRange(number);
    }
    for (int attempt = 1;; ++attempt) {
        try {
            YImage image = _d->read(number);
            if (!_d->writtenWhileRead()) return image;
            // A writer opened the data file while the frame was read from it:
            // the frame is read again, a few times; then it fails, as locked
            // when a writer still holds the file.
            if (attempt == YHdf5IteratorPrivate::maxAttempts)
                throw YRuntimeException(YH5File::lockedByWriter(_d->openName)
                                            ? YH5File::lockedMessage(_d->openName)
                                            : "Failed to read image " + std::to_string(number) + " of " +
                                                  _d->fileName + ": " + _d->openName +
                                                  YHdf5IteratorPrivate::writtenWhileReadText());
        } catch (const YOutOfRangeException&) {
            throw;
        } catch (const YException&) {
            // A file that a writer changes while it is read can fail a read
            // of a frame it counts (libhdf5 took the file's end before the
            // frame was flushed), and a writer may hold the data file for a
            // moment as the frame is opened: the frame is read once more from
            // the files as they are then. A file that stays as it was fails
            // as it did.
            const bool dataFile = _d->writtenWhileRead() || YH5File::lockedByWriter(_d->reading) ||
                                  (YHdf5IteratorPrivate::lockingOn() && _d->readingSeen &&
                                   YHdf5IteratorPrivate::changed(_d->reading, _d->readingBefore));
            const bool master = _d->changedSinceOpened();
            if (attempt == YHdf5IteratorPrivate::maxAttempts || (!dataFile && !master)) throw;
            if (master) {
                _d->update();
                _d->checkRange(number);
            }
        }
        _d->closeData();
        YHdf5IteratorPrivate::pause(attempt);
    }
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
