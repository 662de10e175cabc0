#include "YHdf5Table_p.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <deque>
#include <iostream>
#include <limits>
#include <set>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <halvren/YCheckedSize.h>
#include <halvren/YException.h>
#include <halvren/YH5Attribute.h>
#include <halvren/YH5Data.h>
#include <halvren/YH5Group.h>
#include <halvren/YH5Tools.h>
#include <yimage/YImage.h>

namespace halvren::imglib::h5series {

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

// Where the external links of a master lead, for one read of its table: each
// link's file found where libhdf5 looks for it, an absolute name as it is,
// else the name (without its directory) in each directory of
// HDF5_EXT_PREFIX, in the master's directory and in the working directory,
// the first that exists (the master's directory when none does).
//
// A table of thousands of data files would ask the file system of each
// one. Without HDF5_EXT_PREFIX the answer is the master's directory unless
// the file is in the working directory and not in the master's, so the
// working directory is asked first (it seldom holds data files; nothing is
// asked when it is the master's directory), and the master's only of the
// names found there. A folder asked of many names is read once, and a name
// is looked up in what it lists. Only what a listing cannot tell goes to
// the file system by name, as before: a symbolic link (which stat follows)
// or an entry of unknown type. A folder that cannot be listed, or that
// holds many more entries than the names asked of it (a listing should cost
// no more than the look-ups it spares), is asked name by name.
class LinkedFiles {
public:
    // lookups: about how many names the table will look for.
    LinkedFiles(const std::string& master, std::size_t lookups)
        : _listing(lookups >= minListed), _mostEntries(2 * lookups + 256) {
        if (const char* prefixes = std::getenv("HDF5_EXT_PREFIX")) {
            const std::string list = prefixes;
            for (std::size_t at = 0; at <= list.size();) {
                const std::size_t end = std::min(list.find(':', at), list.size());
                if (end > at) _prefixes.push_back(list.substr(at, end - at) + "/");
                at = end + 1;
            }
        }
        const std::size_t slash = master.rfind('/');
        if (slash != std::string::npos) _masterDirectory = master.substr(0, slash + 1);
    }

    std::string find(const std::string& name) {
        if (!name.empty() && name[0] == '/' && exists(name)) return name;
        const std::size_t slash = name.rfind('/');
        const std::string base = name[0] == '/' && slash != std::string::npos ? name.substr(slash + 1) : name;
        for (const std::string& prefix : _prefixes)
            if (exists(prefix + base)) return prefix + base;
        std::string inMasterDirectory = _masterDirectory + base;
        if (base == inMasterDirectory) return inMasterDirectory;
        if (_listing) {
            // The same answer, the working directory asked first.
            if (workingIsMasterDirectory() || !exists(base)) return inMasterDirectory;
            return exists(inMasterDirectory) ? inMasterDirectory : base;
        }
        if (exists(inMasterDirectory)) return inMasterDirectory;
        return exists(base) ? base : inMasterDirectory;
    }

private:
    // Fewer names than this are asked one by one.
    static constexpr std::size_t minListed = 8;
    // A folder's entries: each name (held in names) with its d_type.
    struct Listing {
        std::deque<std::string> names;
        std::unordered_map<std::string_view, unsigned char> types;
    };

    bool exists(const std::string& path) {
        const std::size_t slash = path.rfind('/');
        const std::string_view whole(path);
        const std::string_view leaf = slash == std::string::npos ? whole : whole.substr(slash + 1);
        if (_listing && !leaf.empty() && leaf != "." && leaf != ".." && path.size() < PATH_MAX) {
            const std::string_view folder =
                slash == std::string::npos ? std::string_view(".") : whole.substr(0, slash == 0 ? 1 : slash);
            if (const Listing* listing = listingOf(folder)) {
                const auto it = listing->types.find(leaf);
                if (it == listing->types.end()) return false;
                if (it->second != DT_LNK && it->second != DT_UNKNOWN) return true;
            }
        }
        struct stat st;
        return ::stat(path.c_str(), &st) == 0;
    }

    // The folder's entries, read once; none when it cannot be listed or
    // holds too many.
    const Listing* listingOf(std::string_view folder) {
        if (_last && folder == _last->first) return _last->second ? &*_last->second : nullptr;
        auto at = _folders.find(std::string(folder));
        if (at == _folders.end()) at = _folders.emplace(std::string(folder), list(std::string(folder))).first;
        _last = &*at;
        return at->second ? &*at->second : nullptr;
    }

    std::optional<Listing> list(const std::string& folder) const {
        // A directory only: the open neither waits on a FIFO nor opens a
        // device. A name in it counts as there only where stat would find it:
        // the folder must be searchable as well as readable.
        const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return std::nullopt;
        struct stat st;
        DIR* dir = ::fstatat(fd, ".", &st, 0) == 0 ? ::fdopendir(fd) : nullptr;
        if (!dir) {
            ::close(fd);
            return std::nullopt;
        }
        Listing listing;
        for (;;) {
            errno = 0;
            const dirent* entry = ::readdir(dir);
            if (!entry) break;
            if (listing.names.size() >= _mostEntries) {
                errno = E2BIG;
                break;
            }
            listing.types.emplace(listing.names.emplace_back(entry->d_name), entry->d_type);
        }
        const bool whole = errno == 0;
        ::closedir(dir);
        if (!whole) return std::nullopt;
        return listing;
    }

    // Whether the working directory is the master's: then a name leads to
    // one file from either, which is asked of neither.
    bool workingIsMasterDirectory() {
        if (!_sameDirectory) {
            struct stat here, there;
            _sameDirectory = ::stat(".", &here) == 0 && ::stat(_masterDirectory.c_str(), &there) == 0 &&
                             here.st_dev == there.st_dev && here.st_ino == there.st_ino;
        }
        return *_sameDirectory;
    }

    bool _listing;
    std::size_t _mostEntries;
    std::optional<bool> _sameDirectory;
    std::vector<std::string> _prefixes;  // each with its "/"
    std::string _masterDirectory;        // with its "/", or empty
    std::map<std::string, std::optional<Listing>> _folders;
    const std::pair<const std::string, std::optional<Listing>>* _last = nullptr;  // the folder asked last
};

// The file an external link of the master names, asked on its own.
std::string linkedFile(const std::string& master, const std::string& name) {
    return LinkedFiles(master, 1).find(name);
}

// The data set a link of /entry/data leads to: an external link's opened in
// its data file by name, as libhdf5 would look for it, since an open through
// the link would take libhdf5's lock on the data file whatever the master's
// open took, and refuse a writer opening it meanwhile. No data set when the
// link leads nowhere (its file or data set missing or unreadable), or when
// its data file is held by its writer while it is in question, failed or
// not: then `locked` names that file, which the try leaves out. A data file
// in question that fails to open is one a writer is making anew (emptied,
// its structure not yet written): never passed over, the try fails with
// DataFileInWriting and is read again.
struct Linked {
    std::optional<YH5Data> set;
    std::string locked;
    std::string file;  // the data file read, "" for a data set in the master
};

// The failure of a read of the data file, in question, met while its writer
// makes it anew.
DataFileInWriting inWriting(const std::string& master, const std::string& file, const YException& e) {
    const std::string what = e.what();
    return {"Failed to read the image table of " + master + ": " +
            (what.find(file) == std::string::npos ? file + ": " + what : what)};
}

// What the table reads of a linked data set: its shape and its numbers.
struct Numbers {
    std::vector<unsigned> dims;
    std::uint64_t low = 0;
    std::optional<std::uint64_t> high;
};

// Reads what the table needs of a linked data set; a failure in a data file
// in question is its writer's moment.
template <class Read>
auto readLinked(const Linked& linked, const std::string& master, hdf5::YH5Reread& reread, Read&& read)
    -> decltype(read()) {
    try {
        return read();
    } catch (const YException& e) {
        if (!linked.file.empty() && reread.failedInQuestion(linked.file))
            throw inWriting(master, linked.file, e);
        throw;
    }
}

Linked linkedSet(const YH5Group& data, const std::string& link, const std::string& master,
                 hdf5::YH5Reread& reread, const Known& known) {
    const auto target = data.externalLink(link);
    if (!target) {
        if (!data.linkIsValid(link)) return {};
        return {data.dataset(link), {}, {}};
    }
    const std::string path = linkedFile(master, target->first);
    reread.touch(path, knownOf(known, path));
    try {
        YH5File file;
        file.openToRead(path);
        YH5Data set = file.dataset(target->second);  // which keeps its file open
        if (!reread.heldInQuestion(path)) return {std::move(set), {}, path};
    } catch (const YException& e) {
        if (!reread.held(path)) {
            if (reread.failedInQuestion(path)) throw inWriting(master, path, e);
            return {};
        }
    }
    reread.leaveOut(path);  // not read: the table ends before it
    return {std::nullopt, path, path};
}

bool isCandidate(const std::string& name) {
    if (name.size() != 11 || name.compare(0, 5, "data_") != 0) return false;
    for (std::size_t i = 5; i < 11; ++i)
        if (name[i] < '0' || name[i] > '9') return false;
    return true;
}

// The number of a candidate link: data_000012 is 12.
std::uint64_t fileNumber(const std::string& candidate) { return std::stoull(candidate.substr(5)); }

// The layout of our writer: external links /entry/data/data_NNNNNN, one data
// set of images per data file.
}  // namespace

Table linkedLayout(const YH5File& file, const std::string& master, hdf5::YH5Reread& reread,
                   const Known& known) {
    try {
        hdf5::YH5DontPrint quiet;
        const YH5Group data = file.group("/entry/data");
        if (!isNXdata(data)) throw YImageCorruptedException("NX_class of /entry/data is not NXdata");
        std::map<std::string, std::optional<std::pair<std::string, std::string>>> links;
        try {
            links = data.linkTargets();
        } catch (const YException& e) {
            throw DamagedLinks{std::string("/entry/data: ") + e.what()};
        }
        if (links.empty()) throw YImageCorruptedException("No links in /entry/data");
        std::vector<std::string> candidates;
        for (const auto& link : links)
            if (isCandidate(link.first)) candidates.push_back(link.first);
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
            Linked linked = linkedSet(data, candidates[i], master, reread, known);
            if (!linked.set) {
                if (!linked.locked.empty()) {
                    reread.heldBack(linked.locked);  // read again, as the writer may let go
                    throw LockedDataFile{linked.locked};
                }
                continue;
            }
            const YH5Data set = std::move(*linked.set);
            const auto [dims, low, high] = readLinked(linked, master, reread, [&] {
                const std::vector<unsigned> shape = set.dim();
                if (shape.size() != 3)
                    throw YImageCorruptedException("Wrong shape of /entry/data/" + candidates[i]);
                return Numbers{shape, readImageNr(set, "image_nr_low"), writtenHigh(set)};
            });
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
            Linked linked = linkedSet(data, candidates[j], master, reread, known);
            if (!linked.set) {
                // The frames end before a data file its writer holds.
                if (!linked.locked.empty()) table.locked = linked.locked;
                continue;
            }
            const YH5Data set = std::move(*linked.set);
            const Numbers read = readLinked(linked, master, reread, [&] {
                return Numbers{set.dim(), 0, writtenHigh(set)};
            });
            const std::vector<unsigned>& dims = read.dims;
            const std::optional<std::uint64_t>& high = read.high;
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
        LinkedFiles files(master, lastIndex - firstIndex + 1);
        for (std::size_t i = firstIndex; i <= lastIndex; ++i) {
            const std::string path = "/entry/data/" + candidates[i];
            const auto step =
                checkedMul(fileNumber(candidates[i]) - fileNumber(candidates[firstIndex]), count);
            const auto nr = step ? checkedAdd(table.first, *step) : std::nullopt;
            if (!nr) throw YImageCorruptedException("Image numbers of " + path + " exceed 64 bits");
            const auto end = checkedAdd(*nr, count - 1);
            Entry entry{path,         master, path, *nr, end ? std::min(*end, table.last) : table.last,
                        i < lastIndex};
            if (const auto& target = links.at(candidates[i])) {
                entry.file = files.find(target->first);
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

std::optional<hdf5::YFileSnapshot> knownOf(const Known& known, const std::string& path) {
    const auto it = known.find(path);
    if (it == known.end()) return std::nullopt;
    return it->second;
}

void readMetadataTree(const YH5File& file, Tree& tree) {
    Budget budget;
    Walk walk;
    for (const std::string& name : file.groups()) {
        const YH5Group group = file.group("/" + name);
        if (isNXdata(group)) continue;
        readGroup(group, "/" + name, tree, budget, walk);
    }
}

}  // namespace halvren::imglib::h5series
