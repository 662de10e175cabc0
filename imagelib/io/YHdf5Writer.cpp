#include <yimage/YHdf5Writer.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <mutex>
#include <vector>

#include <halvren/YException.h>
#include <halvren/YH5Attribute.h>
#include <halvren/YH5Data.h>
#include <halvren/YH5File.h>
#include <halvren/YH5Group.h>
#include <halvren/YH5Tools.h>
#include <halvren/YRegularFile.h>
#include <yimage/YImageUtils.h>
#include "YReplacingFile_p.h"

namespace halvren::imglib {

namespace {

using hdf5::YH5Data;
using hdf5::YH5File;
using hdf5::YH5Group;
using Compression = image::YCompression;

// The HDF5 element class of a pixel type; false for a type without one.
bool halvrenTypeToH5(datatypes::Type type, hdf5::DataType& kind) {
    switch (type) {
        case datatypes::BOOL:
        case datatypes::INT:
            kind = hdf5::INT;
            return true;
        case datatypes::CHAR:
            kind = hdf5::STRING;
            return true;
        case datatypes::UINT:
            kind = hdf5::UINT;
            return true;
        case datatypes::FLOAT:
            kind = hdf5::FLOAT;
            return true;
        default:
            return false;
    }
}

// The value's shape in HDF5 order (slowest first).
std::vector<int> h5Dims(const image::YHeapImage& value) {
    std::vector<int> dims(value.shape().rbegin(), value.shape().rend());
    return dims;
}

template <class Obj, class Node>
void writeAttributes(Obj& obj, const Node& node) {
    for (const auto* attribute : node.attributes()) {
        const image::YHeapImage& value = attribute->data();
        hdf5::DataType kind;
        if (value.empty() || !halvrenTypeToH5(value.type(), kind)) continue;
        const unsigned bytes = value.typeBits() / 8;
        obj.addAttribute(attribute->name(), kind, bytes, h5Dims(value)).write(value.cdata(), kind, bytes);
    }
}

// Replaces the group's NX_class by a scalar string of exactly the class name's length.
void setClass(YH5Group& group, const std::string& nxClass) {
    try {
        hdf5::YH5DontPrint quiet;
        group.removeAttribute("NX_class");
    } catch (const YException&) {
    }
    group.addAttribute("NX_class", hdf5::STRING, static_cast<unsigned>(nxClass.size()), {}).write(nxClass);
}

YH5Group entryGroups(YH5File& file) {
    YH5Group entry = file.addGroup("/entry", true);
    setClass(entry, "NXentry");
    YH5Group data = file.addGroup("/entry/data", true);
    setClass(data, "NXdata");
    return data;
}

// Sets the number where it is, or adds it: a reader never meets the data set
// without it once it was there, nor does a writer killed meanwhile leave it so.
void setImageNr(YH5Data& data, const char* name, int value) {
    if (data.attributes().count(name)) {
        hdf5::YH5Attribute attribute = data.attribute(name);
        if (attribute.dataType() == hdf5::INT && attribute.dataSize() == 4 &&
            attribute.numberOfElements() == 1) {
            attribute.write(value);
            return;
        }
        attribute.close();
        data.removeAttribute(name);
    }
    data.addAttribute(name, hdf5::INT, 4, {}).write(value);
}

// Room asked of the disk before HDF5 writes, beyond a frame's own bytes: the
// metadata the write and the flush after it may add (index nodes, the data
// set's header, links, the superblock). With it reserved, a flush cannot stop
// halfway for want of room and leave the file unreadable.
constexpr std::uint64_t kMetadataRoom = 64 * 1024;

// Closes a file that is given up; what it held is not needed.
void closeQuietly(YH5File& file) noexcept {
    try {
        file.close();
    } catch (const std::exception&) {
    }
}

// libhdf5 creates a data file by its name: a FIFO or a device there would
// take its writes and fail them half-way, leaving libhdf5 a file it cannot
// close. What names no regular file is refused first (what is put there
// between this look and libhdf5's open is not seen).
void refuseNonRegular(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        throw YNoFileAccessException(YOpenFailure{0, fileKindOf(st.st_mode)}.message(path));
}

std::string sixDigits(std::size_t k) {
    char text[32];
    std::snprintf(text, sizeof text, "%06zu", k);
    return text;
}

}  // namespace

void neXusToH5(const nexus::YNeXusTree& tree, YH5File& file) {
    for (const auto& node : tree.root()) {
        const std::string path = node.path();
        if (path == "/") {
            continue;
        }
        switch (node.type()) {
            case nexus::GROUP: {
                YH5Group group = file.addGroup(path, true);
                writeAttributes(group, node);
                break;
            }
            case nexus::DATA: {
                const image::YHeapImage& value = node.asData().data();
                hdf5::DataType kind;
                if (value.empty() || !halvrenTypeToH5(value.type(), kind)) break;
                const unsigned bytes = value.typeBits() / 8;
                YH5Data data = file.addDataset(path, kind, bytes, h5Dims(value), Compression::NONE);
                data.write(value.cdata(), kind, bytes);
                writeAttributes(data, node.asData());
                break;
            }
            case nexus::ATTRIBUTE:
                throw YRuntimeException("NeXus Attributes cannot have attributes");
            default:
                throw YRuntimeException("Unknown NeXus type");
        }
    }
}

class YHdf5Writer::YHdf5WriterPrivate {
public:
    std::string fileName, directory, base, extension;
    int numImagesPerFile = 0;
    bool multiFile = false;
    std::vector<std::string> dataFiles;
    int count = 0;
    int firstImage = 0, lastImage = 0;
    YH5File dataFile, master;
    YH5Data data;
    unsigned offset[3] = {0, 0, 0};
    Compression::FILTER filter = Compression::NONE;
    // The data file begun last while its link in the master is not yet
    // flushed (made: the link is in the master), so that a failure there is
    // mended by the next write or the close, before any later frame of the
    // file is reported written.
    std::string unlinked;
    bool linkMade = false;
    // What the current data set holds.
    datatypes::Type type = datatypes::NONE;
    std::uint32_t typeBits = 0, width = 0, height = 0;

    std::string withExtension(const std::string& name) const {
        return extension.empty() ? name : name + "." + extension;
    }
    // The file that holds the current data set.
    YH5File& imageFile() { return multiFile ? dataFile : master; }

    // Links the data file begun last from the master, and flushes that.
    void linkDataFile() {
        if (unlinked.empty()) return;
        if (!linkMade) {
            master.createExternalLink(unlinked, "/entry/data/data",
                                      "/entry/data/data_" + sixDigits(dataFiles.size()));
            linkMade = true;
        }
        master.flush();
        unlinked.clear();
    }

    // A data set of images of this kind in group, the image as its first chunk.
    void createImageDataset(YH5File& file, const std::string& name, const image::YHeapImage& image,
                            std::uint32_t w, std::uint32_t h, int low) {
        hdf5::DataType kind;
        halvrenTypeToH5(image.type(), kind);
        entryGroups(file);
        data = file.addDataset("/entry/data/" + name, kind, image.typeBits() / 8,
                               {-1, static_cast<int>(h), static_cast<int>(w)}, filter);
        type = image.type();
        typeBits = image.typeBits();
        width = w;
        height = h;
        offset[0] = 0;
        writeChunk(image);
        setImageNr(data, "image_nr_low", low);
        offset[0] = 1;
    }

    // A frame is one chunk. A compressed data set gets the frame in the
    // filter's own chunk form, compressed here and written as it is: HDF5's
    // filter pipeline would first fill a fresh frame-sized buffer (about ten
    // times slower for an 18-megapixel frame) and produce the same bytes.
    void writeChunk(const image::YHeapImage& image) {
        const std::vector<unsigned> at = {offset[0], 0, 0};
        if (image.filter() == filter) {
            data.writePrecompressedChunk(image.cdata(), static_cast<unsigned>(image.usedBytes()), at);
        } else if (filter != Compression::NONE) {
            image::YHeapImage packed(image);
            packed.setFilter(filter);
            data.writePrecompressedChunk(packed.cdata(), static_cast<unsigned>(packed.usedBytes()), at);
        } else {
            image::YHeapImage raw(image);
            raw.setFilter(Compression::NONE);
            data.writeChunk(raw.cdata(), at);
        }
    }
};

// What the handles of one writer share: the writer state, absent while the
// writer is not open, and the lock that lets one call at a time use it.
class YHdf5Writer::YHdf5WriterShared {
public:
    std::mutex mutex;
    std::unique_ptr<YHdf5WriterPrivate> d;

    ~YHdf5WriterShared() {
        try {
            close();
        } catch (const std::exception& e) {
            std::cerr << "YHdf5Writer: closing failed: " << e.what() << std::endl;
        }
    }

    // Finishes the current data set and releases the files; the caller holds
    // the lock (or is the last owner). The state is gone even when closing
    // fails: every step runs, each handle is released once, and the first
    // failure is thrown at the end.
    void close() {
        if (!d) return;
        std::unique_ptr<YHdf5WriterPrivate> state = std::move(d);
        std::exception_ptr failure;
        const auto step = [&](auto&& f) {
            try {
                f();
            } catch (...) {
                if (!failure) failure = std::current_exception();
            }
        };
        step([&] {
            if (state->data.isOpen() &&
                (state->multiFile ? state->count % std::int64_t(state->numImagesPerFile) != 0
                                  : state->count >= 1)) {
                state->imageFile().reserve(kMetadataRoom);
                setImageNr(state->data, "image_nr_high", state->count);
            }
        });
        step([&] { state->linkDataFile(); });
        step([&] { state->data.close(); });
        step([&] { state->dataFile.close(); });
        step([&] { state->master.close(); });
        if (failure) std::rethrow_exception(failure);
    }

    YHdf5WriterPrivate& open() {
        if (!d) throw YRuntimeException("YHdfWriter not open");
        return *d;
    }
};

YHdf5Writer::YHdf5Writer() : _s(std::make_shared<YHdf5WriterShared>()) {}

YHdf5Writer::YHdf5Writer(const std::string& fileName, int numImagesPerFile, const nexus::YNeXusTree& neXus,
                         Compression::FILTER filter)
    : _s(std::make_shared<YHdf5WriterShared>()) {
    open(fileName, numImagesPerFile, neXus, filter);
}

// The shared state closes itself with its last handle.
YHdf5Writer::~YHdf5Writer() = default;

YHdf5Writer::YHdf5Writer(const YHdf5Writer& other) = default;

YHdf5Writer& YHdf5Writer::operator=(const YHdf5Writer& other) = default;

void YHdf5Writer::open(const std::string& fileName, int numImagesPerFile, const nexus::YNeXusTree& neXus,
                       Compression::FILTER filter) {
    auto d = std::make_unique<YHdf5WriterPrivate>();
    d->fileName = fileName;
    utils::parseFileName(d->fileName, d->extension, d->base, d->directory);
    // Without a file part the files would be named after nothing, at the root
    // for an empty name; refused before the open writer is touched.
    if (d->base.empty()) throw YRuntimeException("YHdf5Writer: no file name in \"" + fileName + "\"");
    d->directory += "/";
    std::lock_guard<std::mutex> lock(_s->mutex);
    _s->close();
    d->numImagesPerFile = numImagesPerFile;
    d->multiFile = numImagesPerFile != 0;
    d->filter = filter;
    std::string masterName = d->base;
    const std::string suffix = "_master";
    if (d->multiFile && !(masterName.size() >= suffix.size() &&
                          masterName.compare(masterName.size() - suffix.size(), suffix.size(), suffix) == 0))
        masterName += suffix;
    // The master is made complete beside an existing one and only then put in
    // its place: a writer that cannot write leaves the old series as it was.
    const std::string masterPath = d->directory + d->withExtension(masterName);
    detail::YReplacingFile replacing(masterPath, detail::YReplacingFile::FollowLinksToFiles);
    if (replacing.notRegular())
        throw YNoFileAccessException(YOpenFailure{0, replacing.notRegular()}.message(masterPath));
    if (replacing.error())
        throw YRuntimeException("Failed to open " + masterPath + ": " + std::strerror(replacing.error()));
    try {
        d->master = YH5File(replacing.name(), "w");
        neXusToH5(neXus, d->master);
        d->master.reserve(kMetadataRoom);
        d->master.flush();
    } catch (...) {
        closeQuietly(d->master);
        throw;
    }
    int error = replacing.finish();
    if (!error) error = replacing.replace();
    if (error) {
        closeQuietly(d->master);
        throw YRuntimeException("Failed to write " + masterPath + ": " + std::strerror(error));
    }
    _s->d = std::move(d);
}

void YHdf5Writer::write(const YImage& image) { write(image.imageData()); }

void YHdf5Writer::write(const image::YHeapImage& image) {
    std::lock_guard<std::mutex> lock(_s->mutex);
    YHdf5WriterPrivate& d = _s->open();
    hdf5::DataType kind;
    if (!halvrenTypeToH5(image.type(), kind) || image.typeBits() % 8 != 0 || image.typeBits() == 0)
        throw YBadParameterException("YHdf5Writer: no HDF5 type for pixel type " +
                                     datatypes::typeStr(image.type()) + " of size " +
                                     std::to_string(image.typeBits()));
    const auto& shape = image.shape();
    if (shape.empty() || shape.size() > 2 || image.size() == 0)
        throw YBadParameterException("YHdf5Writer: an image needs one or two dimensions and pixels");
    const std::uint32_t w = shape[0], h = shape.size() > 1 ? shape[1] : 1;
    const bool newDataSet = d.multiFile ? d.count % std::int64_t(d.numImagesPerFile) == 0 : !d.data.isOpen();
    if (!newDataSet &&
        (image.type() != d.type || image.typeBits() != d.typeBits || w != d.width || h != d.height))
        throw YBadParameterException("YHdf5Writer: an image of " + datatypes::typeStr(image.type()) + " " +
                                     std::to_string(image.typeBits()) + " bits, " + std::to_string(w) +
                                     " x " + std::to_string(h) + ", does not fit the data set of " +
                                     datatypes::typeStr(d.type) + " " + std::to_string(d.typeBits) +
                                     " bits, " + std::to_string(d.width) + " x " + std::to_string(d.height));
    // A frame reported written is in the file and stays readable whatever
    // fails later: the room for it and its metadata is reserved first (a full
    // disk refuses the frame before anything is touched), and the files are
    // flushed before the call returns.
    const std::uint64_t rawBytes = std::uint64_t(w) * h * (image.typeBits() / 8);
    const std::uint64_t room =
        std::max<std::uint64_t>(image.usedBytes(), rawBytes) + rawBytes / 8 + kMetadataRoom;
    if (!newDataSet) {
        d.imageFile().reserve(room);
        d.writeChunk(image);
        ++d.offset[0];
    } else if (d.multiFile) {
        d.master.reserve(kMetadataRoom);
        d.linkDataFile();  // the one before, when its link failed
        if (d.count == 0) entryGroups(d.master);
        d.firstImage = d.count + 1;
        const std::string k = sixDigits(d.dataFiles.size() + 1);
        const std::string name = d.withExtension(d.base + "_data_" + k);
        d.data = YH5Data();
        refuseNonRegular(d.directory + name);
        d.dataFile = YH5File(d.directory + name, "w");
        try {
            d.dataFile.reserve(room);
        } catch (...) {
            // Nothing of the frame is in it: the file goes.
            closeQuietly(d.dataFile);
            ::unlink((d.directory + name).c_str());
            throw;
        }
        d.dataFiles.push_back(name);
        d.createImageDataset(d.dataFile, "data", image, w, h, d.count + 1);
        d.unlinked = name;
        d.linkMade = false;
    } else {
        d.master.reserve(room);
        d.firstImage = 1;
        d.createImageDataset(d.master, "data_000001", image, w, h, 1);
    }
    ++d.count;
    d.lastImage = d.count;
    // The frame and its place in the data set reach the file first, and
    // only then the number that counts it, then (for a new data file) the
    // master's link to it: a reader that meets the files in between, or a
    // writer killed there, finds the frame in the file and not yet counted,
    // never a number that counts a frame the file does not hold.
    d.imageFile().flush();
    setImageNr(d.data, "image_nr_high", d.count);
    d.imageFile().flush();
    d.linkDataFile();
}

void YHdf5Writer::close() {
    std::lock_guard<std::mutex> lock(_s->mutex);
    _s->close();
}

void YHdf5Writer::flush() { close(); }

int YHdf5Writer::numImagesPerFile() const {
    std::lock_guard<std::mutex> lock(_s->mutex);
    return _s->open().numImagesPerFile;
}

std::string YHdf5Writer::fileName() const {
    std::lock_guard<std::mutex> lock(_s->mutex);
    return _s->open().fileName;
}

bool YHdf5Writer::isOpen() const {
    std::lock_guard<std::mutex> lock(_s->mutex);
    return _s->d != nullptr;
}

}  // namespace halvren::imglib
