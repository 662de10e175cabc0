// Command-line face of the HDF5 handles for the peer checks, which run h5py
// in Python processes of their own.
//
//   hdf5_peer_tool write <out.h5> <frames.raw> <n> <h> <w>
//       writes the uint32 frames as data sets of every layout and filter
//   hdf5_peer_tool read <in.h5> <data set> <out.raw> <slices|image|chunks>
//       reads through our handles; prints "<kind> <bytes> <extents...>"
//   hdf5_peer_tool attr <in.h5> <object> <name>
//       prints a text attribute, or the values of a numeric one

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include <halvren/YBasicImage.h>
#include <halvren/YException.h>
#include <halvren/YH5File.h>

using namespace halvren;
using namespace halvren::hdf5;
using halvren::image::YCompression;
using halvren::image::YHeapImage;

namespace {

// The iterator pair copies the stream unchanged, byte for byte, so an empty file gives an empty
// vector; a file that cannot be opened throws.
std::vector<char> readAll(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) throw std::runtime_error("cannot read " + path);
    return std::vector<char>(std::istreambuf_iterator<char>(f), {});
}

// The raw file is a bare run of n * h * w native uint32 values, frame after frame and row after
// row. Every data set made here holds these frames, the 16-bit ones a narrowed copy.
void write(const std::string& out, const std::string& rawPath, unsigned n, unsigned h, unsigned w) {
    const std::vector<char> raw = readAll(rawPath);
    const auto* frames = reinterpret_cast<const unsigned*>(raw.data());
    const std::size_t pixels = std::size_t(h) * w;
    // The size is tested before any pixel is touched: 2 frames of 3 x 5 pixels need exactly 2 * 15
    // * 4 = 120 bytes, and a longer file is refused just as a shorter one is.
    if (raw.size() != pixels * n * 4) throw std::runtime_error("frames file has the wrong size");
    std::vector<unsigned short> frames16(pixels * n);
    // Narrowing keeps the low 16 bits, so 65537 would become 1; the 16-bit sets equal the 32-bit
    // ones for pixels up to 65535.
    for (std::size_t i = 0; i < frames16.size(); ++i) frames16[i] = static_cast<unsigned short>(frames[i]);

    YH5File f(out, "w");
    f.group("/").addAttribute("count", INT, 4, {}).write(int(n));
    YH5Data plain = f.addDataset("plain", UINT, 4, {int(n), int(h), int(w)});
    plain.write(static_cast<const void*>(frames));
    plain.addAttribute("units", STRING, 7, {}).write(std::string("counts"));

    // A first extent of -1 asks for a data set that grows along it as chunks are written at higher
    // offsets.
    const int extensible[3] = {-1, int(h), int(w)};
    const std::vector<int> dims(extensible, extensible + 3);
    struct Layout {
        const char* name;
        YCompression::FILTER filter;
        bool sixteen;
        bool precompressed;
    };
    // The element width must suit the filter: BS2LZ4 goes with the 16-bit copy, BS4LZ4 with the
    // 32-bit frames. The pre_ rows repeat the filters of the others, so both ways of writing a
    // chunk reach the file.
    const Layout layouts[] = {
        {"chunked", YCompression::NONE, false, false},    {"lz4", YCompression::LZ4, false, false},
        {"bslz4", YCompression::BS4LZ4, false, false},    {"bslz4_16", YCompression::BS2LZ4, true, false},
        {"pre_raw", YCompression::NONE, false, true},     {"pre_lz4", YCompression::LZ4, false, true},
        {"pre_bslz4", YCompression::BS4LZ4, false, true}, {"pre_bslz4_16", YCompression::BS2LZ4, true, true}};
    for (const Layout& l : layouts) {
        YH5Data ds = f.addDataset(l.name, UINT, l.sixteen ? 2 : 4, dims, l.filter);
        for (unsigned k = 0; k < n; ++k) {
            // Offsets count elements, not chunks; as a chunk is one frame deep, frame k starts at
            // {k, 0, 0}.
            const std::vector<unsigned> offset{k, 0, 0};
            if (l.precompressed) {
                // The image takes its width first, the reverse of the data set's {n, h, w}.
                YHeapImage img = l.sixteen ? YHeapImage(frames16.data() + k * pixels, w, h)
                                           : YHeapImage(frames + k * pixels, w, h);
                // The filter has to be set before cdata() and usedBytes() are asked for, since the
                // encoded bytes go into the file as they are.
                img.setFilter(l.filter);
                ds.writePrecompressedChunk(img.cdata(), static_cast<unsigned>(img.usedBytes()), offset);
            } else if (l.sixteen) {
                // The first pixel stands for the whole frame: writeChunk reads h * w elements from
                // there on.
                ds.writeChunk(frames16[k * pixels], offset);
            } else {
                ds.writeChunk(frames[k * pixels], offset);
            }
        }
    }
    f.dataset("bslz4").addAttribute("threshold", FLOAT, 8, {}).write(8.5);
    // With true the missing parent is made too; the link below is then placed in this group, with
    // its target as the first argument and its own name as the second.
    f.addGroup("/entry/data", true);
    f.createLink("/bslz4", "/entry/data/frames");
}

// Each mode ends with the same thing, the whole data set in one buffer; what differs is the path
// through the handles. A mode other than the three of the usage reads everything as one slice.
void read(const std::string& in, const std::string& name, const std::string& out, const std::string& mode) {
    YH5File f(in, "r");
    YH5Data ds = f.dataset(name);
    const std::vector<unsigned> dims = ds.dim();
    std::vector<char> bytes;
    if (mode == "image") {
        YHeapImage img(std::allocator<char>(), datatypes::NONE, 0);
        ds.read(img);
        bytes.assign(img.cdata(), img.cdata() + img.usedBytes());
    } else {
        const unsigned size = ds.dataSize();
        bytes.resize(std::size_t(ds.numberOfElements()) * size);
        std::vector<unsigned> block = mode == "chunks" ? ds.chunkSize() : dims;
        if (mode == "slices") block[0] = 1;
        // For 8 uint32 frames of 6 x 10 read as slices the block is {1, 6, 10}, so blockBytes is 4
        // * 60 = 240 and frame 7 lands at byte 1680.
        std::size_t blockBytes = size;
        for (unsigned b : block) blockBytes *= b;
        // Blocks along the first dimension; the other extents are whole.
        for (unsigned k = 0; k < dims[0]; k += block[0]) {
            std::vector<unsigned> offset(dims.size(), 0);
            offset[0] = k;
            // k counts elements. A chunk may be several deep, so its place is k / block[0]; a
            // slice is one deep, or the loop runs once with k = 0, so k itself will do.
            if (mode == "chunks")
                ds.readChunk(bytes.data() + std::size_t(k / block[0]) * blockBytes, offset);
            else
                ds.readSlice(bytes.data() + std::size_t(k) * blockBytes, offset, block);
        }
    }
    std::ofstream(out, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    std::cout << ds.dataType() << ' ' << ds.dataSize();
    for (unsigned d : dims) std::cout << ' ' << d;
    std::cout << '\n';
}

void attr(const std::string& in, const std::string& object, const std::string& name) {
    YH5File f(in, "r");
    YH5Attribute a;
    // The object is tried as a data set first. If that fails, or it lacks the attribute, it is
    // tried as a group, and what that throws is what main reports.
    try {
        // The first try is expected to fail for groups, so HDF5's own error printing is off until
        // the end of this block.
        YH5DontPrint quiet;
        a = f.dataset(object).attribute(name);
    } catch (const YRuntimeException&) {
        a = f.group(object).attribute(name);
    }
    if (a.dataType() == STRING) {
        std::string s;
        a.read(s);
        std::cout << s << '\n';
        return;
    }
    std::vector<double> values(a.numberOfElements());
    a.read(values.front());
    for (double v : values) std::cout << v << ' ';
    std::cout << '\n';
}

}  // namespace

// Exit status 0 means done, 1 a failure with its message on standard error, and 2 arguments that
// match none of the three commands.
int main(int argc, char** argv) {
    try {
        const std::vector<std::string> a(argv + 1, argv + argc);
        if (a.size() == 6 && a[0] == "write")
            write(a[1], a[2], std::stoul(a[3]), std::stoul(a[4]), std::stoul(a[5]));
        else if (a.size() == 5 && a[0] == "read")
            read(a[1], a[2], a[3], a[4]);
        else if (a.size() == 4 && a[0] == "attr")
            attr(a[1], a[2], a[3]);
        else {
            std::cerr << "usage: see the head of hdf5_peer_tool.cpp\n";
            return 2;
        }
    } catch (const halvren::YException& e) {
        // This handler stands before the one for std::exception, so a failure of our library
        // prints its type name in front, while others, such as a number std::stoul refuses, print
        // the message alone.
        std::cerr << typeid(e).name() << ": " << e.what() << '\n';
        return 1;
    } catch (const std::exception& e) {
        std::cerr << e.what() << '\n';
        return 1;
    }
    return 0;
}
