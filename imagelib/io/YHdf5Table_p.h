#pragma once
// The table of images of an HDF5 series and its metadata tree, read from a
// master file as it is open: the layout of our writer (data files linked
// from /entry/data) and the older one (data sets in the master). How often
// and when they are read is the series' rule (YH5Reread, YHdf5Iterator.cpp).
// Private to libYImage.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include <halvren/YH5File.h>
#include <halvren/YH5Reread.h>
#include <halvren/YNeXusTree.h>

namespace halvren::imglib::h5series {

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
    // The data file after the last frame that its writer holds, if one is:
    // the frames from there on are refused as locked.
    std::string locked;
};

// What the series knows of each file it read last, by name.
using Known = std::map<std::string, hdf5::YFileSnapshot>;
std::optional<hdf5::YFileSnapshot> knownOf(const Known& known, const std::string& path);

// A group whose link table HDF5 failed to read. Walking it once more (the
// older layout lists /entry/data again) can crash inside the library, so no
// other layout is tried.
struct DamagedLinks {
    std::string message;
};

// The first data file of the series, held by its writer while it was in
// question: no frame can be read before it.
struct LockedDataFile {
    std::string path;
};

// A data file in question that failed to open or to be read, as while its
// writer makes it anew: the try is read again, and after the tries the
// table fails with this message, which names the file.
struct DataFileInWriting {
    std::string message;
};

// The layout of our writer: external links /entry/data/data_NNNNNN, one
// data set of images per data file, each data file touched in reread (with
// what `known` says of it). A data file that its writer holds while it is in
// question ends the table before it (Table::locked) and is left out of the
// try's decision; the first so held throws LockedDataFile. A data file in
// question that fails to open or to be read throws DataFileInWriting.
Table linkedLayout(const hdf5::YH5File& file, const std::string& master, hdf5::YH5Reread& reread,
                   const Known& known);

// The older layout: data sets of images inside the file, in /entry/data or
// marked NXdata in /entry, numbered without gaps or overlaps.
Table legacyLayout(const hdf5::YH5File& file, const std::string& master);

// The metadata tree of the file (NXdata groups and data sets left out),
// values bounded in size (see YHdf5Table.cpp).
void readMetadataTree(const hdf5::YH5File& file, nexus::YNeXusTree& tree);

}  // namespace halvren::imglib::h5series
